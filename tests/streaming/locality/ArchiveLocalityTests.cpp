// The mapping of stored files to archive-file ranges (MD5s after the stored data, the
// MD5s of a range that starts inside a chunk), and the locality answers for archives
// that are not streamed: every byte is local.
#include "streaming/locality/ArchiveLocality.h"
#include "streaming/locality/LocalityHelper.h"

#include "archive/index/ArchiveHooks.h"

#include "tests/streaming/locality/StreamedArchive.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using namespace StreamingTesting;

namespace
{
// Checks the arithmetic that maps a stored file to archive-file ranges, then the locality answers
// for a real archive on disk. The first tests need no archive: they feed hand-made sizes and
// locations to the size, MD5 range and patch chain functions, with small step functions standing
// for the chain. The fixture tests write and open the sample archive without starting streaming,
// so queries report bytes as local and fetches have nothing to do. The last test installs a
// locality hook that calls chosen bytes missing, which shows exactly which MD5 entries a range
// depends on.
TEST(ArchiveLocalityTest, PhysicalSizeCountsOneMd5PerChunkOfStoredData)
{
    struct Case
    {
        u64 stored;
        u32 chunk;
        u64 expected;
    };
    // A started chunk counts as a whole one: 16385 bytes in chunks of 16384 make two, so 16385 + 2
    // * 16 = 16417. A chunk size of 0 means no MD5s, and the last case needs 64-bit arithmetic,
    // with 2^20 chunks.
    const Case cases[] = {
        {0, 16384, 0},          {1, 16384, 17},          {16384, 16384, 16400},
        {16385, 16384, 16417},  {40000, 16384, 40048},   {40000, 0, 40000},
        {1ull << 40, 1u << 20, (1ull << 40) + (1ull << 20) * 16},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(PhysicalSize(c.stored, c.chunk), c.expected) << c.stored << " / " << c.chunk;
    }
    EXPECT_EQ(PhysicalArchiveSize(40000, 0), 40000u) << "no archive: the value itself";
}

TEST(ArchiveLocalityTest, Md5RangeCoversEveryChunkTheRangeTouches)
{
    FileLocation location;
    location.headerPosition = 1000;
    location.entry.filePosition = 24;
    location.entry.storedSize = 40000; // chunks 0..2, the MD5 area at 1024 + 40000
    location.rawChunkSize = 16384;
    // The data starts at 1000 + 24 = 1024, the header position plus the file position, and the
    // MD5s follow its 40000 bytes.
    const u64 area = 1024 + 40000;
    struct Case
    {
        u64 offset;
        u64 amount;
        u64 md5Offset;
        u64 md5Amount;
        const char* what;
    };
    // The chunks come from the first and last byte, not from the length: 16000 + 1000 ends at byte
    // 16999, so chunks 0 and 1 are touched and two MD5s are needed, though the range is shorter
    // than a chunk. Offset 35000 lies in chunk 2, whose entry is at area + 2 * 16.
    const Case cases[] = {
        {0, 40000, area, 48, "the whole file"},
        {0, 16384, area, 16, "exactly chunk 0"},
        {100, 100, area, 16, "inside chunk 0"},
        {16000, 1000, area, 32, "across the first boundary, not starting on one"},
        {16383, 2, area, 32, "one byte on each side"},
        {35000, 5000, area + 32, 16, "inside the last chunk"},
        {16384, 1, area + 16, 16, "the first byte of chunk 1"},
        {0, 0, 0, 0, "nothing"},
    };
    for (const Case& c : cases)
    {
        const ArchiveRange range = Md5RangeOf(location, c.offset, c.amount);
        EXPECT_EQ(range.offset, c.md5Offset) << c.what;
        EXPECT_EQ(range.amount, c.md5Amount) << c.what;
    }
    const ArchiveRange span = StoredSpanOf(location);
    EXPECT_EQ(span.offset, 1024u);
    EXPECT_EQ(span.amount, 40048u) << "the data, then its MD5s";
    // Without raw chunks there is no MD5 area, so the range is empty and the span is the data
    // alone.
    location.rawChunkSize = 0;
    EXPECT_EQ(Md5RangeOf(location, 0, 40000).amount, 0u);
    EXPECT_EQ(StoredSpanOf(location).amount, 40000u);
}

// Two patches whose bases name each other: the step moves between them for ever.
int SwapBetweenTwoPatches(FileLocation* location, const char*)
{
    location->entry.filePosition = location->entry.filePosition == 100 ? 200 : 100;
    return DELTA_MOVED;
}

// Started at position 1, it moves on four times and reports the end of the chain at 5, which makes
// five files to visit.
int ChainOfFive(FileLocation* location, const char*)
{
    if (location->entry.filePosition == 5)
    {
        return DELTA_NONE;
    }
    ++location->entry.filePosition;
    return DELTA_MOVED;
}

int BrokenStep(FileLocation*, const char*) { return DELTA_ERROR; }

// The walk visits a file before it asks the step for the next one, and goes on only while the
// visitor answers 1. Running out of depth or a failing step gives -1, whatever the visitor said so
// far.
TEST(ArchiveLocalityTest, PatchChainWalksEndAtTheDepthLimitEvenOnACycle)
{
    FileLocation start;
    start.entry.filePosition = 100;
    start.entry.patch = 1;
    int visits = 0;
    auto count = [&](const FileLocation&) {
        ++visits;
        return 1;
    };
    EXPECT_EQ(WalkDeltaChain(start, "x", count, SwapBetweenTwoPatches), -1) << "a cycle of two patches";
    EXPECT_EQ(visits, kMaxDeltaChainDepth + 1) << "the top file and one base per patch passed";

    visits = 0;
    start.entry.filePosition = 1;
    EXPECT_EQ(WalkDeltaChain(start, "x", count, ChainOfFive), 1);
    EXPECT_EQ(visits, 5) << "every link visited once";
    visits = 0;
    EXPECT_EQ(WalkDeltaChain(start, "x", count, BrokenStep), -1);
    // The top file was already visited when the step failed.
    EXPECT_EQ(visits, 1);
    EXPECT_EQ(WalkDeltaChain(start, "x", [](const FileLocation&) { return 0; }, ChainOfFive), 0)
        << "a link that is not local ends the walk with its answer";
}

// Each test gets its own freshly written archive, opened in SetUp and closed in TearDown;
// streaming is not started.
class LocalArchive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_files = SampleArchiveFiles(9);
        const std::string path = m_dir / "local.vnq";
        ASSERT_TRUE(WriteSampleArchive(path, m_files));
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &m_archive));
    }
    void TearDown() override { EXPECT_TRUE(SFileCloseArchive(m_archive)); }

    TestSupport::TempDir m_dir;
    // The bytes the archive was written from, kept so that tests can take logical sizes from them.
    ArchiveFiles m_files;
    ArchiveHandle m_archive = 0;
};

