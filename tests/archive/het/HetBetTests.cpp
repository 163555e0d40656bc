// HET and BET objects: sizes, building, parsing of bad tables, and the stored form.
#include "archive/format/ByteOrder.h"
#include "archive/het/BitArray.h"
#include "archive/het/HetTable.h"
#include "archive/het/JenkinsName.h"

#include <gtest/gtest.h>

#include <vector>

using namespace System_Vorna;

namespace
{
// HET and BET tables are built from made-up entries, searched, saved, parsed back and damaged
// field by field. The rows follow from their index, so a wrong row is noticed; flagVariety sets
// how many different flag words occur and must not be 0, since it divides the index. Inserting and
// finding a name takes both tables, so the tests give the BET its hash width before the first
// insert or lookup.
std::vector<BlockEntry> Entries(std::size_t n, u32 flagVariety)
{
    std::vector<BlockEntry> entries(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        entries[i].filePosition = 100 + 1000 * i;
        entries[i].storedSize = 3 * i;
        entries[i].fileSize = 5 * i;
        entries[i].flags = 0x80000000u | static_cast<u32>(i % flagVariety);
    }
    return entries;
}

TEST(HetBetTest, SlotCountsAndIndexWidths)
{
    struct Case
    {
        u32 entries;
        u32 slots;
        u32 indexWidth;
    };
    // The slots are four thirds of the entries, rounded down, and the index width is the bit
    // length of the entry count: 10 entries give 13 slots and 4 bits, 256 give 341 slots and 9
    // bits.
    for (const Case& c : {Case{3, 4, 2}, Case{10, 13, 4}, Case{1, 1, 1}, Case{256, 341, 9}})
    {
        const auto het = CreateHetTable(c.entries, 64);
        ASSERT_NE(het, nullptr);
        EXPECT_EQ(het->slotCount, c.slots);
        EXPECT_EQ(het->indexWidth, c.indexWidth);
    }
    // Refused are no entries at all, a hash width of 8, one above 64 bits, and more than 2^24
    // entries.
    EXPECT_EQ(CreateHetTable(0, 64), nullptr);
    EXPECT_EQ(CreateHetTable(4, 8), nullptr);
    EXPECT_EQ(CreateHetTable(4, 65), nullptr);
    EXPECT_EQ(CreateHetTable((1u << 24) + 1, 64), nullptr);
}

TEST(HetBetTest, NamesDifferingInCaseOrSeparatorHashAlike)
{
    EXPECT_EQ(HashFileNameJenkins("Data/File.TXT"), HashFileNameJenkins("data\\file.txt"));
    EXPECT_NE(HashFileNameJenkins("data\\file.txt"), HashFileNameJenkins("data\\file.txu"));
}

TEST(HetBetTest, OneFlagWordStoresNoFlagIndex)
{
    const auto entries = Entries(5, 1);
    const auto bet = BuildBetFromEntries(entries.data(), entries.size(), 0);
    ASSERT_NE(bet, nullptr);
    EXPECT_EQ(bet->flagList.size(), 1u);
    // With a single flag word there is nothing to choose, so the index takes no bits, and reading
    // an entry must still return that word.
    EXPECT_EQ(bet->fieldWidth[BET_FIELD_FLAG_INDEX], 0u);
    // The width comes from the largest position, 100 + 1000 * 4 = 4100, which needs 13 bits.
    EXPECT_EQ(bet->fieldWidth[BET_FIELD_POSITION], BitLength(4100));
    BlockEntry e;
    ASSERT_TRUE(GetBetEntry(*bet, 4, &e));
    EXPECT_EQ(e.filePosition, 4100u);
    EXPECT_EQ(e.fileSize, 20u);
    EXPECT_EQ(e.storedSize, 12u);
    EXPECT_EQ(e.flags, 0x80000000u);
    EXPECT_FALSE(GetBetEntry(*bet, 5, &e));
}

TEST(HetBetTest, EmptyFlagListYieldsNoEntries)
{
    const auto entries = Entries(3, 2);
    auto bet = BuildBetFromEntries(entries.data(), entries.size(), 0);
    ASSERT_NE(bet, nullptr);
    // The entries still exist but their flag index now points at nothing, so even entry 0 must be
    // refused instead of read past the list.
    bet->flagList.clear();
    BlockEntry e;
    EXPECT_FALSE(GetBetEntry(*bet, 0, &e));
}

TEST(HetBetTest, InsertLookupAndStoredFormRoundTrip)
{
    const auto entries = Entries(40, 3);
    auto bet = BuildBetFromEntries(entries.data(), entries.size(), kBetKeepSignature);
    ASSERT_NE(bet, nullptr);
    ASSERT_TRUE(bet->SetHashWidth(56));
    auto het = CreateHetTable(40, 64);
    ASSERT_NE(het, nullptr);
    for (u32 i = 0; i < 40; ++i)
    {
        ASSERT_TRUE(HetInsert(*het, HashFileNameJenkins(("f" + std::to_string(i)).c_str()), i, *bet));
    }
    // "F7" hashes like "f7", which is already stored with index 7; the different index, 39, does
    // not make it a new name.
    EXPECT_FALSE(HetInsert(*het, HashFileNameJenkins("F7"), 39, *bet)); // already present

    std::vector<u8> hetData(HetDataSize(*het));
    std::vector<u8> betData(BetDataSize(*bet));
    ASSERT_TRUE(SaveHashEntryTableToBuffer(*het, hetData.data(), hetData.size()));
    ASSERT_TRUE(SaveBlockTableToBuffer(*bet, betData.data(), betData.size()));
    EXPECT_FALSE(SaveBlockTableToBuffer(*bet, betData.data(), betData.size() - 1));
    const auto het2 = ParseHetTable(hetData.data(), hetData.size());
    const auto bet2 = ParseBetTable(betData.data(), betData.size(), 0);
    ASSERT_NE(het2, nullptr);
    ASSERT_NE(bet2, nullptr);
    for (u32 i = 0; i < 40; ++i)
    {
        // Both tables here are the parsed copies, and the upper-case names also show that lookup
        // ignores case after the round trip.
        EXPECT_EQ(HetLookupName(*het2, ("F" + std::to_string(i)).c_str(), *bet2), static_cast<long>(i));
        BlockEntry e;
        ASSERT_TRUE(GetBetEntry(*bet2, i, &e));
        EXPECT_EQ(e.filePosition, entries[i].filePosition);
        EXPECT_EQ(e.flags, entries[i].flags);
    }
    EXPECT_EQ(HetLookupName(*het2, "f40", *bet2), -1);

    // A HET whose slot points past the BET's entries finds nothing there.
    auto shortBet = BuildBetFromEntries(entries.data(), 10, 0);
    ASSERT_TRUE(shortBet->SetHashWidth(56));
    // "f30" was inserted with index 30, while this BET holds entries 0 to 9.
    EXPECT_EQ(HetLookupName(*het2, "f30", *shortBet), -1);
}

TEST(HetBetTest, ParsersRefuseTablesThatDoNotFit)
{
    const auto entries = Entries(6, 2);
    auto bet = BuildBetFromEntries(entries.data(), entries.size(), 0);
    ASSERT_TRUE(bet->SetHashWidth(56));
    std::vector<u8> betData(BetDataSize(*bet));
    ASSERT_TRUE(SaveBlockTableToBuffer(*bet, betData.data(), betData.size()));
    // The last field changed below starts at offset 72 and ends at byte 76, so 75 bytes cut it
    // short.
    EXPECT_EQ(ParseBetTable(betData.data(), 75, 0), nullptr);
    EXPECT_EQ(ParseBetTable(betData.data(), betData.size() - 1, 0), nullptr);
    struct Field
    {
        std::size_t offset;
        u32 value;
    };
    for (const Field f : {Field{12, 400}, Field{36, 65}, Field{20, 300}, Field{64, 65}, Field{56, 10}, Field{4, 1u << 25},
                          Field{68, 0x7FFFFFFF}, Field{72, 1000}})
    {
        // A fresh copy for each row, so that a refusal is due to that one field and not to damage
        // left by the row before.
        std::vector<u8> bad = betData;
        WriteU32(bad.data() + f.offset, f.value);
        EXPECT_EQ(ParseBetTable(bad.data(), bad.size(), 0), nullptr) << f.offset;
    }

    auto het = CreateHetTable(6, 64);
    std::vector<u8> hetData(HetDataSize(*het));
    ASSERT_TRUE(SaveHashEntryTableToBuffer(*het, hetData.data(), hetData.size()));
    // The unchanged table must parse first, or the refusals below would prove nothing.
    ASSERT_NE(ParseHetTable(hetData.data(), hetData.size()), nullptr);
    EXPECT_EQ(ParseHetTable(hetData.data(), 31), nullptr);
    for (const Field f : {Field{4, 0}, Field{12, 8}, Field{12, 0}, Field{16, 40}, Field{24, 40}, Field{8, 1000},
                          Field{28, 0x10000}, Field{0, 0x10000}})
    {
        std::vector<u8> bad = hetData;
        WriteU32(bad.data() + f.offset, f.value);
        EXPECT_EQ(ParseHetTable(bad.data(), bad.size()), nullptr) << f.offset;
    }
}

TEST(HetBetTest, BitFieldsAreCheckedAndLittleEndian)
{
    u8 bits[3] = {};
    // Nine bits from bit 5 cross a byte border. The low three bits of 0x1A5 are 101 and land in
    // bits 5 to 7 of the first byte, giving 0xA0; the rest goes into the second byte.
    ASSERT_TRUE(WriteBits(bits, sizeof(bits), 5, 9, 0x1A5));
    u64 value = 0;
    ASSERT_TRUE(ReadBits(bits, sizeof(bits), 5, 9, &value));
    EXPECT_EQ(value, 0x1A5u);
    EXPECT_EQ(bits[0], 0xA0);
    // Bits 20 to 24 would need a 25th bit, and three bytes hold 24.
    EXPECT_FALSE(ReadBits(bits, sizeof(bits), 20, 5, &value));
    EXPECT_FALSE(WriteBits(bits, sizeof(bits), 0, 65, 0));
    // The start plus 4 wraps around to 1, so a check on that sum alone would let this read
    // through.
    EXPECT_FALSE(ReadBits(bits, sizeof(bits), ~0ull - 2, 4, &value));
}
} // namespace
