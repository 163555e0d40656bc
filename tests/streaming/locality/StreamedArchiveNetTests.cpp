// An archive written by the library's own writer, served by the content peer under a
// manifest and opened through the streaming layer while none of it is local: every
// file enumerates and reads back byte for byte, each read asks the peer only for the
// streaming chunks it touches, and the locality API tells, counts and makes files and
// ranges of files local.
#include "streaming/locality/ArchiveLocality.h"
#include "streaming/locality/LocalityHelper.h"

#include "streaming/api/StreamingQueries.h"

#include "archive/enumerate/Enumerator.h"
#include "archive/files/FileLookup.h"
#include "archive/handles/ArchiveTable.h"

#include "tests/streaming/locality/StreamedArchive.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using namespace StreamingTesting;

namespace
{
class StreamedArchiveNet : public StreamedArchiveTest
{
protected:
    void SetUp() override
    {
        ASSERT_GT(Peer().Port(), 0);
        ASSERT_TRUE(PublishArchive());
        ASSERT_TRUE(m_content.Start());
    }

    void OpenArchive() { ASSERT_TRUE(Open()); }

    FileLocation Locate(const std::string& name) const
    {
        FileLocation location;
        EXPECT_TRUE(FindArchiveFileLocation(m_archive, name.c_str(), nullptr, 0, &location)) << name;
        return location;
    }

