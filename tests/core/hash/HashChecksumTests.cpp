/*
 * Checks CRC32 and Adler32 against known values, over text hashed in pieces, and with null data.
 * Both take the running value as their last argument, starting at 0 for CRC32 and 1 for Adler32,
 * so the result of one piece is the start of the next. Adler32Combine instead joins two sums that
 * were each started at 1.
 */
#include "core/hash/HashChecksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Hash;

namespace
{
struct Known
{
    const char* text;
    u32 crc32;
    u32 adler32;
};

// Adler32 of "a" by hand: the low sum is 1 + 97 = 98 (0x62), the high sum 0 + 98, which gives
// 0x00620062.
const Known kKnown[] = {
    {"", 0x00000000u, 0x00000001u},
    {"a", 0xe8b7be43u, 0x00620062u},
    {"123456789", 0xcbf43926u, 0x091e01deu},
    {"Wikipedia", 0xadaac02eu, 0x11e60398u},
    {"The quick brown fox jumps over the lazy dog", 0x414fa339u, 0x5bdc0fdau},
};

u32 Length(const char* text)
{
    return static_cast<u32>(std::strlen(text));
}
} // namespace

TEST(HashChecksum, KnownValues)
{
    for (const Known& k : kKnown)
    {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(CRC32(k.text, Length(k.text), 0), k.crc32);
        EXPECT_EQ(Adler32(k.text, Length(k.text), 1), k.adler32);
    }
}

TEST(HashChecksum, RunningValuesContinueAcrossPieces)
{
    const std::string text = "The quick brown fox jumps over the lazy dog";
    // The cuts at both ends are included, so an empty piece must hand the running value on
    // unchanged.
    for (std::size_t cut = 0; cut <= text.size(); ++cut)
    {
        const auto first = static_cast<u32>(cut);
        const auto second = static_cast<u32>(text.size() - cut);
        EXPECT_EQ(CRC32(text.data() + cut, second, CRC32(text.data(), first, 0)), 0x414fa339u) << cut;
        EXPECT_EQ(Adler32(text.data() + cut, second, Adler32(text.data(), first, 1)), 0x5bdc0fdau) << cut;
    }
}

TEST(HashChecksum, Adler32CombineMatchesTheWhole)
{
    std::string data(5000, '\0');
    for (std::size_t n = 0; n < data.size(); ++n)
    {
        data[n] = static_cast<char>(n * 7 + 3);
    }
    const auto total = static_cast<u32>(data.size());
    const u32 whole = Adler32(data.data(), total, 1);
    for (u32 cut : {0u, 1u, 3854u, 4999u, 5000u})
    {
        const u32 first = Adler32(data.data(), cut, 1);
        const u32 second = Adler32(data.data() + cut, total - cut, 1);
        // The combination needs the length of the second piece, because the first piece's low sum
        // counts once more for every byte that follows it. Cuts 0 and 5000 make one side empty.
        EXPECT_EQ(Adler32Combine(first, second, total - cut), whole) << cut;
    }
}

TEST(HashChecksum, NullDataGivesTheStartValue)
{
    // With null data the running value passed in is dropped and the algorithm's start value
    // returned, whatever the length says.
    EXPECT_EQ(Adler32(nullptr, 0, 0x12345678u), 1u);
    EXPECT_EQ(CRC32(nullptr, 0, 0x12345678u), 0u);
    EXPECT_EQ(Adler32(nullptr, 10, 7u), 1u);
    EXPECT_EQ(CRC32(nullptr, 10, 7u), 0u);
}
