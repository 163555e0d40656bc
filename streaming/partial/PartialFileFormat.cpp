/*
 * Packs trailers and meta headers into little-endian bytes, unpacks them, and judges whether the
 * values describe a sound file. Decoding a trailer only moves bytes; its values are judged by
 * separate functions, so a caller can look at a record it may refuse. ChunkLayout turns a data
 * size into a chunk count and bitfield size, and both the length check and the tail test ask it
 * before they use a bitfield size. Nothing here keeps state or touches a file.
 */
#include "streaming/partial/PartialFileFormat.h"

#include <cstring>

namespace Halvorne::Storage
{
namespace
{
void Put32(u8* out, u32 value)
{
    for (int i = 0; i < 4; ++i)
    {
        out[i] = static_cast<u8>(value >> (8 * i));
    }
}

void Put64(u8* out, u64 value)
{
    for (int i = 0; i < 8; ++i)
    {
        out[i] = static_cast<u8>(value >> (8 * i));
    }
}

// Runs from the highest byte down, so in[0] ends up lowest: the bytes 18 00 00 00 (hex) give 24.
u32 Get32(const u8* in)
{
    u32 value = 0;
    for (int i = 3; i >= 0; --i)
    {
        value = (value << 8) | in[i];
    }
    return value;
}

u64 Get64(const u8* in)
{
    u64 value = 0;
    for (int i = 7; i >= 0; --i)
    {
        value = (value << 8) | in[i];
    }
    return value;
}

constexpr char kMetaTag[8] = {'P', 'A', 'R', 'T', 'I', 'A', 'L', '1'};
// An archive's strong-signature block lies between the archive's end and the bitfield.
constexpr u64 kSignatureBlock = 260;
} // namespace

bool ChunkLayout(u64 dataSize, u32 chunkSize, u64* chunks, u64* bitfieldBytes)
{
    if (chunkSize == 0)
    {
        return false;
    }
    // Rounds up through the remainder, because adding chunkSize - 1 first could wrap for a size
    // near the 64-bit limit. Size 2500 with chunk size 1000 gives 3 chunks and 1 bitfield byte;
    // size 0 gives 0 of both.
    const u64 n = dataSize / chunkSize + (dataSize % chunkSize != 0 ? 1 : 0);
    if (n > kMaxChunkCount)
    {
        return false;
    }
    *chunks = n;
    *bitfieldBytes = (n + 7) / 8;
    return true;
}

void EncodeTrailer(const PartialTrailer& trailer, u8 out[kTrailerSize])
{
    // Fields go out one by one because the record is packed (4 + 4 + 4 + 8 + 4 = 24 bytes), while
    // the struct may have padding before its 8-byte size.
    Put32(out, trailer.tag);
    Put32(out + 4, trailer.formatVersion);
    Put32(out + 8, trailer.fileVersion);
    Put64(out + 12, trailer.dataSize);
    Put32(out + 20, trailer.chunkSize);
}

PartialTrailer DecodeTrailer(const u8 bytes[kTrailerSize])
{
    PartialTrailer trailer;
    trailer.tag = Get32(bytes);
    trailer.formatVersion = Get32(bytes + 4);
    trailer.fileVersion = Get32(bytes + 8);
    trailer.dataSize = Get64(bytes + 12);
    trailer.chunkSize = Get32(bytes + 20);
    return trailer;
}

bool IsTrailerValid(const PartialTrailer& trailer)
{
    return trailer.tag == kTrailerTag && trailer.formatVersion == kTrailerFormatVersion && trailer.chunkSize != 0;
}

bool HasTrailerTag(const PartialTrailer& trailer)
{
    return trailer.tag == kTrailerTag;
}

bool TrailerMatches(const PartialTrailer& trailer, u64 size, u32 version)
{
    return HasTrailerTag(trailer) && trailer.dataSize == size && trailer.fileVersion == version;
}

// For size 2500 and chunk size 1000 the bitfield takes 1 byte, so only a length of 2525 passes.
bool TrailerFitsLength(const PartialTrailer& trailer, u64 fileLength)
{
    u64 chunks = 0;
    u64 bytes = 0;
    if (!IsTrailerValid(trailer) || !ChunkLayout(trailer.dataSize, trailer.chunkSize, &chunks, &bytes))
    {
        return false;
    }
    // fileLength - 24 - B == size, without letting a huge size wrap the sum.
    return fileLength >= kTrailerSize + bytes && fileLength - kTrailerSize - bytes == trailer.dataSize;
}

bool VersionsMatch(u32 a, u32 b)
{
    // Negating in unsigned arithmetic avoids signed overflow for 0x80000000, which maps to itself.
    // 5 and 0xFFFFFFFB (-5) agree.
    const auto magnitude = [](u32 v) { return static_cast<i32>(v) < 0 ? 0u - v : v; };
    return magnitude(a) == magnitude(b);
}

void EncodeMetaHeader(const MetaHeader& header, u8 out[kMetaHeaderSize])
{
    std::memcpy(out, kMetaTag, sizeof kMetaTag);
    Put64(out + 8, header.dataSize);
    Put32(out + 16, header.fileVersion);
    Put32(out + 20, header.chunkSize);
}

bool DecodeMetaHeader(const u8 bytes[kMetaHeaderSize], MetaHeader* out)
{
    if (std::memcmp(bytes, kMetaTag, sizeof kMetaTag) != 0)
    {
        return false;
    }
    // Written only once the tag matched. The chunk size is not judged here, so 0 gets through to
    // the caller.
    out->dataSize = Get64(bytes + 8);
    out->fileVersion = Get32(bytes + 16);
    out->chunkSize = Get32(bytes + 20);
    return true;
}

bool IsTailComplete(const u8* tail, u64 tailSize, u64 fileSize)
{
    if (tail == nullptr || tailSize < kTrailerSize)
    {
        return false;
    }
    const PartialTrailer trailer = DecodeTrailer(tail + tailSize - kTrailerSize);
    if (!IsTrailerValid(trailer))
    {
        return false;
    }
    if (trailer.dataSize == fileSize)
    {
        return true;
    }
    u64 chunks = 0;
    u64 bytes = 0;
    if (fileSize < trailer.dataSize || !ChunkLayout(trailer.dataSize, trailer.chunkSize, &chunks, &bytes))
    {
        return false;
    }
    // With 1 bitfield byte, a tail of 285 bytes or more has its bitfield at 260, a shorter one at
    // 0. The subtraction below cannot wrap: the tail holds a trailer, and start is 260 only when
    // there is room for it.
    const u64 start = tailSize >= bytes + kSignatureBlock + kTrailerSize ? kSignatureBlock : 0;
    // The bitfield must lie in the tail, before the trailer.
    if (tailSize - kTrailerSize - start < bytes)
    {
        return false;
    }
    const u8* bits = tail + start;
    for (u64 i = 0; i < chunks / 8; ++i)
    {
        if (bits[i] != 0xFF)
        {
            return false;
        }
    }
    // Only the low chunks % 8 bits of the last byte count: 10 chunks need one byte of 0xFF and
    // then the bits 0x03, whatever the bits above them hold.
    const u32 rest = static_cast<u32>(chunks % 8);
    return rest == 0 || (bits[chunks / 8] & ((1u << rest) - 1)) == ((1u << rest) - 1);
}
} // namespace Halvorne::Storage