TEST_F(LocalArchive, AnArchiveThatIsNotStreamedIsLocalThroughout)
{
    for (const auto& [name, data] : m_files)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(IsArchiveFileLocal(m_archive, name.c_str()), 1);
        EXPECT_EQ(IsArchiveFileLocalByName(name.c_str()), 1) << "streaming does not run";
        EXPECT_TRUE(IsLogicalRangeLocal(m_archive, name.c_str(), 0, data.size()));
        // For the empty file this asks for one byte at offset 0, past its end, and the answer is
        // still local.
        EXPECT_TRUE(IsLogicalRangeLocal(m_archive, name.c_str(), data.size() / 3, data.size() / 3 + 1));
        u64 local = 0;
        u64 total = 0;
        GetArchiveFileLocalAmount(m_archive, name.c_str(), &local, &total);
        EXPECT_EQ(local, total);
        local = total = 0;
        GetLogicalRangeLocalAmount(m_archive, name.c_str(), 0, data.size() + 50, &local, &total);
        EXPECT_EQ(local, total) << "a file that is not streamed counts every byte as local";
        FetchStatus status = FETCH_FAILED;
        EXPECT_TRUE(MakeLogicalRangeLocal(m_archive, name.c_str(), 0, data.size(), true, &status, nullptr, 0));
    }
    EXPECT_TRUE(IsArchiveComplete(m_archive));
    EXPECT_FALSE(IsArchiveComplete(0));
    // A name that is not found gives -1, apart from 0 for a file that is not local; the range
    // query below has only false for it.
    EXPECT_EQ(IsArchiveFileLocal(m_archive, "missing"), -1);
    EXPECT_FALSE(IsLogicalRangeLocal(m_archive, "missing", 0, 1)) << "a name that cannot be found fails";
}

