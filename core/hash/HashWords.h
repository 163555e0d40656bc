#pragma once
// Word loads, stores and rotates shared by the hash and digest block functions.
// Loads go through memcpy, so any alignment is safe and the compiler emits one move
// (plus a byte swap where the order differs from the machine's).

#include "core/base/Types.h"

#include <bit>
#include <cstring>

namespace Halvorne::Hash::Words
{
[[nodiscard]] inline u32 LoadLE32(const u8* p)
{
    u32 v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
    {
        v = __builtin_bswap32(v);
    }
    return v;
}

[[nodiscard]] inline u32 LoadBE32(const u8* p)
{
    u32 v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little)
    {
        v = __builtin_bswap32(v);
    }
    return v;
}

inline void StoreLE32(u8* p, u32 v)
{
    if constexpr (std::endian::native == std::endian::big)
    {
        v = __builtin_bswap32(v);
    }
    std::memcpy(p, &v, sizeof v);
}

inline void StoreBE32(u8* p, u32 v)
{
    if constexpr (std::endian::native == std::endian::little)
    {
        v = __builtin_bswap32(v);
    }
    std::memcpy(p, &v, sizeof v);
}

[[nodiscard]] constexpr u32 Rotl(u32 v, int s)
{
    return std::rotl(v, s);
}
} // namespace Halvorne::Hash::Words
