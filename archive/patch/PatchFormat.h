#pragma once
// The stored forms of binary patches: chunk tags (four characters read as a
// little-endian word), the fixed lengths of the chunks, the legacy header, the
// BSDIFF40 header, and the bounds every size taken from a patch must meet.

#include "core/base/Types.h"

namespace Halvorne::Patch
{
[[nodiscard]] constexpr u32 Tag(const char (&text)[5])
{
    return static_cast<u32>(static_cast<u8>(text[0])) | static_cast<u32>(static_cast<u8>(text[1])) << 8 |
           static_cast<u32>(static_cast<u8>(text[2])) << 16 | static_cast<u32>(static_cast<u8>(text[3])) << 24;
}

constexpr u32 kTagPatch = Tag("PTCH");
constexpr u32 kTagMd5 = Tag("MD5_");
constexpr u32 kTagTransform = Tag("XFRM");
constexpr u32 kTagBsDiffPacked = Tag("BSD0");
constexpr u32 kTagBsDiff = Tag("BSDP");
constexpr u32 kTagCopy = Tag("COPY");
constexpr u32 kTagCopyUnpacked = Tag("COUP");
constexpr u32 kTagCopyOgg = Tag("CPOG");

constexpr u32 kPatchChunkLength = 16;     // tag, (unread), source size, target size
constexpr u32 kMd5ChunkLength = 40;       // tag, 40, source MD5, target MD5
constexpr u32 kTransformChunkLength = 12; // tag, chunk size, transform tag; then the data

constexpr u32 kLegacyHeaderLength = 24;
constexpr u8 kLegacyVersion = 4;

constexpr u32 kBsDiffHeaderLength = 32;
constexpr char kBsDiffMagic[8] = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};

// The largest buffer a size read from a patch may make us allocate.
constexpr u32 kMaxPatchBuffer = 0x20000000; // 512 MiB

[[nodiscard]] inline u32 Read32(const u8* p)
{
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

inline void Write32(u8* p, u32 value)
{
    for (int i = 0; i < 4; ++i)
    {
        p[i] = static_cast<u8>(value >> (8 * i));
    }
}

// A 4-byte sign-magnitude value (bit 31 the sign), widened.
[[nodiscard]] inline i64 ReadSignMagnitude(const u8* p)
{
    const u32 word = Read32(p);
    const i64 magnitude = word & 0x7FFFFFFFu;
    return (word & 0x80000000u) != 0 ? -magnitude : magnitude;
}
} // namespace Halvorne::Patch