// Fetches by block number and by open file treat a bad target differently: an unknown block
// succeeds as nothing to do, while an offset past the stored bytes of an open file fails.
TEST_F(LocalArchive, FetchesOfLocalBytesSucceedWithoutAQueue)
{
    EXPECT_TRUE(FetchArchiveBlockRange(m_archive, 0, 0, 100, true));
    EXPECT_TRUE(FetchArchiveBlockRange(m_archive, 100000, 0, 100, true)) << "no such block: nothing to fetch";
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFileEx(m_archive, "data\\plain.bin", nullptr, 0, &file, kAnyStoredSize), OPEN_ARCHIVE_FILE);
    EXPECT_TRUE(FetchOpenFileRange(file, 10, 1000, true, nullptr, nullptr, 0));
    EXPECT_FALSE(FetchOpenFileRange(file, 1u << 30, 10, true, nullptr, nullptr, 0)) << "past the stored bytes";
    EXPECT_FALSE(IsOpenFileDelta(file));
    EXPECT_TRUE(MakeOpenFileLocal(file, true, nullptr, nullptr, 0));
    EXPECT_TRUE(SFileCloseFile(file));
    EXPECT_FALSE(IsOpenFileDelta(nullptr));
    EXPECT_FALSE(IsValidPartialFile((m_dir / "local.vnq").c_str())) << "an archive has no partial-file trailer";
    EXPECT_FALSE(IsValidPartialFile((m_dir / "missing").c_str()));
    EXPECT_FALSE(IsValidPartialFile(nullptr));
}

TEST_F(LocalArchive, RangesOfStoredFilesAreCutAtTheirEnd)
{
    const std::string name = "data\\plain.bin";
    const u64 size = m_files[name].size();
    u64 local = 0;
    u64 total = 0;
    // The file has 50000 bytes, so a request for 1000 from 49990 is cut to 10.
    GetLogicalRangeLocalAmount(m_archive, name.c_str(), size - 10, 1000, &local, &total);
    EXPECT_EQ(total, 10u) << "cut at the end";
    local = total = 0;
    GetLogicalRangeLocalAmount(m_archive, name.c_str(), size, 1000, &local, &total);
    EXPECT_EQ(total, 1000u) << "past the end: answered as asked, without touching the archive";
    EXPECT_TRUE(IsLogicalRangeLocal(m_archive, name.c_str(), size, 1000));
    local = total = 0;
    // Unlike the logical query above, this one also counts MD5s: bytes 49990 to 49999 all lie in
    // chunk 6, so one entry of 16 bytes is added.
    GetArchiveFileRangeLocalAmount(m_archive, name.c_str(), size - 10, 1000, &local, &total);
    EXPECT_EQ(total, 10u + 16u) << "the last ten bytes and the MD5 of their chunk";
}

