/*
 * Builds integers from single bytes, lowest first, and takes them apart the same way, so host byte
 * order and alignment do not matter. No length is checked: the caller must supply the full width.
 */
#pragma once
// Little-endian reads and writes of the archive's on-disk fields, at any alignment.

#include "core/base/Types.h"

#include <cstring>

namespace System_Vorna
{
[[nodiscard]] inline Halvorne::u16 ReadU16(const Halvorne::u8* p)
{
    return static_cast<Halvorne::u16>(p[0] | (p[1] << 8));
}

[[nodiscard]] inline Halvorne::u32 ReadU32(const Halvorne::u8* p)
{
    // Widened before shifting, since a top byte of 0x80 or more would not fit a signed int. Bytes
    // 78 56 34 12 give 0x12345678.
    return static_cast<Halvorne::u32>(p[0]) | (static_cast<Halvorne::u32>(p[1]) << 8) |
           (static_cast<Halvorne::u32>(p[2]) << 16) | (static_cast<Halvorne::u32>(p[3]) << 24);
}

[[nodiscard]] inline Halvorne::u64 ReadU64(const Halvorne::u8* p)
{
    return static_cast<Halvorne::u64>(ReadU32(p)) | (static_cast<Halvorne::u64>(ReadU32(p + 4)) << 32);
}

inline void WriteU16(Halvorne::u8* p, Halvorne::u16 v)
{
    p[0] = static_cast<Halvorne::u8>(v);
    p[1] = static_cast<Halvorne::u8>(v >> 8);
}

inline void WriteU32(Halvorne::u8* p, Halvorne::u32 v)
{
    for (int i = 0; i < 4; ++i)
    {
        p[i] = static_cast<Halvorne::u8>(v >> (8 * i));
    }
}

inline void WriteU64(Halvorne::u8* p, Halvorne::u64 v)
{
    WriteU32(p, static_cast<Halvorne::u32>(v));
    WriteU32(p + 4, static_cast<Halvorne::u32>(v >> 32));
}
} // namespace System_Vorna
