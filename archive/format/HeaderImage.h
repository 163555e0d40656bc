/*
 * Holds the header as raw bytes and decodes or encodes a field at each access, so the bytes are
 * the one copy of every value and stay in stored order. The named accessors build on the
 * offset-based ones, which do no bounds check: the offset plus the field's width must stay within
 * the image.
 */
#pragma once
// Typed access to a 208-byte header image.

#include "archive/format/HeaderLayout.h"

namespace System_Vorna
{
struct HeaderImage
{
    // Starts zeroed, so fields not yet filled in read as 0.
    Halvorne::u8 bytes[Header::kImageSize] = {};

    [[nodiscard]] Halvorne::u16 U16(Header::Offset at) const { return ReadU16(bytes + at); }
    [[nodiscard]] Halvorne::u32 U32(Header::Offset at) const { return ReadU32(bytes + at); }
    [[nodiscard]] Halvorne::u64 U64(Header::Offset at) const { return ReadU64(bytes + at); }
    void SetU16(Header::Offset at, Halvorne::u16 v) { WriteU16(bytes + at, v); }
    void SetU32(Header::Offset at, Halvorne::u32 v) { WriteU32(bytes + at, v); }
    void SetU64(Header::Offset at, Halvorne::u64 v) { WriteU64(bytes + at, v); }

    [[nodiscard]] Halvorne::u32 Version() const { return U16(Header::OFFSET_VERSION); }
    [[nodiscard]] Halvorne::u32 HeaderSize() const { return U32(Header::OFFSET_HEADER_SIZE); }
    [[nodiscard]] Halvorne::u32 HashCount() const { return U32(Header::OFFSET_HASH_COUNT); }
    [[nodiscard]] Halvorne::u32 BlockCount() const { return U32(Header::OFFSET_BLOCK_COUNT); }
    // A 48-bit position in two separate fields: low 0x56789ABC and high 0x1234 give
    // 0x123456789ABC. The high half is widened before the shift.
    [[nodiscard]] Halvorne::u64 HashPosition() const
    {
        return U32(Header::OFFSET_HASH_POS) | (static_cast<Halvorne::u64>(U16(Header::OFFSET_HASH_POS_HIGH)) << 32);
    }
    [[nodiscard]] Halvorne::u64 BlockPosition() const
    {
        return U32(Header::OFFSET_BLOCK_POS) |
               (static_cast<Halvorne::u64>(U16(Header::OFFSET_BLOCK_POS_HIGH)) << 32);
    }
    // Writes both halves, so no stale high part survives. Bits 48 and above are dropped.
    void SetHashPosition(Halvorne::u64 p)
    {
        SetU32(Header::OFFSET_HASH_POS, static_cast<Halvorne::u32>(p));
        SetU16(Header::OFFSET_HASH_POS_HIGH, static_cast<Halvorne::u16>(p >> 32));
    }
    void SetBlockPosition(Halvorne::u64 p)
    {
        SetU32(Header::OFFSET_BLOCK_POS, static_cast<Halvorne::u32>(p));
        SetU16(Header::OFFSET_BLOCK_POS_HIGH, static_cast<Halvorne::u16>(p >> 32));
    }
    [[nodiscard]] Halvorne::u64 HiBlockPosition() const { return U64(Header::OFFSET_HIBLOCK_POS); }
    [[nodiscard]] Halvorne::u64 ArchiveSize() const { return U64(Header::OFFSET_ARCHIVE_SIZE64); }
    // The same 32 bits read as signed, so 0xFFFFFFFF comes out as -1.
    [[nodiscard]] Halvorne::i32 RawChunkSize() const
    {
        return static_cast<Halvorne::i32>(U32(Header::OFFSET_RAW_CHUNK));
    }
};
} // namespace System_Vorna
