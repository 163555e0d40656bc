// The name hash, the block cipher and the hash-table search.
#include "archive/tables/HashEntry.h"
#include "archive/tables/NameHash.h"
#include "archive/tables/ScramblerConstants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace System_Vorna;

namespace
{
// The two spellings differ in letter case and in the slash used, and must hash alike for each of
// the types 0 to 3.
TEST(NameHashTest, CaseAndSeparatorBlind)
{
    for (u32 type = 0; type < 4; ++type)
    {
        EXPECT_EQ(HashString("Dir/Sub/File.txt", type), HashString("DIR\\SUB\\file.TXT", type));
    }
    EXPECT_NE(HashString("a", 1), HashString("a", 2));
    EXPECT_EQ(HashString("a", 1), HashString("a", 0x01000001)); // only the low 24 bits count
}

TEST(NameHashTest, EachTypeHashesWithItsOwnRow)
{
    namespace S = Scrambler;
    // Computes the hash a second time straight from the table, so that HashString is checked
    // against the row it should use and not just against itself.
    const auto byRow = [](const char* name, u32 row)
    {
        u32 a = S::kFirstSeed;
        u32 b = S::kSecondSeed;
        for (const char* p = name; *p != 0; ++p)
        {
            // Folds only a to z and leaves slashes alone, unlike HashString, so the name compared
            // below is already written with backslashes. The cast to u8 keeps the index within 0
            // to 255 for characters that are negative as char.
            const u32 u = static_cast<u8>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p);
            a = S::kTable[row * S::kRowWords + u] ^ (a + b);
            // The order matters: a is already the new value here, while b on the right is still
            // the old one.
            b = u + a + b * S::kAccumulatorMultiplier + S::kAccumulatorAddend;
        }
        return a;
    };
    for (u32 type = 0; type <= 4; ++type)
    {
        SCOPED_TRACE(type);
        EXPECT_EQ(HashString("UNITS\\HUMAN.TXT", type), byRow("UNITS\\HUMAN.TXT", type));
    }
    EXPECT_NE(HashString("name", 4), HashString("name", 0)); // the cipher's row, not the index row
    EXPECT_EQ(HashString("name", 0x01000004), HashString("name", 4));
}

TEST(NameHashTest, CipherRoundTripLeavesTrailingBytes)
{
    // 23 bytes are five whole 32-bit words and 3 bytes over. The cipher works on words, so the
    // first 20 bytes must change and the last 3 must stay as they are.
    u8 data[23];
    for (u32 i = 0; i < sizeof(data); ++i)
    {
        data[i] = static_cast<u8>(i * 7);
    }
    u8 copy[23];
    std::memcpy(copy, data, sizeof(data));
    EncryptBlock(data, sizeof(data), 0x12345678);
    EXPECT_NE(std::memcmp(data, copy, 20), 0);
    EXPECT_EQ(std::memcmp(data + 20, copy + 20, 3), 0);
    DecryptBlock(data, sizeof(data), 0x12345678);
    EXPECT_EQ(std::memcmp(data, copy, sizeof(data)), 0);
}

// Types 1 and 2 give the two hashes stored in the entry; type 0 is not stored, as it only picks
// the slot where a search starts.
HashEntry Entry(const char* name, u16 locale, u8 platform, u32 block)
{
    return {HashString(name, 1), HashString(name, 2), locale, platform, 0, block};
}

TEST(NameHashTest, SearchSkipsDeletedEntriesAndStopsAtEmptyOnes)
{
    std::vector<HashEntry> table(8);
    std::memset(table.data(), 0xFF, table.size() * sizeof(HashEntry));
    // The mask replaces a modulo because the table has 8 slots, a power of two. It also wraps the
    // later slots: with a start of 7 the three entries lie in 7, 0 and 1.
    const u32 start = HashString("x", 0) & 7;
    // Carries the right hashes for the name, so only its deleted mark keeps the search from
    // returning it.
    table[start] = Entry("x", 0, 0, kHashEntryDeleted);
    table[(start + 1) & 7] = Entry("other", 0, 0, 1);
    table[(start + 2) & 7] = Entry("x", 0, 0, 2);
    EXPECT_EQ(FindHashEntryIn(table.data(), 8, "x", 0, 0, true), static_cast<long>((start + 2) & 7));
    // The match two slots on is still there, but an empty slot now lies before it and ends the
    // search.
    table[(start + 1) & 7].blockIndex = kHashEntryEmpty;
    EXPECT_EQ(FindHashEntryIn(table.data(), 8, "x", 0, 0, true), -1);
    EXPECT_EQ(FindHashEntryIn(table.data(), 0, "x", 0, 0, true), -1);
    // A full table of other names ends back at the start.
    for (HashEntry& e : table)
    {
        e = Entry("other", 0, 0, 1);
    }
    EXPECT_EQ(FindHashEntryIn(table.data(), 8, "x", 0, 0, true), -1);
}
} // namespace
