// The block layout without a server: widening, part plans at the edges, digest checks.
#include "streaming/transport/BlockLayout.h"

#include "tools/manifestwriter/ManifestWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming::Transport;

namespace
{
// Checks the arithmetic between a file's own bytes and its remote form, in which each block is
// followed by a digest of 32 characters, and the checking of received records. WidenToBlocks grows
// a range to whole records, PlanParts spreads those records over the parts, and VerifyBlocks
// compares the digests and leaves only the data in the body. ManifestWriter builds the good
// bodies, and the spoiled ones are made from them.
TEST(BlockLayout, WideningCoversWholeBlocksAndStopsAtTheFilesEnd)
{
    u64 first = 70;
    u64 last = 169;
    // Records are 64 + 32 = 96 bytes. Bytes 70 to 169 lie in blocks 1 and 2, so the remote range
    // is 96 to 287; the result 6 is how far byte 70 lies inside block 1.
    EXPECT_EQ(WidenToBlocks(first, last, 64, 2000), 6u);
    EXPECT_EQ(first, 96u);
    EXPECT_EQ(last, 287u);
    first = 990;
    last = 999;
    // Block 15 starts at 960 and has only 40 bytes, so its record is 72 long: 1440 to 1511. Byte
    // 990 is 30 bytes into it.
    EXPECT_EQ(WidenToBlocks(first, last, 64, 1000), 30u);
    EXPECT_EQ(first, 1440u);
    EXPECT_EQ(last, 1511u);
}

TEST(BlockLayout, RangesOutsideTheFileOrInvalidFormatsPlanNothing)
{
    std::vector<PartRequest> parts;
    const BlockFormat good{64, 128};
    EXPECT_FALSE(PlanParts(&good, "f", 100, 0, 0, parts));
    EXPECT_FALSE(PlanParts(&good, "f", 100, 100, 1, parts));
    EXPECT_FALSE(PlanParts(&good, "f", 100, 50, 51, parts));
    // Offset plus size would overflow to 1 here and look like a range inside the file.
    EXPECT_FALSE(PlanParts(&good, "f", 100, UINT64_MAX, 2, parts)) << "no wrap";
    EXPECT_FALSE(PlanParts(&good, "f", kMaxStreamedFileSize + 1, 0, 1, parts));
    for (const BlockFormat bad : {BlockFormat{0, 0}, BlockFormat{-64, 0}, BlockFormat{64, -128}})
    {
        EXPECT_FALSE(PlanParts(&bad, "f", 100, 0, 10, parts)) << bad.md5size << " " << bad.splitsize;
    }
    // The limit itself is still a valid size; only one byte more is refused above.
    EXPECT_TRUE(PlanParts(&good, "f", kMaxStreamedFileSize, kMaxStreamedFileSize - 1, 1, parts));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].dataStart + 63, kMaxStreamedFileSize - 1);
}