TEST_F(LocalArchive, AWholeFileCountsItsStoredSpan)
{
    // Compressed, its logical size is not what it occupies in the archive file.
    const std::string name = "data\\packed.txt";
    FileLocation location;
    ASSERT_TRUE(FindArchiveFileLocation(m_archive, name.c_str(), nullptr, 0, &location));
    // The test means something only if compression made the file smaller; otherwise the stored and
    // logical sizes could not be told apart.
    ASSERT_LT(location.entry.storedSize, location.entry.fileSize);
    u64 local = 0;
    u64 total = 0;
    // The whole logical range is asked for, and the answer is in stored bytes rather than the
    // 120000 logical ones.
    GetLogicalRangeLocalAmount(m_archive, name.c_str(), 0, m_files[name].size(), &local, &total);
    EXPECT_EQ(total, StoredSpanOf(location).amount) << "its data and MD5s";
    EXPECT_EQ(local, total);
}

// The bytes of the archive file a locality hook calls missing, for the test below.
ArchiveRange g_missing{};

// Answers 1 when the asked range and the missing one do not overlap, both taken without their end
// byte. With 16 bytes missing at 1000, a range of 100 bytes from 900 ends right before them and is
// local; 101 bytes from 900 is not.
int AllButTheMissingRange(File::File* /*file*/, u64 position, u64 length)
{
    return position + length <= g_missing.offset || position >= g_missing.offset + g_missing.amount ? 1 : 0;
}

TEST_F(LocalArchive, ARangeThatReachesTheEndOfTheStoredDataNeedsTheWholeMd5Area)
{
    // A file stored whole in seven raw chunks: its MD5 area holds seven entries.
    const std::string name = "data\\plain.bin";
    const u64 size = m_files[name].size();
    FileLocation location;
    ASSERT_TRUE(FindArchiveFileLocation(m_archive, name.c_str(), nullptr, 0, &location));
    // Stored whole, the file has the same offsets logically and in the archive, so the MD5 area
    // can be placed from its logical size.
    ASSERT_EQ(location.entry.storedSize, size);
    const u64 area = location.DataStart() + size;
    struct Case
    {
        const char* what;
        u64 offset;
        u64 amount;
        bool local; // with the MD5 of chunk 0 missing
    };
    // With 50000 bytes in chunks of 8192, the last chunk starts at 49152 and holds 848 bytes.
    // Reading all 848 reaches the end and so needs the MD5 of chunk 0 too, which is missing;
    // reading 10 of them needs only entry 6 and stays local.
    const Case cases[] = {
        {"the last ten bytes", size - 10, 10, false},
        {"the last chunk to the end", size / kArchiveChunk * kArchiveChunk, size % kArchiveChunk, false},
        {"from the middle, past the end", size / 2, size, false},
        {"the last chunk, short of the end", size / kArchiveChunk * kArchiveChunk, 10, true},
        {"inside chunk 0", 100, 100, false},
        {"inside chunk 1", kArchiveChunk + 100, 100, true},
    };
    g_missing = {area, 16};
    // The hook is global, so it is taken out again at the end. The checks in between are EXPECTs,
    // which do not leave the test early and skip that.
    System_Vorna::Hooks::SetRangeLocality(AllButTheMissingRange);
    for (const Case& c : cases)
    {
        EXPECT_EQ(IsLogicalRangeLocal(m_archive, name.c_str(), c.offset, c.amount), c.local) << c.what;
    }
    // The last MD5 entry missing: needed by the end and by the last chunk alone.
    g_missing = {area + (size / kArchiveChunk) * 16, 16};
    EXPECT_FALSE(IsLogicalRangeLocal(m_archive, name.c_str(), size - 10, 10));
    // The same ten bytes were local while entry 0 was missing; now entry 6, their own, is gone.
    EXPECT_FALSE(IsLogicalRangeLocal(m_archive, name.c_str(), size / kArchiveChunk * kArchiveChunk, 10));
    // Bytes 100 to 199 need only entry 0, which is present again.
    EXPECT_TRUE(IsLogicalRangeLocal(m_archive, name.c_str(), 100, 100));
    System_Vorna::Hooks::SetRangeLocality(nullptr);
}
} // namespace
