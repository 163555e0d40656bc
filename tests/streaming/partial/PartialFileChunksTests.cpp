// The chunk arithmetic of partial files: which ranges are local, how much of them, the
// missing runs a read must fetch, and chunks that arrive in parts.
#include "streaming/partial/PartialFile.h"

#include "tests/streaming/partial/PartialFileTestStack.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Storage;

namespace
{
// Chunks start at 0, 16384 and 32768. The tests write many offsets as plain numbers, and they are
// best read against these three.
constexpr u32 kChunk = 16384;
constexpr u64 kSize = 40000; // chunks 0 and 1 whole, chunk 2 of 7232 bytes

class PartialFileChunksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A setting outside the fixture, so TearDown has to put it back for the tests that follow.
        SetPartialOpenQuickRetries(true);
        m_partial = Reopen();
        ASSERT_NE(m_partial, nullptr);
    }
    void TearDown() override
    {
        // The file is closed first, so that progress it leaves behind is cleared too and cannot
        // reach the next test, which uses the same chunks.
        m_partial.reset();
        ClearSavedChunkProgress();
        SetPartialOpenQuickRetries(false);
    }

    std::unique_ptr<PartialFile> Reopen()
    {
        // The old file has to be closed before the same path is opened again; the assignment in
        // the caller would destroy it only after the new one was open.
        m_partial.reset();
        return std::unique_ptr<PartialFile>(
            OpenPartialFile(m_stack.Holder(), (m_dir / "Data.bin").c_str(), kSize, 1, kChunk, nullptr));
    }

    void SetChunk(u64 chunk)
    {
        const u64 offset = chunk * kChunk;
        // For chunk 2 the full end would be 49152, beyond 40000, so only 7232 bytes are written.
        const u32 count = static_cast<u32>(offset + kChunk > kSize ? kSize - offset : kChunk);
        const std::string bytes(count, 'x');
        ASSERT_TRUE(m_partial->Write(bytes.data(), offset, count));
    }

    TestSupport::TempDir m_dir;
    PartialTesting::HeldStack m_stack;
    // Declared last and so destroyed first, before the stack it was opened on and the folder it
    // lies in.
    std::unique_ptr<PartialFile> m_partial;
};
} // namespace

TEST_F(PartialFileChunksTest, AShortLastChunkIsCompletedByItsOwnLength)
{
    EXPECT_TRUE(m_partial->MarkRangeLocal(32768, 7232));
    EXPECT_TRUE(m_partial->IsRangeLocal(32768, 7232));
    // Giving up a single byte makes the whole chunk missing again, so it must be filled from the
    // start.
    ASSERT_TRUE(m_partial->MarkRangeRemote(32768, 1));
    EXPECT_FALSE(m_partial->MarkRangeLocal(32768, 7000));
    EXPECT_FALSE(m_partial->IsRangeLocal(32768, 1));
    // 39768 is 32768 + 7000, and 7000 + 232 makes the full 7232.
    EXPECT_TRUE(m_partial->MarkRangeLocal(39768, 232));
    EXPECT_TRUE(m_partial->IsRangeLocal(32768, 7232));
}

TEST_F(PartialFileChunksTest, RangesOutsideTheFileMarkNothing)
{
    EXPECT_FALSE(m_partial->MarkRangeLocal(0, 0));
    EXPECT_FALSE(m_partial->MarkRangeLocal(kSize, 10));
    EXPECT_FALSE(m_partial->MarkRangeLocal(kSize - 10, 11));
    // The end of this range wraps around to 94, so a check on the plain sum alone would take it
    // for a range inside the file.
    EXPECT_FALSE(m_partial->MarkRangeLocal(~0ull - 5, 100));
    EXPECT_EQ(m_partial->GetLocalAmount(), 0u);
}

TEST_F(PartialFileChunksTest, ARangeAcrossChunksRecordsItsHeadAndSetsWholeChunks)
{
    // The result is true although chunk 0 is still unfinished: the range supplies only 16384 -
    // 10000 = 6384 bytes of it.
    EXPECT_TRUE(m_partial->MarkRangeLocal(10000, 30000));
    EXPECT_FALSE(m_partial->IsChunkLocal(0)) << "6384 bytes of chunk 0 are only progress";
    EXPECT_TRUE(m_partial->IsChunkLocal(1));
    EXPECT_TRUE(m_partial->IsChunkLocal(2));
    EXPECT_FALSE(m_partial->MarkRangeLocal(0, 9999));
    // 9999 bytes, this one and the 6384 from before add up to 16384.
    EXPECT_TRUE(m_partial->MarkRangeLocal(9999, 1));
    EXPECT_TRUE(m_partial->IsChunkLocal(0));
    EXPECT_TRUE(m_partial->CheckComplete());
}

TEST_F(PartialFileChunksTest, ProgressOutlivesTheFileUntilItIsCleared)
{
    EXPECT_FALSE(m_partial->MarkRangeLocal(0, 8192));
    m_partial = Reopen();
    ASSERT_NE(m_partial, nullptr);
    EXPECT_TRUE(m_partial->MarkRangeLocal(8192, 8192)) << "the saved half counts";
    EXPECT_FALSE(m_partial->MarkRangeLocal(16384, 8192));
    m_partial = Reopen();
    ASSERT_NE(m_partial, nullptr);
    // Cleared with the file open again, so the half of chunk 1 must be forgotten even now; 24576
    // is where its second half starts.
    ClearSavedChunkProgress();
    EXPECT_FALSE(m_partial->MarkRangeLocal(24576, 8192)) << "cleared: the first half is forgotten";
}