TEST(BlockLayout, SplitSizesThatCutBlocksMakePartsOfTheFormulasLength)
{
    struct Case
    {
        BlockFormat format;
        u64 offset;
        u64 size;
        std::vector<PartRequest> parts; // name, first, last, dataStart, blockOffset
    };
    const Case cases[] = {
        // P = 100 + 1 * 32 = 132 over records of 96: blocks 1 and 2 (remote 96 to 287)
        // lie in parts 0 to 2; part 1 begins 36 bytes into block 1.
        {{64, 100}, 70, 100, {{"f.0", 96, 131, 64, 0}, {"f.1", 0, 131, 64, 36}, {"f.2", 0, 23, 128, 72}}},
        // P = 30 (no whole block in a part): block 0 (remote 0 to 95) in parts 0 to 3.
        {{64, 30}, 0, 10, {{"f.0", 0, 29, 0, 0}, {"f.1", 0, 29, 0, 30}, {"f.2", 0, 29, 0, 60}, {"f.3", 0, 5, 0, 90}}},
        // A multiple of the block size: no block is cut.
        {{64, 128}, 130, 10, {{"f.1", 0, 95, 128, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.format.md5size) + "/" + std::to_string(c.format.splitsize));
        EXPECT_TRUE(IsValidBlockFormat(c.format));
        EXPECT_EQ(PartsCutBlocks(c.format), c.format.splitsize % c.format.md5size != 0);
        // The integer division counts whole blocks, and only these add a digest to the length: 100
        // gives 100 + 32 = 132, 128 gives 128 + 64 = 192, and 30 stays 30.
        EXPECT_EQ(PartLength(c.format), static_cast<u64>(c.format.splitsize) +
                                            static_cast<u64>(c.format.splitsize / c.format.md5size) * 32);
        std::vector<PartRequest> parts;
        ASSERT_TRUE(PlanParts(&c.format, "f", 1000, c.offset, c.size, parts));
        ASSERT_EQ(parts.size(), c.parts.size());
        for (size_t i = 0; i < parts.size(); ++i)
        {
            EXPECT_EQ(parts[i].name, c.parts[i].name) << i;
            EXPECT_EQ(parts[i].first, c.parts[i].first) << i;
            EXPECT_EQ(parts[i].last, c.parts[i].last) << i;
            EXPECT_EQ(parts[i].dataStart, c.parts[i].dataStart) << i;
            // Where the part's first byte lies within its record: part 2 of the first case starts
            // at remote 264, which is 72 bytes into the record at 192.
            EXPECT_EQ(parts[i].blockOffset, c.parts[i].blockOffset) << i;
        }
    }
}

TEST(BlockLayout, VerifyBlocksChecksEveryDigestAndKeepsTheData)
{
    const std::string data(150, 'd');
    std::string body = ManifestWriter::BlockedStream(data, 64);
    EXPECT_TRUE(VerifyBlocks(body, 64));
    EXPECT_EQ(body, data);

    struct Case
    {
        const char* name;
        std::string body;
    };
    std::string spoiled = ManifestWriter::BlockedStream(data, 64);
    ManifestWriter::SpoilDigest(spoiled, 64, 2);
    const std::string blocked = ManifestWriter::BlockedStream(data, 64);
    // The good body has records of 96, 96 and 54 bytes, the last one for 22 bytes of data. The
    // cases damage its tail, except for the empty body, which fails as well.
    const Case bad[] = {
        {"empty", ""},
        {"a record shorter than its digest", blocked.substr(0, 96) + std::string(20, 'a')},
        {"a digest alone", blocked.substr(0, 96) + blocked.substr(96 + 64, 32)},
        {"a cut digest", blocked.substr(0, blocked.size() - 1)},
        {"a wrong digest in the last block", spoiled},
    };
    for (const Case& c : bad)
    {
        std::string copy = c.body;
        EXPECT_FALSE(VerifyBlocks(copy, 64)) << c.name;
    }
}

// Many records are digested side by side: a wrong digest in any one of them, whichever
// place it has in its group, fails the body; a clean body keeps its data in order.
TEST(BlockLayout, VerifyBlocksFindsAWrongDigestInAnyRecordOfALongBody)
{
    std::string data;
    for (int n = 0; n < 21 * 64 + 10; ++n)
    {
        // The cycle of 23 does not divide 64, so neighbouring blocks differ and a block put back
        // in the wrong place would show.
        data.push_back(static_cast<char>('a' + n % 23 + n / 64 % 3));
    }
    std::string body = ManifestWriter::BlockedStream(data, 64);
    ASSERT_TRUE(VerifyBlocks(body, 64));
    EXPECT_EQ(body, data);
    for (int record = 0; record < 22; ++record)
    {
        std::string spoiled = ManifestWriter::BlockedStream(data, 64);
        ManifestWriter::SpoilDigest(spoiled, 64, record);
        // The same body is checked again below, so a failed check must leave its records where
        // they were.
        EXPECT_FALSE(VerifyBlocks(spoiled, 64)) << "record " << record;
        // The records before the bad one count as checked, wherever a batch begins.
        for (size_t from : {size_t{0}, size_t{3}})
        {
            // The start is capped at the bad record, because records before it are taken as
            // checked: with record 1 spoiled, starting at 3 would step over it.
            size_t checked = std::min<size_t>(from, static_cast<size_t>(record));
            EXPECT_FALSE(VerifyRecordsFrom(spoiled, 64, checked, true)) << "record " << record;
            EXPECT_EQ(checked, static_cast<size_t>(record)) << "from " << from;
        }
    }
}

TEST(BlockLayout, HexDigestsDecodeWithOtherCharactersAsZero)
{
    u8 digest[16];
    // Ab shows that both letter cases are read. The fifth pair is a space and a z, neither of them
    // a hex digit.
    DecodeHexDigest(digest, "00ff10Ab zz 9xxxxxxxxxxxxxxxxxxx");
    EXPECT_EQ(digest[0], 0x00);
    EXPECT_EQ(digest[1], 0xff);
    EXPECT_EQ(digest[2], 0x10);
    EXPECT_EQ(digest[3], 0xab);
    EXPECT_EQ(digest[4], 0x00) << "other characters count as 0";
}
} // namespace
