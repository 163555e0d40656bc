// A long read's slices: whole chunks, in order, covering the read exactly to its last
// chunk (or the file's end), never fewer than two nor more than the bound, and none for
// a read too short or too long to be worth cutting.
#include "streaming/storage/ReadSlices.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Halvorne;
using Halvorne::Storage::CutIntoSlices;
using Halvorne::Storage::kMaxRangeBytes;
using Halvorne::Storage::kMaxReadSlices;
using Halvorne::Storage::kReadSliceBytes;

namespace
{
constexpr u32 kChunk = 16384;
constexpr u64 kSize = u64{64} << 20;

// One row of the table: a read, the file it falls in and the number of slices it should give. The
// label goes into each failure message, since all rows run in one test.
struct CutCase
{
    const char* what;
    u64 offset;
    u64 count;
    u64 size;
    size_t slices; // 0: not cut
};

TEST(ReadSlices, ALongReadIsCutIntoWholeChunkSlicesThatCoverIt)
{
    // Starting off a chunk boundary can cost an extra slice. The read at offset 100 has the length
    // of six slices, but it touches the rest of its first chunk and 100 bytes of one chunk more,
    // so seven are expected. A read three times as long as the bound's worth keeps the bound and
    // gets longer slices instead.
    const std::vector<CutCase> cases = {
        {"shorter than two slices", 0, 2 * kReadSliceBytes - kChunk, kSize, 0},
        {"two slices exactly", 0, 2 * kReadSliceBytes, kSize, 2},
        {"one byte into a third chunk pair", 0, 2 * kReadSliceBytes + 1, kSize, 3},
        {"unaligned on both ends", 100, 6 * kReadSliceBytes, kSize, 7},
        {"the tables of an archive (193,534 bytes)", 3430944 - 3430944 % kChunk + 1000, 193534, kSize, 6},
        {"as many slices as the bound", 0, kMaxReadSlices * kReadSliceBytes, kSize, kMaxReadSlices},
        {"longer: the bound, with longer slices", 0, 3 * kMaxReadSlices * kReadSliceBytes, kSize,
         kMaxReadSlices},
        {"slices as long as a read-ahead range", 0, kMaxReadSlices * kMaxRangeBytes, kSize, kMaxReadSlices},
        {"slices longer than a read-ahead range", 0,
         kMaxReadSlices * kMaxRangeBytes + kChunk * kMaxReadSlices, kSize, 0},
        {"cut short by the file's end", kSize - 3 * kReadSliceBytes, 10 * kReadSliceBytes, kSize, 3},
        {"a short last chunk", 0, 5 * kChunk + 7, 5 * kChunk + 7, 3},
        {"empty", 0, 0, kSize, 0},
        {"at the end", kSize, kReadSliceBytes * 4, kSize, 0},
    };
    for (const CutCase& c : cases)
    {
        const std::vector<Storage::ReadAheadRange> slices = CutIntoSlices(c.offset, c.count, c.size, kChunk);
        // An assertion rather than an expectation: a wrong count ends the test here, before the
        // checks below index slices that may not be there.
        ASSERT_EQ(slices.size(), c.slices) << c.what;
        if (slices.empty())
        {
            continue;
        }
        const u64 readEnd = std::min(c.size, c.offset + c.count);
        // Slices begin at the chunk that holds the offset, so the read at offset 100 is expected
        // to start at 0.
        EXPECT_EQ(slices.front().start, c.offset - c.offset % kChunk) << c.what;
        EXPECT_EQ(slices.back().end, std::min(c.size, (readEnd + kChunk - 1) / kChunk * kChunk)) << c.what;
        for (size_t i = 0; i < slices.size(); ++i)
        {
            const Storage::ReadAheadRange& slice = slices[i];
            EXPECT_EQ(slice.start % kChunk, 0u) << c.what << " slice " << i;
            // An end off the chunk grid is right only where the file itself ends, as in the case
            // of five chunks and 7 bytes.
            EXPECT_TRUE(slice.end % kChunk == 0 || slice.end == c.size) << c.what << " slice " << i;
            EXPECT_LE(slice.end - slice.start, kMaxRangeBytes) << c.what << " slice " << i;
            if (i + 1 < slices.size())
            {
                // Each end meeting the next start rules out gaps and overlaps; with the first
                // start and last end checked above, the slices cover the read exactly.
                EXPECT_EQ(slice.end, slices[i + 1].start) << c.what << " slice " << i;
                EXPECT_GE(slice.end - slice.start, kReadSliceBytes) << c.what << " slice " << i;
            }
        }
    }
    // Without a chunk size there is no grid to align to, so even a read of the whole file gives no
    // slices.
    EXPECT_TRUE(CutIntoSlices(0, kSize, kSize, 0).empty()) << "no chunk size";
}
} // namespace
