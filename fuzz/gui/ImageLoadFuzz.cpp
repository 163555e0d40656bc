// PNG bytes from the bundle into an image (our header checks in front of cairo's
// decoder): any input is refused with a reason or decoded, never a crash or an
// allocation the header made up. A decoded image agrees with a plain reading of the
// header (signature, IHDR with a sound checksum, the size within the limits), and it
// survives a round trip: written back as PNG and decoded again, it has the same pixels.
//
// The input's first byte chooses whether every chunk's checksum is made right before
// the bytes are read (odd) or left as it comes (even): a fuzzer seldom finds a right
// CRC by itself, and without one the decoder behind the checks would never be reached.
#include "gui/draw/CairoImage.h"
#include "gui/draw/PngHeader.h"

#include <cairo.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
void Check(bool condition)
{
    if (!condition)
    {
        std::abort();
    }
}

std::uint32_t Big(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// An opaque picture may come back as RGB, whose pixels have no alpha byte: it counts as
// full alpha.
std::uint32_t PixelOf(const ui::CairoImage& image, int x, int y)
{
    std::uint32_t pixel;
    std::memcpy(&pixel,
                cairo_image_surface_get_data(image.Surface()) + y * cairo_image_surface_get_stride(image.Surface()) +
                    4 * x,
                sizeof pixel);
    return cairo_image_surface_get_format(image.Surface()) == CAIRO_FORMAT_RGB24 ? (pixel | 0xff000000u) : pixel;
}

bool SamePixels(const ui::CairoImage& a, const ui::CairoImage& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
    {
        return false;
    }
    for (int y = 0; y < a.Height(); ++y)
    {
        for (int x = 0; x < a.Width(); ++x)
        {
            if (PixelOf(a, x, y) != PixelOf(b, x, y))
            {
                return false;
            }
        }
    }
    return true;
}

// Rewrites the checksum of each whole chunk after the signature.
void SealChunks(std::string& bytes)
{
    std::size_t at = 8;
    while (at + 12 <= bytes.size())
    {
        const auto* chunk = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
        const std::uint64_t length = Big(chunk);
        if (length > bytes.size() - at - 12)
        {
            return;
        }
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, chunk + 4, static_cast<uInt>(length + 4)));
        for (int i = 0; i < 4; ++i)
        {
            bytes[at + 8 + length + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xff);
        }
        at += 12 + length;
    }
}

int CheckImage(const std::uint8_t* data, std::size_t size);
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize)
{
    if (inputSize == 0)
    {
        return 0;
    }
    std::string bytes(reinterpret_cast<const char*>(input) + 1, inputSize - 1);
    if (input[0] & 1)
    {
        SealChunks(bytes);
    }
    return CheckImage(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

namespace
{
int CheckImage(const std::uint8_t* data, std::size_t size)
{
    ui::PngHeader header;
    std::string headerError;
    const bool headerRead = ui::ReadPngHeader(data, size, header, headerError);
    std::shared_ptr<const ui::CairoImage> image;
    std::string error;
    const bool decoded = ui::DecodePngImage(data, size, image, error);
    Check(decoded == (image != nullptr));
    Check(decoded || !error.empty());
    Check(headerRead || !headerError.empty());
    if (!headerRead)
    {
        Check(!decoded);
        return 0;
    }
    // The plain reading of what an accepted header holds.
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Check(size >= 33 && std::memcmp(data, kSignature, 8) == 0);
    Check(Big(data + 8) == 13 && std::memcmp(data + 12, "IHDR", 4) == 0);
    Check(Big(data + 29) == static_cast<std::uint32_t>(crc32(0L, data + 12, 17)));
    Check(header.width == Big(data + 16) && header.height == Big(data + 20));
    Check(header.width >= 1 && header.width <= ui::kMaxImageSide && header.height >= 1 &&
          header.height <= ui::kMaxImageSide);
    Check(static_cast<std::uint64_t>(header.width) * header.height <= ui::kMaxImagePixels);
    Check(header.bitDepth == data[24] && header.colourType == data[25] && header.interlaced == (data[28] == 1));
    if (!decoded)
    {
        return 0;
    }
    Check(image->Width() == static_cast<int>(header.width) && image->Height() == static_cast<int>(header.height));

    std::string again;
    Check(cairo_surface_write_to_png_stream(image->Surface(), Append, &again) == CAIRO_STATUS_SUCCESS);
    std::shared_ptr<const ui::CairoImage> reread;
    Check(ui::DecodePngImage(reinterpret_cast<const std::uint8_t*>(again.data()), again.size(), reread, error));
    Check(SamePixels(*image, *reread));
    return 0;
}
} // namespace
