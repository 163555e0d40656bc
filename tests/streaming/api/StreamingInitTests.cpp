// Starting and stopping streaming storage: working folders, the cache copy, failures
// that undo everything, and the threads that must be gone afterwards.
#include "streaming/api/Streaming.h"

#include "streaming/manifest/FileManifest.h"
#include "streaming/storage/ChunkBufferPool.h"

#include "archive/files/FileOpen.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/vorna/ChecksumLayer.h"
#include "core/file/FileStack.h"

#include "tests/archive/support/ArchiveTesting.h"

#include "tests/streaming/StorageStub.h"
#include "tests/streaming/StreamingTesting.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::RecordsSince;

namespace
{
// Threads of this process whose kernel name starts with the text.
int ThreadsNamed(const std::string& name)
{
    // Reads the names from /proc, which lists one folder per live thread, so a thread that has
    // ended is no longer counted. If the folder cannot be opened the count is 0.
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = tasks ? readdir(tasks) : nullptr)
    {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        // The kernel keeps 15 characters of a thread's name, so the wanted name is cut the same
        // way: StreamingProcessThread is compared as StreamingProces.
        if (std::getline(comm, text) && text.rfind(name.substr(0, 15), 0) == 0)
        {
            ++count;
        }
    }
    if (tasks)
    {
        closedir(tasks);
    }
    return count;
}

// An empty string stands for a folder that could not be read.
std::string CurrentDirectory()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// While pushed, the next reads of any file fail, as many as are left.
int g_failingReads = 0;

// A file stack layer that fails reads while the counter is above zero and passes the others to the
// next layer. Each failure uses up one count, so a second attempt at the same read can succeed.
bool FailingReadAt(Halvorne::File::StackLayer** holder, Halvorne::File::StackRequest* request)
{
    if (g_failingReads > 0)
    {
        --g_failingReads;
        return false;
    }
    return Halvorne::File::DispatchRequest(&(*holder)->next, request);
}

// The read slot alone is set and the rest stay null; the slot's index is the operation's code
// divided by 4.
const Halvorne::File::StackHandlerTable kFailingReads = [] {
    Halvorne::File::StackHandlerTable table{};
    table.handlers[Halvorne::File::STACK_OP_READ_AT / 4] = FailingReadAt;
    return table;
}();

// Whether a file of the archive reads whole when its first read from disk fails.
bool ReadsThroughOneFailure(ArchiveHandle archive, const char* name, const std::string& data)
{
    HSFILERecord* file = nullptr;
    if (SFileOpenFile(archive, name, 0, &file) != OPEN_ARCHIVE_FILE)
    {
        ADD_FAILURE() << "cannot open " << name;
        return false;
    }
    std::string buffer(data.size(), '\0');
    u32 read = 0;
    // Armed after the file is opened, so that reads done by opening do not use up the failure.
    g_failingReads = 1;
    EXPECT_TRUE(File::PushLayer(File::GetFileStack(), &kFailingReads));
    const bool ok = SFileReadFile(file, buffer.data(), static_cast<u32>(buffer.size()), &read);
    EXPECT_TRUE(File::PopLayer(File::GetFileStack(), &kFailingReads));
    // Without this check a read answered without touching the disk would pass as one that was
    // tried again.
    EXPECT_EQ(g_failingReads, 0) << "the read never reached the disk";
    g_failingReads = 0;
    (void)SFileCloseFile(file);
    // Success needs the result, the count and the bytes, so a short or zero-filled read does not
    // pass.
    return ok && read == data.size() && buffer == data;
}

// Runs the real start and stop code with the stub as storage side, and checks after every test
// that the process is still in the folder it started in.
class StreamingInit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The error chain belongs to the thread and outlasts a test; emptied here,
        // RecordsSince(-1) gives just what this test pushed.
        StreamingTesting::ClearErrors();
        Storage::SetStorageService(&m_service);
        m_cwd = CurrentDirectory();
    }
    void TearDown() override
    {
        // Shutdown comes first because it stops the service, which must still be installed; then
        // the pointer to this fixture's member is taken out before the member is destroyed. It
        // does nothing for tests that have shut down already.
        ShutdownStreaming();
        Storage::SetStorageService(nullptr);
        EXPECT_EQ(CurrentDirectory(), m_cwd) << "the working directory is never changed";
    }

    // Returns the full path, for tests that name the manifest absolutely; others ignore it and
    // pass the bare name.
    std::string Write(const std::string& name, const std::string& text) const
    {
        TestSupport::WriteFile(m_dir / name, text);
        return m_dir / name;
    }

    TestSupport::TempDir m_dir;
    StreamingTesting::StubStorageService m_service;
    std::string m_cwd;
};

