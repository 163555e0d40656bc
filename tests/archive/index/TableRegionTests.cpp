// The range a table load reads at once: the tables when they lie close together, with
// room in front of them for "(attributes)" and the HET and BET tables, never in front
// of the header, and nothing when the tables lie apart or the range grows too long.
#include "archive/index/TableRegion.h"

#include <gtest/gtest.h>

using namespace System_Vorna;
using Halvorne::u32;
using Halvorne::u64;

namespace
{
struct Layout
{
    u32 version;
    u64 hash;    // hash table position; 16 bytes per entry
    u32 hashes;  // entries
    u64 block;   // block table position
    u32 blocks;  // entries
    u64 hi;      // high-block table position, 0: none
    u64 het;     // stored sizes of the HET and BET tables (version 3)
    u64 bet;
    u64 hetGap = 0; // the HET table this far in front of the BET table's start
};

// An archive record with the layout's header; its end follows the last table.
void Fill(Archive& archive, const Layout& layout)
{
    HeaderImage& h = archive.header;
    h.SetU16(Header::OFFSET_VERSION, static_cast<Halvorne::u16>(layout.version));
    h.SetU32(Header::OFFSET_HEADER_SIZE, layout.version >= 3 ? 208 : 44);
    h.SetHashPosition(layout.hash);
    h.SetBlockPosition(layout.block);
    h.SetU32(Header::OFFSET_HASH_COUNT, layout.hashes);
    h.SetU32(Header::OFFSET_BLOCK_COUNT, layout.blocks);
    h.SetU64(Header::OFFSET_HIBLOCK_POS, layout.hi);
    h.SetU32(Header::OFFSET_RAW_CHUNK, 16384);
    if (layout.version >= 3)
    {
        h.SetU64(Header::OFFSET_HET_STORED, layout.het);
        h.SetU64(Header::OFFSET_BET_STORED, layout.bet);
        h.SetU64(Header::OFFSET_HET_POS, layout.het != 0 ? layout.hash - layout.het - layout.bet - layout.hetGap : 0);
        h.SetU64(Header::OFFSET_BET_POS, layout.bet != 0 ? layout.hash - layout.bet : 0);
    }
    const u64 blockEnd = layout.block + 16ull * layout.blocks;
    archive.headerPosition = 0;
    archive.archiveEnd = layout.hi != 0 ? layout.hi + 2ull * layout.blocks : blockEnd;
    archive.sectorSize = 4096;
}

TEST(TableRegionTest, TheTablesAndRoomForWhatLiesInFrontOfThemAsOneRange)
{
    // 2,000 files of 16 KiB: the tables at the archive's end, HET and BET before them.
    const u64 hash = 32u << 20;
    const Layout layout{3, hash, 4096, hash + 65536, 2003, hash + 65536 + 32048, 9000, 12000};
    Archive archive;
    Fill(archive, layout);
    const u64 end = layout.hi + 2 * 2003;
    const u64 attributes = AttributesBound(2003, 4096, 16384);
    // The columns of 2,003 entries alone take 56 KB.
    EXPECT_GE(attributes, 8 + 2003u * 28 + 251);
    EXPECT_LT(attributes, 8 + 2003u * 28 + 251 + 2048);

    const TableRegion all = PlanTableRegion(&archive, false, true);
    EXPECT_EQ(all.end, end);
    EXPECT_EQ(all.begin, hash - layout.het - layout.bet - attributes);

    const TableRegion tables = PlanTableRegion(&archive, false, false);
    EXPECT_EQ(tables.begin, hash) << "nothing is read in front without attributes to read";
    EXPECT_EQ(tables.end, end);

    // Reading the HET and BET tables themselves: they are the tables.
    const TableRegion extended = PlanTableRegion(&archive, true, false);
    EXPECT_EQ(extended.begin, hash - layout.het - layout.bet);
    EXPECT_EQ(extended.end, hash);
}

TEST(TableRegionTest, RegionsThatAreNotRead)
{
    struct Case
    {
        const char* what;
        Layout layout;
        bool hetBet;
        bool attributes;
        u64 begin;
        u64 end;
    };
    const u64 far = 1u << 20;
    const Case cases[] = {
        // Tables just after a version-1 header: nothing in front of the header's 44
        // bytes, and no HET or BET sizes read from bytes the header does not have.
        {"right after the header", {1, 44, 16, 300, 4, 0, 0, 0}, false, true, 44, 364},
        // The classic tables always adjoin (each one's stored size reaches the next), but
        // a HET table 1 MiB in front of the BET table is read on its own.
        {"HET and BET apart", {3, 2 * far, 16, 2 * far + 256, 4, 0, 4000, 6000, far}, true, false, 0, 0},
        // 600,000 entries: the block table alone takes 9.6 MB.
        {"too long", {3, 4096, 16, 4352, 600000, 0, 0, 0}, false, false, 0, 0},
        // A hash table that would end before it begins.
        {"block table in front of the hash table", {3, 8192, 16, 4096, 4, 0, 0, 0}, false, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Archive archive;
        Fill(archive, c.layout);
        const TableRegion region = PlanTableRegion(&archive, c.hetBet, c.attributes);
        EXPECT_EQ(region.begin, c.begin);
        EXPECT_EQ(region.end, c.end);
    }
}
} // namespace