TEST_F(PartialFileChunksTest, LocalAmountsCountChunksWhoseBitsAreSet)
{
    SetChunk(0);
    SetChunk(1);
    struct Case
    {
        u64 offset;
        u64 count;
        u64 amount;
    };
    // The range at 32000 ends at 34000 but is local only up to 32768, which gives 768. The one at
    // 33000 lies wholly in chunk 2, which was not written.
    const Case cases[] = {
        {0, 2 * kChunk, 2 * kChunk},
        {100, 50, 50},
        {16000, 1000, 1000},
        {32000, 2000, 768},
        {33000, 100, 0},
        {0, kSize, 2 * kChunk},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(m_partial->GetLocalAmountInRange(c.offset, c.count), c.amount) << c.offset << "+" << c.count;
    }
    EXPECT_EQ(m_partial->GetLocalAmount(), 2u * kChunk);
}

TEST_F(PartialFileChunksTest, EmptyRangesTestTheChunkTheDivisionGives)
{
    // The first chunk is 16384 / 16384 = 1 and the last is 16383 / 16384 = 0, so the range of
    // chunks is empty and nothing can fail.
    EXPECT_TRUE(m_partial->IsRangeLocal(kChunk, 0)) << "no chunk tested";
    EXPECT_FALSE(m_partial->IsRangeLocal(0, 0)) << "(0 - 1) / c is chunk 0";
    SetChunk(0);
    EXPECT_TRUE(m_partial->IsRangeLocal(0, 0));
}

TEST_F(PartialFileChunksTest, MissingRangesAreRunsOfClearChunksCutAtTheEnd)
{
    SetChunk(0);
    MissingRange out;
    // With nothing missing the call succeeds and reports a size of 0, so a caller must look at the
    // size too.
    EXPECT_TRUE(m_partial->FindMissingRange(0, kChunk, out));
    EXPECT_EQ(out.size, 0u);
    EXPECT_TRUE(m_partial->FindMissingRange(0, kSize, out));
    EXPECT_EQ(out.offset, kChunk);
    EXPECT_EQ(out.size, kSize - kChunk);
    EXPECT_EQ(out.chunkCount, 2u);
    SetChunk(2);
    EXPECT_FALSE(m_partial->FindMissingRange(0, kSize, out)) << "the run stops at a set chunk";
    EXPECT_EQ(out.offset, kChunk);
    EXPECT_EQ(out.size, kChunk);
}

TEST_F(PartialFileChunksTest, ClassifyingARangeSkipsLocalChunksAndMeasuresMissingOnes)
{
    SetChunk(0);
    StorageRange inside{100, 10, 0, false};
    // Skipping goes by whole chunks and passes the end of this 10-byte range, which leaves a
    // negative size.
    EXPECT_FALSE(m_partial->SkipLocalPrefix(inside));
    EXPECT_LT(inside.size, 0);

    StorageRange range{100, 30000, 0, false};
    ASSERT_TRUE(m_partial->SkipLocalPrefix(range));
    EXPECT_EQ(range.offset, static_cast<i64>(kChunk));
    // The range ends at 30100, so 13716 bytes remain after chunk 0.
    EXPECT_EQ(range.size, 30100 - static_cast<i64>(kChunk));
    ASSERT_TRUE(m_partial->GetMissingRun(range));
    EXPECT_EQ(range.size, static_cast<i64>(kChunk)) << "the run stops at the range's end";
    StorageRange toEnd{static_cast<i64>(kChunk), static_cast<i64>(kSize - kChunk), 0, false};
    ASSERT_TRUE(m_partial->GetMissingRun(toEnd));
    // 32768 reaches past the end of the file, where only 23616 bytes remain; FindMissingRange cuts
    // its run there, this call does not.
    EXPECT_EQ(toEnd.size, static_cast<i64>(2 * kChunk)) << "whole chunks, the short last one too";

    StorageRange align{20000, 100, 0, false};
    m_partial->AlignRangeToChunks(align);
    EXPECT_EQ(align.offset, static_cast<i64>(kChunk));
    EXPECT_EQ(align.size, static_cast<i64>(kChunk));
    EXPECT_EQ(align.chunkCount, 1u);
    // Chunk 2 is the short one, so aligning widens these 10 bytes to 7232 and not to a full chunk.
    StorageRange tail{33000, 10, 0, false};
    m_partial->AlignRangeToChunks(tail);
    EXPECT_EQ(tail.offset, 32768);
    EXPECT_EQ(tail.size, static_cast<i64>(kSize) - 32768);
}

TEST_F(PartialFileChunksTest, TheLocalAmountCountsTheShortLastChunkByItsOwnLength)
{
    SetChunk(2);
    EXPECT_EQ(m_partial->GetLocalAmount(), kSize - 2 * kChunk) << "7232 bytes, not a whole chunk";
    SetChunk(0);
    EXPECT_EQ(m_partial->GetLocalAmount(), kChunk + kSize - 2 * kChunk);
    SetChunk(1);
    // Three full chunks would be 49152; the sum is 40000 because the last one counts with its real
    // length.
    EXPECT_EQ(m_partial->GetLocalAmount(), kSize) << "never more than the file";
    EXPECT_EQ(m_partial->GetLocalAmountInRange(0, kSize), kSize);
}