TEST_F(StreamingInit, ANullManifestGivesAnEmptyOneAndShutdownStopsEverything)
{
    EXPECT_FALSE(IsStreamingInitialized());
    ASSERT_TRUE(InitializeStreaming(nullptr, m_dir.Path().c_str(), nullptr, nullptr));
    EXPECT_TRUE(IsStreamingInitialized());
    EXPECT_TRUE(System_Vorna::IsStreamingInitialized()) << "the archive's verification reports know it";
    EXPECT_TRUE(GetManifest().Files().empty());
    EXPECT_NE(GetCurrentQueue(), nullptr);
    EXPECT_EQ(m_service.starts, 1);
    EXPECT_EQ(ThreadsNamed("StreamingProcessThread"), 1);
    // While streaming runs the arguments are not looked at: the name is no manifest and there is
    // no folder, yet the call succeeds and starts no second service.
    EXPECT_TRUE(InitializeStreaming("ignored", nullptr, nullptr, nullptr)) << "already initialised";
    EXPECT_EQ(m_service.starts, 1);

    ShutdownStreaming();
    EXPECT_FALSE(IsStreamingInitialized());
    EXPECT_FALSE(System_Vorna::IsStreamingInitialized());
    EXPECT_EQ(GetCurrentQueue(), nullptr);
    EXPECT_EQ(m_service.stops, 1);
    // No wait is needed before counting, as shutdown returns after the thread is gone.
    EXPECT_EQ(ThreadsNamed("StreamingProcessThread"), 0);
    ShutdownStreaming(); // nothing when not initialised
    EXPECT_EQ(m_service.stops, 1);

    // And again: the same basic queue runs a new thread.
    ASSERT_TRUE(InitializeStreaming(nullptr, m_dir.Path().c_str(), nullptr, nullptr));
    EXPECT_EQ(ThreadsNamed("StreamingProcessThread"), 1);
}

TEST_F(StreamingInit, RelativeNamesResolveAgainstTheWorkingFolder)
{
    Write("manifest.txt", "file=pkg/Agent.vnq\nsize=1234\nfile=off.bin\nsize=5\ntag=x\n");
    ASSERT_TRUE(InitializeStreaming("manifest.txt", m_dir.Path().c_str(), nullptr, nullptr));
    EXPECT_EQ(GetManifestDigestText().size(), 32u);
    // rfind with position 0 can match at the start alone, so this tests for a prefix.
    EXPECT_EQ(GetStreamingStatisticsText().rfind("b,", 0), 0u);
    // Set to a value no item has, so that each answer below shows whether the call wrote it.
    u64 size = 99;
    EXPECT_TRUE(GetManifestFileSize((m_dir / "pkg/Agent.vnq").c_str(), &size));
    EXPECT_EQ(size, 1234u);
    EXPECT_FALSE(GetManifestFileSize((m_dir / "pkg/agent.vnq").c_str(), &size)) << "case counts";
    // A path that is not in the manifest sets the size to 0 and does not leave the old 1234
    // standing.
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(GetManifestFileSize(nullptr, &size));
    ShutdownStreaming();
    // The same path that was found above, so the lookup fails because streaming has stopped.
    EXPECT_FALSE(GetManifestFileSize((m_dir / "pkg/Agent.vnq").c_str(), &size));
}

