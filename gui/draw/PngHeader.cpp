/*
 * Checks the first 33 bytes of a PNG file and takes the image's size and format from them. The
 * checks run from the outside in: signature, length, chunk type, checksum, then the field values,
 * so no byte is read before the size is known to cover it. The first failure ends the reading with
 * its reason.
 */
#include "gui/draw/PngHeader.h"

#include <zlib.h>

#include <cstring>

namespace ui
{
namespace
{
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Signature, chunk length and type, 13 bytes of header, checksum.
constexpr std::size_t kHeaderEnd = 8 + 8 + 13 + 4;

// PNG stores its numbers high byte first: the bytes 0, 0, 1, 44 give 300. The casts keep the shift
// by 24 out of signed int.
std::uint32_t BigEndian32(const std::uint8_t* bytes)
{
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
}

bool IsValidDepth(std::uint8_t colourType, std::uint8_t depth)
{
    switch (colourType)
    {
    case 0: // grey
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: // palette
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: // RGB
    case 4: // grey and alpha
    case 6: // RGBA
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// Gives false so that a check can store its reason and return in one statement.
bool Fail(std::string& error, const char* reason)
{
    error = reason;
    return false;
}
} // namespace

bool ReadPngHeader(const std::uint8_t* data, std::size_t size, PngHeader& header, std::string& error)
{
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
    {
        return Fail(error, "not a PNG file (no PNG signature)");
    }
    if (size < kHeaderEnd)
    {
        return Fail(error, "PNG file ends inside its header");
    }
    const std::uint8_t* chunk = data + 8;
    if (BigEndian32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0)
    {
        return Fail(error, "PNG file does not start with its IHDR header");
    }
    // Offsets from here: width 0, height 4, depth 8, colour type 9, compression 10, filter 11,
    // interlace 12, stored checksum 13.
    const std::uint8_t* fields = chunk + 8;
    // The checksum covers the chunk's type and data, 17 bytes, but not its length.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), chunk + 4, 4 + 13);
    if (BigEndian32(fields + 13) != static_cast<std::uint32_t>(crc))
    {
        return Fail(error, "PNG header checksum does not match");
    }
    PngHeader read;
    read.width = BigEndian32(fields);
    read.height = BigEndian32(fields + 4);
    read.bitDepth = fields[8];
    read.colourType = fields[9];
    if (read.width == 0 || read.height == 0)
    {
        return Fail(error, "PNG image has no pixels");
    }
    // Both limits count: 8192 by 8192 passes the side limit but has four times the pixels allowed.
    // The product is taken in 64 bits so that it cannot wrap.
    if (read.width > kMaxImageSide || read.height > kMaxImageSide ||
        static_cast<std::uint64_t>(read.width) * read.height > kMaxImagePixels)
    {
        return Fail(error, "PNG image is too large");
    }
    if (!IsValidDepth(read.colourType, read.bitDepth))
    {
        return Fail(error, "PNG header names no valid bit depth and colour type");
    }
    if (fields[10] != 0 || fields[11] != 0 || fields[12] > 1)
    {
        return Fail(error, "PNG header names an unknown compression, filter or interlace method");
    }
    read.interlaced = fields[12] == 1;
    // Assigned only after the last check, so a failed read leaves the caller's header as it was.
    header = read;
    return true;
}
} // namespace ui
