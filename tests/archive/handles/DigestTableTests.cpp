// The archive's table of expected digests: growth, shrinking and removal.
#include "archive/handles/DigestTable.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// A table of file names and their 16-byte digests is filled and thinned out, to check when it
// resizes and that the remaining names stay reachable in any case.
const Halvorne::u8 kDigest[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(DigestTableTest, GrowsAtThreeQuartersAndShrinksBelowThreeEighths)
{
    System_Vorna::DigestTable table;
    EXPECT_EQ(table.Capacity(), 0u);
    for (int i = 0; i < 6; ++i)
    {
        ASSERT_TRUE(table.Insert(("file" + std::to_string(i)).c_str(), kDigest));
    }
    EXPECT_EQ(table.Capacity(), 8u);
    // Six entries are three quarters of 8, which still fits; the seventh doubles the capacity.
    ASSERT_TRUE(table.Insert("file6", kDigest));
    EXPECT_EQ(table.Capacity(), 16u);
    EXPECT_TRUE(table.Remove("file6"));
    EXPECT_EQ(table.Capacity(), 16u); // 6 left: not below 3/8 of 16
    // Five is below 6, three eighths of 16, so the table halves and must carry the five names
    // over.
    EXPECT_TRUE(table.Remove("file5"));
    EXPECT_EQ(table.Capacity(), 8u);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_TRUE(table.Contains(("FILE" + std::to_string(i)).c_str()));
    }
    EXPECT_FALSE(table.Contains("file5"));
}

TEST(DigestTableTest, LookupGivesTheHalvesAndRemovalKeepsChains)
{
    System_Vorna::DigestTable table;
    for (int i = 0; i < 40; ++i)
    {
        ASSERT_TRUE(table.Insert(("n" + std::to_string(i)).c_str(), kDigest));
    }
    // Removing the even names leaves 20 odd ones, which must stay reachable even where they had
    // collided with a removed name.
    for (int i = 0; i < 40; i += 2)
    {
        EXPECT_TRUE(table.Remove(("n" + std::to_string(i)).c_str()));
    }
    for (int i = 1; i < 40; i += 2)
    {
        Halvorne::u64 low = 0;
        Halvorne::u64 high = 0;
        ASSERT_TRUE(table.Lookup(("N" + std::to_string(i)).c_str(), &low, &high));
        // Each half is read little-endian: the first digest byte, 1, is the lowest byte of low,
        // and byte 9 the lowest of high.
        EXPECT_EQ(low, 0x0807060504030201ull);
        EXPECT_EQ(high, 0x100F0E0D0C0B0A09ull);
    }
    EXPECT_EQ(table.Count(), 20u);
}
} // namespace
