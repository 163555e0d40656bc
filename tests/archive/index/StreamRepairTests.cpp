// Locality of a stream's stored bytes and the repair mark, through streaming
// storage's hooks played by the test.
#include "archive/index/ArchiveHooks.h"
#include "archive/index/StreamRepair.h"
#include "archive/index/TableLoad.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

using namespace ArchiveTest;
using namespace System_Vorna;

namespace
{
// The two values are shared by RecordMark and RecordAsked: each hook writes the range it was
// handed, and the test reads it right after the call.
Halvorne::u64 g_offset = 0;
Halvorne::u64 g_length = 0;

// Stands in for a file of which only the first 1,000 bytes are local; a range ending exactly at
// 1,000 still counts as local.
int LocalBelow1000(Halvorne::File::File*, Halvorne::u64 position, Halvorne::u64 length)
{
    return position + length <= 1000 ? 1 : 0;
}

bool RecordMark(Halvorne::File::File*, Halvorne::u64 offset, Halvorne::u32 length, Halvorne::u32)
{
    g_offset = offset;
    g_length = length;
    return true;
}

TEST(StreamRepairTest, LocalityAndTheRepairRangeCountFromTheFile)
{
    TestSupport::TempDir dir;
    // The 512 bytes in front move the archive's header away from file offset 0, so a range counted
    // from the header instead of from the file would come out 512 too low.
    Bytes bytes(512, 0);
    Options o;
    o.version = 3;
    o.rawChunkSize = 4;
    const Bytes archive = BuildArchive({{"small", "abc"}, {"big", std::string(2000, 'b')}}, o).bytes;
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    const ArchiveHandle h = OpenBytes(dir, "r.vnq", bytes, 0x800);
    ASSERT_NE(h, 0u);
    ArchiveLock lock(h);
    ASSERT_TRUE(lock);
    IOStream stream;
    stream.archive = lock.Get();
    stream.entry = GetArchiveFileEntry(lock.Get(), 0);
    EXPECT_TRUE(IsStreamDataLocal(&stream, true)); // no streaming storage: local
    Hooks::SetRangeLocality(LocalBelow1000);
    EXPECT_TRUE(IsStreamDataLocal(&stream, true));
    // "big" starts at 723 and runs 2,000 bytes, past the limit of 1,000, while "small" lies at 720
    // to 723.
    stream.entry = GetArchiveFileEntry(lock.Get(), 1);
    EXPECT_FALSE(IsStreamDataLocal(&stream, true));
    Hooks::SetRangeLocality(nullptr);

    HSFILERecord record{&stream};
    EXPECT_FALSE(ReportRepair(&record)); // nothing to mark with
    Hooks::SetRangeRemoteMarker(RecordMark);
    EXPECT_TRUE(ReportRepair(&record));
    Hooks::SetRangeRemoteMarker(nullptr);
    // 512 bytes in front, 208 of header and the 3 bytes of "small" put "big" at 723.
    EXPECT_EQ(g_offset, 512u + 208u + 3u);
    // Chunks of 4 bytes make 500 digests of 16 bytes for 2,000 stored bytes, so the marked range
    // is 10,000 bytes long.
    EXPECT_EQ(g_length, 2000u + 500u * 16u);
    record.stream = nullptr;
    lock.Reset(0);
    EXPECT_TRUE(SFileCloseArchive(h));
}

int RecordAsked(Halvorne::File::File*, Halvorne::u64 position, Halvorne::u64 length)
{
    g_offset = position;
    g_length = length;
    return 1;
}

int g_chainAnswer = 0;
int ChainLocality(Halvorne::u64, const char*) { return g_chainAnswer; }

TEST(StreamRepairTest, StoredRangeIncludesTheChunkDigestsAndDeltaFilesAskForTheirChain)
{
    TestSupport::TempDir dir;
    Options o;
    o.version = 3;
    o.rawChunkSize = 64;
    const ArchiveHandle h = OpenBytes(dir, "d.vnq", BuildArchive({{"big", std::string(1000, 'b')}}, o).bytes, 0x800);
    ASSERT_NE(h, 0u);
    ArchiveLock lock(h);
    ASSERT_TRUE(lock);
    IOStream stream;
    stream.archive = lock.Get();
    stream.entry = GetArchiveFileEntry(lock.Get(), 0);
    Hooks::SetRangeLocality(RecordAsked);
    EXPECT_TRUE(IsStreamDataLocal(&stream, false));
    EXPECT_EQ(g_offset, stream.entry.filePosition);
    // A last short chunk has a digest too: 1,000 stored bytes give (1000 + 63) / 64 = 16 digests,
    // so 1,000 + 256 = 1,256 bytes are asked for.
    EXPECT_EQ(g_length, stream.entry.storedSize + (stream.entry.storedSize + 63) / 64 * 16);

    char name[] = "big";
    stream.name = name;
    // Changes only the stream's own entry, which is enough to send the next question to the chain
    // hook by name.
    stream.entry.patch = 1;
    Hooks::SetArchiveFileLocality(ChainLocality);
    g_chainAnswer = 0;
    EXPECT_FALSE(IsStreamDataLocal(&stream, false));
    g_chainAnswer = -1;
    // A negative answer counts as not local, the same as 0; a plain test for non-zero would get
    // this wrong.
    EXPECT_FALSE(IsStreamDataLocal(&stream, false));
    g_chainAnswer = 1;
    EXPECT_TRUE(IsStreamDataLocal(&stream, false));
    g_chainAnswer = 0;
    // The chain hook still answers 0 while RecordAsked answers 1, so a true result shows that the
    // range hook decided.
    EXPECT_TRUE(IsStreamDataLocal(&stream, true)); // the whole stored range alone
    Hooks::SetArchiveFileLocality(nullptr);
    Hooks::SetRangeLocality(nullptr);
    stream.name = nullptr;
    lock.Reset(0);
    EXPECT_TRUE(SFileCloseArchive(h));
}
} // namespace