TEST_F(StreamingInit, AnUnusableFolderFallsBackToTheManifestsFolder)
{
    const std::string manifest = Write("manifest.txt", "file=a.bin\nsize=10\n");
    ASSERT_TRUE(InitializeStreaming(manifest.c_str(), (m_dir / "missing").c_str(), nullptr, nullptr));
    // Comparing the whole list shows that the fallback pushes this one record and that the start
    // after it adds none.
    EXPECT_EQ(RecordsSince(-1),
              std::vector<std::string>{"1/3/InitializeStreaming - Working folder is not usable: " + (m_dir / "missing")});
    u64 size = 0;
    // Found under m_dir, the manifest's own folder, although the folder asked for does not exist.
    EXPECT_TRUE(GetManifestFileSize((m_dir / "a.bin").c_str(), &size));
    ShutdownStreaming();

    // A URL (in any letter case) has no folder: the current one is used.
    StreamingTesting::ClearErrors();
    // Keeps the retries of the download that is bound to fail from slowing the test.
    GetManifest().SetDownloadRetryDelay(1);
    EXPECT_FALSE(InitializeStreaming("HTTP://127.0.0.1:1/manifest.txt", (m_dir / "missing").c_str(), nullptr, nullptr));
    const std::vector<std::string> records = RecordsSince(-1);
    ASSERT_FALSE(records.empty());
    // The folder's record is first and the manifest's last; the download may push its own between
    // them, so just the ends are compared.
    EXPECT_EQ(records.front(), "1/3/InitializeStreaming - Working folder is not usable: " + (m_dir / "missing"));
    EXPECT_EQ(records.back(), "20/0/InitializeStreaming - Could not load manifest");
    EXPECT_FALSE(IsStreamingInitialized());

    // Neither usable: nothing starts.
    StreamingTesting::ClearErrors();
    EXPECT_FALSE(InitializeStreaming((m_dir / "nowhere/manifest.txt").c_str(), (m_dir / "missing").c_str(), nullptr, nullptr));
    EXPECT_EQ(RecordsSince(-1).back(), "1/0/InitializeStreaming - Failed to change working directory");
    // This is the count of the first, good start: both failed starts ended before the storage side
    // was started.
    EXPECT_EQ(m_service.starts, 1);
}

TEST_F(StreamingInit, TheCacheCopyIsWrittenAndReadWhenTheSourceFails)
{
    Write("manifest.txt", "version=2\nfile=a.bin\nsize=10\nname=a.bin\n");
    ASSERT_TRUE(InitializeStreaming("manifest.txt", m_dir.Path().c_str(), nullptr, "cache.txt"));
    EXPECT_FALSE(IsManifestFromCache());
    // The copy is written out anew from the parsed manifest and is not the source text: lines end
    // in CRLF, attributes are indented, and values the source left out appear as 0 or empty.
    EXPECT_EQ(TestSupport::ReadFile(m_dir / "cache.txt"),
              "version=2\r\nfile=a.bin\r\n\tname=a.bin\r\n\tsize=10\r\n\tfileversion=0\r\n\tflags=0\r\n\tpath=\r\n");
    ShutdownStreaming();

    // A negative size makes the manifest fail to load, so the good copy from the first start is
    // read. The size 10 below can come from that copy alone.
    Write("manifest.txt", "file=a.bin\nsize=-1\n");
    ASSERT_TRUE(InitializeStreaming("manifest.txt", m_dir.Path().c_str(), nullptr, "cache.txt"));
    EXPECT_TRUE(IsManifestFromCache());
    u64 size = 0;
    EXPECT_TRUE(GetManifestFileSize((m_dir / "a.bin").c_str(), &size));
    EXPECT_EQ(size, 10u);
    ShutdownStreaming();

    // Without a good copy the failure stands and undoes everything.
    StreamingTesting::ClearErrors();
    // Now source and copy both have a bad size, so no fallback is left.
    Write("cache.txt", "file=b.bin\nsize=-1\n");
    EXPECT_FALSE(InitializeStreaming("manifest.txt", m_dir.Path().c_str(), nullptr, "cache.txt"));
    EXPECT_EQ(RecordsSince(-1).back(), "20/0/InitializeStreaming - Could not load manifest");
    EXPECT_FALSE(IsStreamingInitialized());
    EXPECT_EQ(GetCurrentQueue(), nullptr);
}

TEST_F(StreamingInit, AStorageSideThatCannotStartFailsTheStart)
{
    // The stub's Start returns false, which stands for a storage side that could not come up.
    m_service.startResult = false;
    EXPECT_FALSE(InitializeStreaming(nullptr, m_dir.Path().c_str(), nullptr, nullptr));
    EXPECT_EQ(RecordsSince(-1), std::vector<std::string>{"20/0/InitializeStreaming - Could not start the storage thread"});
    EXPECT_FALSE(IsStreamingInitialized());
    EXPECT_EQ(GetCurrentQueue(), nullptr);
    // The queue was undone too: no processing thread is left behind by the failed start.
    EXPECT_EQ(ThreadsNamed("StreamingProcessThread"), 0);
}

