/*
 * Mixes input into three 32-bit words a, b and c, twelve bytes a round, and gives back c, or c and
 * b for the paired forms. The lookup2 functions share one templated body that mixes a last block
 * even when it is empty. The lookup3 functions add the size to the seeds, hold back a last block
 * of up to twelve bytes and end it with a separate final mixing, which empty input skips. The tail
 * switches start at the highest leftover byte and fall through towards the lowest. Sums wrap
 * modulo 2^32.
 */
#include "core/hash/HashLookup.h"

#include "core/hash/HashWords.h"

#include <cstring>
#include <type_traits>

namespace Halvorne::Hash
{
namespace
{
using Words::LoadBE32;
using Words::LoadLE32;
using Words::Rotl;

// ---- lookup2 ----

constexpr u32 kGoldenRatio = 0x9e3779b9u;

// clang-format off
[[gnu::always_inline]] inline void Mix2(u32& a, u32& b, u32& c)
{
    // Each line subtracts the other two words from one, then XORs in a shifted copy of the word
    // changed just before it. Every such step can be undone, so different states going in stay
    // different coming out. The order and the shift counts define the hash; changing one changes
    // the results.
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
}
// clang-format on

struct NoFold
{
    u8 operator()(u8 c) const { return c; }
};

struct AsciiLower
{
    // Independent of the locale: 'A' (0x41) becomes 0x61, while digits, punctuation and bytes
    // above 0x7F pass unchanged.
    u8 operator()(u8 c) const { return c >= 'A' && c <= 'Z' ? static_cast<u8>(c + ('a' - 'A')) : c; }
};

template <typename Fold>
[[gnu::always_inline]] inline u32 Byte(const u8* p, std::size_t n, int shift)
{
    return static_cast<u32>(Fold{}(p[n])) << shift;
}

template <typename Fold>
[[gnu::always_inline]] inline u32 Word(const u8* p)
{
    // Without a fold the four bytes can be loaded at once; with one, each byte must go through it
    // first. Both ways put p[0] in the low byte, so the two hashes agree on input that has no
    // capitals.
    if constexpr (std::is_same_v<Fold, NoFold>)
    {
        return LoadLE32(p);
    }
    else
    {
        return Byte<Fold>(p, 0, 0) | Byte<Fold>(p, 1, 8) | Byte<Fold>(p, 2, 16) | Byte<Fold>(p, 3, 24);
    }
}

template <typename Fold>
u32 Lookup2Bytes(const u8* k, std::size_t length, u32 initial)
{
    u32 a = kGoldenRatio;
    u32 b = kGoldenRatio;
    u32 c = initial;
    std::size_t left = length;
    // A block of exactly 12 is mixed here too, so left ends between 0 and 11: 30 bytes give two
    // rounds and left = 6.
    for (; left >= 12; left -= 12, k += 12)
    {
        a += Word<Fold>(k);
        b += Word<Fold>(k + 4);
        c += Word<Fold>(k + 8);
        Mix2(a, b, c);
    }
    // The length is taken modulo 2^32, as the published function does with its ub4.
    c += static_cast<u32>(length);
    // The lowest byte of c is kept for the length, so c's bytes start one place up.
    switch (left)
    {
    // With left = 6 the switch enters at case 6: k[5] and k[4] go into b, k[3] to k[0] into a, and
    // c has gained only the length.
    case 11:
        c += Byte<Fold>(k, 10, 24);
        [[fallthrough]];
    case 10:
        c += Byte<Fold>(k, 9, 16);
        [[fallthrough]];
    case 9:
        c += Byte<Fold>(k, 8, 8);
        [[fallthrough]];
    case 8:
        b += Byte<Fold>(k, 7, 24);
        [[fallthrough]];
    case 7:
        b += Byte<Fold>(k, 6, 16);
        [[fallthrough]];
    case 6:
        b += Byte<Fold>(k, 5, 8);
        [[fallthrough]];
    case 5:
        b += Byte<Fold>(k, 4, 0);
        [[fallthrough]];
    case 4:
        a += Byte<Fold>(k, 3, 24);
        [[fallthrough]];
    case 3:
        a += Byte<Fold>(k, 2, 16);
        [[fallthrough]];
    case 2:
        a += Byte<Fold>(k, 1, 8);
        [[fallthrough]];
    case 1:
        a += Byte<Fold>(k, 0, 0);
        break;
    default:
        break;
    }
    // Runs even with no bytes left, so the length just added to c gets mixed for every input.
    Mix2(a, b, c);
    return c;
}

// ---- lookup3 ----

constexpr u32 kLookup3Start = 0xdeadbeefu;

// clang-format off
[[gnu::always_inline]] inline void Mix3(u32& a, u32& b, u32& c)
{
    // Used between blocks. Each operation is reversible, so no difference between two states is
    // lost before the next block is added.
    a -= c; a ^= Rotl(c, 4); c += b;
    b -= a; b ^= Rotl(a, 6); a += c;
    c -= b; c ^= Rotl(b, 8); b += a;
    a -= c; a ^= Rotl(c, 16); c += b;
    b -= a; b ^= Rotl(a, 19); a += c;
    c -= b; c ^= Rotl(b, 4); b += a;
}

[[gnu::always_inline]] inline void Final3(u32& a, u32& b, u32& c)
{
    // Runs once, after the last block, in place of Mix3. Only c, and b in the paired forms, is
    // read afterwards.
    c ^= b; c -= Rotl(b, 14);
    a ^= c; a -= Rotl(c, 11);
    b ^= a; b -= Rotl(a, 25);
    c ^= b; c -= Rotl(b, 16);
    a ^= c; a -= Rotl(c, 4);
    b ^= a; b -= Rotl(a, 14);
    c ^= b; c -= Rotl(b, 24);
}
// clang-format on

// hashword and hashword2 share this body; a, b and c arrive seeded.
[[gnu::always_inline]] inline void HashWords(const u32* k, std::size_t count, u32& a, u32& b, u32& c)
{
    // Strictly more than 3, so a full last triple is kept for the final mixing: 6 words run one
    // round here and leave count = 3.
    for (; count > 3; count -= 3, k += 3)
    {
        a += k[0];
        b += k[1];
        c += k[2];
        Mix3(a, b, c);
    }
    switch (count)
    {
    case 3:
        c += k[2];
        [[fallthrough]];
    case 2:
        b += k[1];
        [[fallthrough]];
    case 1:
        a += k[0];
        Final3(a, b, c);
        break;
    default:
        break; // nothing left: no final mixing
    }
}

// hashlittle and hashlittle2 share this body; a, b and c arrive seeded.
[[gnu::always_inline]] inline void HashLittleBytes(const u8* k, std::size_t length, u32& a, u32& b, u32& c)
{
    // As in HashWords, a full last block stays behind: 24 bytes run one round and leave 12, 25
    // bytes run two and leave 1.
    for (; length > 12; length -= 12, k += 12)
    {
        a += LoadLE32(k);
        b += LoadLE32(k + 4);
        c += LoadLE32(k + 8);
        Mix3(a, b, c);
    }
    // The last block holds 1 to 12 bytes (none only for empty input).
    switch (length)
    {
    case 12:
        c += LoadLE32(k + 8);
        b += LoadLE32(k + 4);
        a += LoadLE32(k);
        break;
    case 11:
        c += static_cast<u32>(k[10]) << 16;
        [[fallthrough]];
    case 10:
        c += static_cast<u32>(k[9]) << 8;
        [[fallthrough]];
    case 9:
        c += k[8];
        [[fallthrough]];
    case 8:
        // Lengths 8 and 4 end on a word boundary, so whole words are loaded and the switch stops.
        // No case reads past the last input byte.
        b += LoadLE32(k + 4);
        a += LoadLE32(k);
        break;
    case 7:
        b += static_cast<u32>(k[6]) << 16;
        [[fallthrough]];
    case 6:
        b += static_cast<u32>(k[5]) << 8;
        [[fallthrough]];
    case 5:
        b += k[4];
        [[fallthrough]];
    case 4:
        a += LoadLE32(k);
        break;
    case 3:
        a += static_cast<u32>(k[2]) << 16;
        [[fallthrough]];
    case 2:
        a += static_cast<u32>(k[1]) << 8;
        [[fallthrough]];
    case 1:
        a += k[0];
        break;
    default:
        return; // empty input: no final mixing
    }
    Final3(a, b, c);
}
} // namespace

u32 Lookup2(const void* data, std::size_t length, u32 initial)
{
    return Lookup2Bytes<NoFold>(static_cast<const u8*>(data), length, initial);
}

u32 Lookup2Lower(const void* data, std::size_t length, u32 initial)
{
    return Lookup2Bytes<AsciiLower>(static_cast<const u8*>(data), length, initial);
}

u32 Lookup2String(const char* text, u32 initial)
{
    // strlen needs a real pointer, so null takes its own way; with length 0 the null k is never
    // read.
    if (text == nullptr)
    {
        return Lookup2Bytes<NoFold>(nullptr, 0, initial);
    }
    return Lookup2Bytes<NoFold>(reinterpret_cast<const u8*>(text), std::strlen(text), initial);
}

u32 HashWord(const u32* words, std::size_t count, u32 initial)
{
    // The size enters in bytes, so 5 words add 20. That makes the result equal to HashLittle over
    // the same words stored in little-endian order, given the same initial value.
    u32 a = kLookup3Start + (static_cast<u32>(count) << 2) + initial;
    u32 b = a;
    u32 c = a;
    HashWords(words, count, a, b, c);
    return c;
}

void HashWord2(const u32* words, std::size_t count, u32* pc, u32* pb)
{
    // The second seed enters c alone, so with *pb = 0 the value left in *pc is what HashWord
    // returns for that first seed. Both seeds are read before either result is written.
    u32 a = kLookup3Start + (static_cast<u32>(count) << 2) + *pc;
    u32 b = a;
    u32 c = a + *pb;
    HashWords(words, count, a, b, c);
    *pc = c;
    *pb = b;
}

u32 HashLittle(const void* data, std::size_t length, u32 initial)
{
    u32 a = kLookup3Start + static_cast<u32>(length) + initial;
    u32 b = a;
    u32 c = a;
    HashLittleBytes(static_cast<const u8*>(data), length, a, b, c);
    return c;
}

void HashLittle2(const void* data, std::size_t length, u32* pc, u32* pb)
{
    // Both pointers must hold set values on entry, even for a fresh hash. Empty input hands the
    // seeding back unmixed: with both seeds 0, both results are 0xdeadbeef.
    u32 a = kLookup3Start + static_cast<u32>(length) + *pc;
    u32 b = a;
    u32 c = a + *pb;
    HashLittleBytes(static_cast<const u8*>(data), length, a, b, c);
    *pc = c;
    *pb = b;
}

u32 HashBig(const void* data, std::size_t length, u32 initial)
{
    const auto* k = static_cast<const u8*>(data);
    // The full length has to be added here, before the loop below counts it down.
    u32 a = kLookup3Start + static_cast<u32>(length) + initial;
    u32 b = a;
    u32 c = a;
    for (; length > 12; length -= 12, k += 12)
    {
        a += LoadBE32(k);
        b += LoadBE32(k + 4);
        c += LoadBE32(k + 8);
        Mix3(a, b, c);
    }
    switch (length)
    {
    case 12:
        c += LoadBE32(k + 8);
        b += LoadBE32(k + 4);
        a += LoadBE32(k);
        break;
    case 11:
        // Tail bytes fill a word from the top, the mirror of HashLittleBytes: k[8] goes to bits 24
        // to 31, k[9] to 16 to 23 and k[10] to 8 to 15, so the lowest byte of c gets nothing.
        c += static_cast<u32>(k[10]) << 8;
        [[fallthrough]];
    case 10:
        c += static_cast<u32>(k[9]) << 16;
        [[fallthrough]];
    case 9:
        c += static_cast<u32>(k[8]) << 24;
        [[fallthrough]];
    case 8:
        b += LoadBE32(k + 4);
        a += LoadBE32(k);
        break;
    case 7:
        b += static_cast<u32>(k[6]) << 8;
        [[fallthrough]];
    case 6:
        b += static_cast<u32>(k[5]) << 16;
        [[fallthrough]];
    case 5:
        b += static_cast<u32>(k[4]) << 24;
        [[fallthrough]];
    case 4:
        a += LoadBE32(k);
        break;
    case 3:
        a += static_cast<u32>(k[2]) << 8;
        [[fallthrough]];
    case 2:
        a += static_cast<u32>(k[1]) << 16;
        [[fallthrough]];
    case 1:
        a += static_cast<u32>(k[0]) << 24;
        break;
    default:
        return c; // empty input: no final mixing
    }
    Final3(a, b, c);
    return c;
}
} // namespace Halvorne::Hash
