/*
 * Folds bytes one at a time into a running 32-bit or 64-bit value, with unsigned wrap-around doing
 * the modulo arithmetic. The FNV-1a functions choose a width, a start value and a byte fold, then
 * run one of two shared loops, by length or up to the terminator. The FNV-1 pair has its own loops
 * because it multiplies before the XOR. Nothing is kept between calls, so a result passed as the
 * next seed continues the hash over a following piece.
 */
#include "core/hash/HashFNV.h"

#include <cctype>

namespace Halvorne::Hash
{
namespace
{
struct NoFold
{
    u8 operator()(u8 c) const { return c; }
};

struct Upper
{
    // toupper follows the current C locale, so bytes above 0x7F can fold differently after a
    // locale change. Taking c as u8 keeps the argument in the range toupper accepts.
    u8 operator()(u8 c) const { return static_cast<u8>(std::toupper(c)); }
};

// FNV-1a over length bytes; H and its prime pick the width.
template <typename H, H kPrime, typename Fold>
H Fnv1aBytes(const void* data, std::size_t length, H h)
{
    const auto* p = static_cast<const u8*>(data);
    for (std::size_t n = 0; n < length; ++n)
    {
        // The byte touches only the low eight bits; the multiply then spreads it upwards. For 'a'
        // from the 32-bit offset basis, 0x811c9dc5 ^ 0x61 = 0x811c9da4, and the prime turns that
        // into 0xe40c292c.
        h ^= Fold{}(p[n]);
        h *= kPrime;
    }
    return h;
}

// FNV-1a up to the terminator; a null text gives the start value.
template <typename H, H kPrime, typename Fold>
H Fnv1aText(const char* text, H h)
{
    if (text == nullptr)
    {
        return h;
    }
    for (auto* p = reinterpret_cast<const u8*>(text); *p != 0; ++p)
    {
        h ^= Fold{}(*p);
        h *= kPrime;
    }
    return h;
}

template <typename Fold = NoFold>
u32 Fnv1a32Bytes(const void* data, std::size_t length, u32 h)
{
    return Fnv1aBytes<u32, kFNV32Prime, Fold>(data, length, h);
}

template <typename Fold = NoFold>
u64 Fnv1a64Bytes(const void* data, std::size_t length, u64 h)
{
    return Fnv1aBytes<u64, kFNV64Prime, Fold>(data, length, h);
}
} // namespace

u32 FNV1_32(const void* data, std::size_t length, u32 seed)
{
    const auto* p = static_cast<const u8*>(data);
    u32 h = seed;
    for (std::size_t n = 0; n < length; ++n)
    {
        // With the multiply first, the last byte is never spread: inputs of one length that differ
        // only there give hashes that differ only in the low eight bits.
        h *= kFNV32Prime;
        h ^= p[n];
    }
    return h;
}

u32 FNV1_32String(const char* text, u32 seed)
{
    u32 h = seed;
    if (text == nullptr)
    {
        return h;
    }
    for (auto* p = reinterpret_cast<const u8*>(text); *p != 0; ++p)
    {
        h *= kFNV32Prime;
        h ^= *p;
    }
    return h;
}

u32 FNV1a32Buffer(const void* data, std::size_t length, u32 seed)
{
    return Fnv1a32Bytes(data, length, seed);
}

u32 FNV1a32(const char* text, u32 seed)
{
    return Fnv1aText<u32, kFNV32Prime, NoFold>(text, seed);
}

u32 FNV1a32Data(const void* data, std::size_t length)
{
    return Fnv1a32Bytes(data, length, kFNV32OffsetBasis);
}

u32 FNV1a32Upper(const void* data, std::size_t length)
{
    return Fnv1a32Bytes<Upper>(data, length, kFNV32OffsetBasis);
}

u64 FNV1a64Buffer(const void* data, std::size_t length, u64 seed)
{
    return Fnv1a64Bytes(data, length, seed);
}

u64 FNV1a64Seeded(const char* text, u64 seed)
{
    return Fnv1aText<u64, kFNV64Prime, NoFold>(text, seed);
}

u64 FNV1a64Data(const void* data, std::size_t length)
{
    return Fnv1a64Bytes(data, length, kFNV64OffsetBasis);
}

u64 FNV1a64(const char* text)
{
    return Fnv1aText<u64, kFNV64Prime, NoFold>(text, kFNV64OffsetBasis);
}

u64 FNV1a64UpperData(const void* data, std::size_t length)
{
    return Fnv1a64Bytes<Upper>(data, length, kFNV64OffsetBasis);
}

u64 FNV1a64Upper(const char* text)
{
    return Fnv1aText<u64, kFNV64Prime, Upper>(text, kFNV64OffsetBasis);
}
} // namespace Halvorne::Hash