TEST_F(StreamingInit, AGivenQueueIsUsedAsItIs)
{
    // The test owns the queue and starts it before handing it over.
    BasicQueue queue;
    ASSERT_TRUE(queue.Start(true));
    ASSERT_TRUE(InitializeStreaming(nullptr, m_dir.Path().c_str(), &queue, nullptr));
    EXPECT_EQ(GetCurrentQueue(), &queue);
    // Shut down here and not left to TearDown, which runs after the local queue has been
    // destroyed.
    ShutdownStreaming();
    EXPECT_FALSE(queue.IsRunning()) << "shutdown stops it";
}

// Streamed reads are not read again when they fail; archives read once streaming has
// stopped are, as they were before it started.
TEST_F(StreamingInit, ShutdownGivesTheArchiveLibraryItsReadFallbackBack)
{
    const std::string data(5000, 'd');
    const ArchiveHandle archive = ArchiveTest::OpenBytes(
        m_dir, "plain.vnq", ArchiveTest::BuildArchive({ArchiveTest::FileSpec{"data.bin", data}}, {}).bytes, 0);
    ASSERT_NE(archive, 0u);
    // The loop below switches the fallback itself; this and the next check fix the state before
    // streaming, in which one failed read is made good by a second.
    ASSERT_TRUE(SFileGetReadFallback());
    EXPECT_TRUE(ReadsThroughOneFailure(archive, "data.bin", data)) << "read again before streaming";
    // Both earlier settings are tried, so that shutdown must restore the value it found and cannot
    // simply switch the fallback on. The last round leaves it on for later tests.
    for (const bool before : {true, false, true})
    {
        SCOPED_TRACE(before ? "fallback on before" : "fallback off before");
        SFileSetReadFallback(before);
        ASSERT_TRUE(InitializeStreaming(nullptr, m_dir.Path().c_str(), nullptr, nullptr));
        EXPECT_FALSE(SFileGetReadFallback());
        // One armed failure is enough to fail the whole read, as nothing tries again.
        EXPECT_FALSE(ReadsThroughOneFailure(archive, "data.bin", data)) << "read again while streaming";
        ShutdownStreaming();
        EXPECT_EQ(SFileGetReadFallback(), before);
        // With the fallback on, the first attempt uses up the failure and the second delivers the
        // data; with it off the read fails. The result therefore equals the setting itself.
        EXPECT_EQ(ReadsThroughOneFailure(archive, "data.bin", data), before);
    }
    EXPECT_TRUE(SFileCloseArchive(archive));
}

TEST_F(StreamingInit, SettingsKeepTheirValues)
{
    EXPECT_EQ(GetStreamingChunkSize(), kDefaultChunkSize);
    SetStreamingChunkSize(65536);
    EXPECT_EQ(GetStreamingChunkSize(), 65536);
    // Both setters and both getters are crossed, so a value set by one name must be read by the
    // other.
    EXPECT_EQ(GetStorageChunkSize(), 65536) << "one setting by two names";
    SetStorageChunkSize(8192);
    EXPECT_EQ(GetStreamingChunkSize(), 8192);
    EXPECT_EQ(Storage::GetChunkBufferPool().ConfiguredChunkSize(), 8192u) << "the pool follows";
    // These settings outlive the test, so the chunk size, the flush flag and the file limit are
    // each put back.
    SetStreamingChunkSize(kDefaultChunkSize);
    EXPECT_TRUE(GetFlushOnClose());
    SetFlushOnClose(false);
    EXPECT_FALSE(GetFlushOnClose());
    SetFlushOnClose(true);

    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_TRUE(RaiseOpenFileLimit());
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    // The target is 10240 open files, held down to the hard limit where that is lower, since a
    // process may raise its soft limit no further without privileges.
    EXPECT_EQ(after.rlim_cur, before.rlim_max < 10240 ? before.rlim_max : 10240);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}
} // namespace
