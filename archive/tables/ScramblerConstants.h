#pragma once
// The scrambling material of our archives: the table behind the name hash and the
// block cipher, the two seeds, the two table keys and the small update constants.
//
// These values are this library's own. Archives written with other material do not
// open here (their headers are found, their tables decrypt to noise and fail their
// checks), and ours do not open elsewhere.
//
// The table has 1280 words in five rows of 256: rows 0 to 3 serve the name hash of
// hash types 0 to 3, row 4 the block cipher. It is generated, not listed: word i is
// the i-th output of a 32-bit xorshift generator (shifts 13, 17, 5) started from
// kTableGeneratorSeed, each output multiplied by kTableGeneratorMultiplier (mod 2^32).
//
// The cipher's key update reads as
//     k' = (((~k) << kKeyShiftLeft) + kKeyUpdateAddend) | (k >> kKeyShiftRight)
// that is: the complement of k shifted left, plus the addend, then OR k shifted right,
// all modulo 2^32.
//
// The accumulators of the name hash and of the cipher advance as
//     b' = u + a + b * kAccumulatorMultiplier + kAccumulatorAddend   (name hash)
//     s' = p + s * kAccumulatorMultiplier + kAccumulatorAddend       (cipher)

#include "core/base/Types.h"

#include <array>

namespace System_Vorna::Scrambler
{
using Halvorne::u32;

constexpr u32 kTableGeneratorSeed = 0x2545F491u;
constexpr u32 kTableGeneratorMultiplier = 0x9E3779B1u;

constexpr u32 kFirstSeed = 0x3C6EF372u;  // the name hash's first accumulator
constexpr u32 kSecondSeed = 0xA54FF53Au; // the name hash's second accumulator and the cipher state

constexpr u32 kHashTableKey = 0x510E527Fu;  // the hash table and the HET table
constexpr u32 kBlockTableKey = 0x9B05688Cu; // the block table and the BET table

constexpr u32 kAccumulatorMultiplier = 37u;
constexpr u32 kAccumulatorAddend = 11u;

constexpr u32 kKeyShiftLeft = 19u;
constexpr u32 kKeyShiftRight = 13u;
constexpr u32 kKeyUpdateAddend = 0x1F83D9ABu;

constexpr int kRowWords = 256;
constexpr int kRows = 5;
constexpr int kCipherRow = 4;

constexpr std::array<u32, kRows * kRowWords> MakeTable()
{
    std::array<u32, kRows * kRowWords> table{};
    u32 x = kTableGeneratorSeed;
    for (u32& word : table)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        word = x * kTableGeneratorMultiplier;
    }
    return table;
}

inline constexpr std::array<u32, kRows * kRowWords> kTable = MakeTable();

constexpr u32 UpdateKey(u32 k)
{
    return (((~k) << kKeyShiftLeft) + kKeyUpdateAddend) | (k >> kKeyShiftRight);
}
} // namespace System_Vorna::Scrambler