    // Every request since `from` lies within the streaming chunks of the file's stored
    // span (its data and its MD5s).
    void ExpectOnlyChunksOf(const std::string& name, std::size_t from) const
    {
        SCOPED_TRACE(name);
        const ArchiveRange span = StoredSpanOf(Locate(name));
        ExpectRequestsWithin(Requests(), from, span.offset, span.offset + span.amount, m_bytes.size());
    }
};

TEST_F(StreamedArchiveNet, EveryFileEnumeratesAndReadsBackWhileTheArchiveStreams)
{
    EXPECT_FALSE(TestSupport::Exists(m_content.Local("Agent.vnq"))) << "nothing is local yet";
    OpenArchive();
    ASSERT_NE(m_archive, 0u);
    EXPECT_FALSE(IsArchiveComplete(m_archive));
    EXPECT_EQ(IsArchiveFileLocal(m_archive, "data\\noise.bin"), 0) << "opening read only the header and tables";

    Vorna::Enumerator* enumerator = nullptr;
    ASSERT_TRUE(SFileOpenArchiveEnumerator(m_archive, "", ENUMERATE_RECURSIVE | ENUMERATE_FILES, &enumerator));
    std::set<std::string> listed;
    char name[512];
    int result = 0;
    while ((result = SFileEnumerateNext(enumerator, name, sizeof name)) == ENUMERATE_FILE)
    {
        listed.insert(name);
    }
    EXPECT_EQ(result, ENUMERATE_END);
    EXPECT_TRUE(SFileCloseEnumerator(enumerator));
    for (const auto& [file, data] : m_files)
    {
        EXPECT_TRUE(listed.count(file)) << file << " is listed";
    }

    for (const auto& [file, data] : m_files)
    {
        SCOPED_TRACE(file);
        const std::size_t asked = Requests().size();
        EXPECT_EQ(LoadArchiveFile(m_archive, file), data);
        ExpectOnlyChunksOf(file, asked);
        // The storage thread writes what was fetched after the read has its bytes.
        const char* path = file.c_str();
        EXPECT_TRUE(TestSupport::WaitFor([&] { return IsArchiveFileLocal(m_archive, path) == 1; }));
        u64 local = 0;
        u64 total = 0;
        GetArchiveFileLocalAmount(m_archive, file.c_str(), &local, &total);
        EXPECT_EQ(local, total);
        EXPECT_EQ(total, StoredSpanOf(Locate(file)).amount);
    }

    // Read again: all of it from disk.
    const std::size_t asked = Requests().size();
    for (const auto& [file, data] : m_files)
    {
        EXPECT_EQ(LoadArchiveFile(m_archive, file), data) << file;
    }
    EXPECT_EQ(Requests().size(), asked);

    FetchStatus status = FETCH_FAILED;
    File::File* disk = Locate("tiny.txt").file;
    ASSERT_NE(disk, nullptr);
    ASSERT_TRUE(FetchRange(disk, 0, m_bytes.size(), &status, 0));
    EXPECT_TRUE(IsArchiveComplete(m_archive)) << "the partial file reports every chunk";
}

TEST_F(StreamedArchiveNet, LoadingAFileAsksOnceForEachPartThatHoldsMissingChunksOfItsStoredSpan)
{
    // The first read of a file brings the rest of its stored span (data and MD5s) with
    // it, so the reads that follow find it local; nothing past the span is asked for.
    // The reads of one file after another run in order through the archive: fetching
    // ahead would race the reads for the next file's parts, so the count would tell the
    // threads' timing rather than the read's own requests.
    const ReadAheadSwitch alone(false);
    constexpr u64 kChunk = 16384; // the streaming chunk
    OpenArchive();
    ASSERT_NE(m_archive, 0u);
    for (const auto& [file, data] : m_files)
    {
        SCOPED_TRACE(file);
        const FileLocation location = Locate(file);
        const ArchiveRange span = StoredSpanOf(location);
        std::set<u64> parts;
        for (u64 chunk = span.offset / kChunk; span.amount > 0 && chunk <= (span.offset + span.amount - 1) / kChunk;
             ++chunk)
        {
            if (GetFileLocalAmountInRange(location.file, chunk * kChunk, kChunk) == 0)
            {
                parts.insert(chunk * kChunk / kPartBytes);
            }
        }
        const std::size_t asked = Requests().size();
        EXPECT_EQ(LoadArchiveFile(m_archive, file), data);
        // A file in compressed sectors may read its MD5s (at the span's end) before its
        // sectors, which then come in a request of their own.
        const bool whole = file.size() > 4 && file.compare(file.size() - 4, 4, ".bin") == 0;
        EXPECT_GE(Requests().size() - asked, parts.size()) << "one request per part";
        EXPECT_LE(Requests().size() - asked, parts.size() + (whole ? 0 : 1)) << "one request per part";
        ExpectOnlyChunksOf(file, asked);
        const char* path = file.c_str();
        EXPECT_TRUE(TestSupport::WaitFor([&] { return IsArchiveFileLocal(m_archive, path) == 1; }));
    }
}

TEST_F(StreamedArchiveNet, FilesAreTestedCountedAndMadeLocal)
{
    OpenArchive();
    ASSERT_NE(m_archive, 0u);
    const std::string name = "data\\noise.bin";
    const FileLocation location = Locate(name);
    EXPECT_EQ(location.rawChunkSize, kArchiveChunk);
    EXPECT_EQ(StoredSpanOf(location).amount, PhysicalArchiveSize(location.entry.storedSize, m_archive));
    EXPECT_EQ(IsArchiveFileLocal(m_archive, name.c_str()), 0);
    EXPECT_EQ(IsArchiveFileLocalByName(name.c_str()), 0);
    EXPECT_EQ(IsArchiveFileLocal(m_archive, "no such file"), -1);
    EXPECT_EQ(IsArchiveFileLocalInArchive(name.c_str(), "an archive that is not open"), 1);
    EXPECT_TRUE(IsArchiveFileRangeLocal(m_archive, "no such file", 0, 10)) << "nothing to count";

    u64 local = 0;
    u64 total = 0;
    GetArchiveFileLocalAmount(m_archive, name.c_str(), &local, &total);
    EXPECT_LT(local, total);

    const std::size_t asked = Requests().size();
    FetchStatus status = FETCH_FAILED;
    ASSERT_TRUE(MakeArchiveFileLocalInArchive(name.c_str(), m_content.Local("Agent.vnq").c_str(), true, &status,
                                              nullptr, 0));
    EXPECT_EQ(status, FETCH_LOCAL);
    ExpectOnlyChunksOf(name, asked);
    EXPECT_EQ(IsArchiveFileLocal(m_archive, name.c_str()), 1);
    EXPECT_EQ(IsArchiveBlockLocal(m_archive, static_cast<u32>(-1)), 1) << "no such block: nothing missing";
    local = total = 0;
    GetArchiveFileLocalAmount(m_archive, name.c_str(), &local, &total);
    EXPECT_EQ(local, total);

    // Reading it now asks for nothing more.
    const std::size_t after = Requests().size();
    EXPECT_EQ(LoadArchiveFile(m_archive, name), m_files[name]);
    EXPECT_EQ(Requests().size(), after);

    // Marked remote, it is fetched again by the next read, with the right bytes.
    ASSERT_TRUE(MarkArchiveFileRemote(m_archive, name.c_str()));
    EXPECT_EQ(IsArchiveFileLocal(m_archive, name.c_str()), 0);
    EXPECT_EQ(LoadArchiveFile(m_archive, name), m_files[name]);
    EXPECT_GT(Requests().size(), after);
}

TEST_F(StreamedArchiveNet, AsynchronousMakeLocalCompletesOnceWhenTheBytesAreLocal)
{
    OpenArchive();
    ASSERT_NE(m_archive, 0u);
    const std::string whole = "data\\plain.bin";
    CountingCallback callback;
    callback.AddRef(); // the holder handed to the operation
    ASSERT_TRUE(MakeArchiveFileLocal(whole.c_str(), false, nullptr, &callback, 0));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return callback.completions.load() > 0; }));
    EXPECT_TRUE(callback.ok.load());
    EXPECT_EQ(IsArchiveFileLocal(m_archive, whole.c_str()), 1);

    CountingCallback missing;
    missing.AddRef();
    EXPECT_FALSE(MakeArchiveFileLocal("no such file", false, nullptr, &missing, 0));
    EXPECT_EQ(missing.completions.load(), 1) << "completed at once, as failed";
    EXPECT_FALSE(missing.ok.load());

    // A range in the middle of a compressed file whose sector table is not local: the
    // table comes first, then the sectors of the range.
    const std::string packed = "data\\packed.txt";
    EXPECT_FALSE(IsLogicalRangeLocal(m_archive, packed.c_str(), 50000, 3000));
    CountingCallback ranged;
    ranged.AddRef();
    const std::size_t asked = Requests().size();
    ASSERT_TRUE(MakeLogicalRangeLocal(m_archive, packed.c_str(), 50000, 3000, false, nullptr, &ranged, 0));
    ranged.Release();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return ranged.completions.load() > 0; }));
    EXPECT_EQ(ranged.completions.load(), 1);
    EXPECT_TRUE(ranged.ok.load());
    EXPECT_TRUE(IsLogicalRangeLocal(m_archive, packed.c_str(), 50000, 3000));
    ExpectOnlyChunksOf(packed, asked);
    u64 local = 0;
    u64 total = 0;
    GetLogicalRangeLocalAmount(m_archive, packed.c_str(), 50000, 3000, &local, &total);
    EXPECT_EQ(local, total);

    // Reading exactly that range through an open file needs nothing more.
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFileEx(m_archive, packed.c_str(), nullptr, 0, &file, kAnyStoredSize), OPEN_ARCHIVE_FILE);
    EXPECT_TRUE(IsOpenFileLogicalRangeLocal(file, 50000, 3000));
    ASSERT_TRUE(MakeOpenFileLogicalRangeLocal(file, 100000, 3000, true, nullptr, nullptr, 0));
    EXPECT_TRUE(IsOpenFileLogicalRangeLocal(file, 100000, 3000));
    EXPECT_TRUE(SFileCloseFile(file));
}
} // namespace
