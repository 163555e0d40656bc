// Copy: blocks of at most 10 MiB, a new target renamed into place, an existing one
// written into, a source shorter than its recorded size, execute bits, and the error
// codes.
#include "core/file/FileApi.h"

#include "core/base/ErrorChain.h"
#include "tests/support/FileTesting.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

using namespace Halvorne;
using TestSupport::Exists;
using TestSupport::ModeOf;
using TestSupport::ReadFile;
using TestSupport::TempDir;
using TestSupport::WriteFile;

namespace
{
// The tests run File::Copy on real files in a temporary folder and judge it by bytes, modes,
// folder listings and the last error code. Some also push a layer onto the global file stack,
// which sees the requests of the copy and passes them down, altered or refused where a test wants
// that. Tests and layer share the three globals here. WatchedStack resets them when it is built,
// so a test sets its values after that and before the copy.
std::vector<u32> g_readCounts;
u64 g_extraSize = 0; // what the layer below claims beyond the real size
std::string g_failWritesTo; // writes into the file of this path fail

bool RecordRead(File::StackLayer** holder, File::StackRequest* request)
{
    // Noted before the request goes down, so this is the size asked for, even where fewer bytes
    // come back.
    g_readCounts.push_back(request->count);
    return File::DispatchRequest(&(*holder)->next, request);
}

bool ClaimMore(File::StackLayer** holder, File::StackRequest* request)
{
    const bool result = File::DispatchRequest(&(*holder)->next, request);
    // The layer below fills in the size, so it has to run first. A request that names a path keeps
    // the real size.
    if (result && !request->path && request->info)
    {
        request->info->size += g_extraSize;
    }
    return result;
}

bool FailWrite(File::StackLayer** holder, File::StackRequest* request)
{
    // Paths are compared as text, so the test must spell the path just as it passes it to Copy. An
    // empty string turns the failure off.
    if (!g_failWritesTo.empty() && request->file && g_failWritesTo == request->file->path)
    {
        // The request stops here, so none of its bytes reach the file, and the test expects this
        // code back from Copy.
        Debug::SetLastError(6);
        return false;
    }
    return File::DispatchRequest(&(*holder)->next, request);
}

const File::StackHandlerTable kWatch = []
{
    File::StackHandlerTable table{};
    // Operation constants are divided by 4 to get the handler's index.
    table.handlers[File::STACK_OP_READ_AT / 4] = RecordRead;
    table.handlers[File::STACK_OP_GET_FILE_INFO / 4] = ClaimMore;
    table.handlers[File::STACK_OP_WRITE_AT / 4] = FailWrite;
    return table;
}();

// A layer on the global stack that records reads and may claim a larger size.
class WatchedStack
{
public:
    // Values left by an earlier test are cleared before the layer can see a request.
    WatchedStack()
    {
        g_readCounts.clear();
        g_extraSize = 0;
        g_failWritesTo.clear();
        EXPECT_TRUE(File::PushLayer(File::GetFileStack(), &kWatch));
    }
    // Runs also when an ASSERT leaves the test early, so the layer does not stay on the global
    // stack for later tests.
    ~WatchedStack() { EXPECT_TRUE(File::PopLayer(File::GetFileStack(), &kWatch)); }
    // A copy would pop the same layer a second time.
    WatchedStack(const WatchedStack&) = delete;
    WatchedStack& operator=(const WatchedStack&) = delete;
};

// The set makes the order of the listing irrelevant. Hidden names count too, so a leftover working
// file of any name shows up; a folder that can't be opened gives an empty set.
std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(listing))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
            {
                names.insert(name);
            }
        }
        ::closedir(listing);
    }
    return names;
}

TEST(FileCopy, LargeFilesMoveInBlocksOfTenMebibytes)
{
    TempDir dir;
    std::string data(25 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        // The first term repeats every 256 bytes; the second changes every 64 KiB. The three
        // blocks therefore start with bytes 0, 160 and 64, and a swapped or repeated block is
        // noticed.
        data[i] = static_cast<char>(i * 131 + (i >> 16));
    }
    WriteFile(dir / "source", data);
    WatchedStack watched;
    EXPECT_TRUE(File::Copy((dir / "source").c_str(), (dir / "target").c_str(), false));
    // 25 MiB is 10 + 10 + 5, with no further read to look for the end.
    EXPECT_EQ(g_readCounts, (std::vector<u32>{10 * 1024 * 1024, 10 * 1024 * 1024, 5 * 1024 * 1024}));
    // Compared inside EXPECT_TRUE so that a failure does not print 25 MiB.
    EXPECT_TRUE(ReadFile(dir / "target") == data);
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"source", "target"}));
}

TEST(FileCopy, ATargetIsReplacedOnlyWhenAsked)
{
    TempDir dir;
    WriteFile(dir / "source", "new");
    WriteFile(dir / "target", "old");
    // Taken before the copy, so that only errors pushed by it are searched.
    const auto marker = Debug::ChainDepth();
    EXPECT_FALSE(File::Copy((dir / "source").c_str(), (dir / "target").c_str(), false));
    EXPECT_EQ(Debug::GetLastError(), 4);
    EXPECT_TRUE(TestSupport::PushedSince(marker, 4, ("Posix Open (17) - " + dir / "target").c_str()));
    EXPECT_EQ(ReadFile(dir / "target"), "old");
    EXPECT_TRUE(File::Copy((dir / "source").c_str(), (dir / "target").c_str(), true));
    EXPECT_EQ(ReadFile(dir / "target"), "new");
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"source", "target"}));

    // With nothing to write, the old content must still go and the file must stay.
    WriteFile(dir / "empty", "");
    EXPECT_TRUE(File::Copy((dir / "empty").c_str(), (dir / "target").c_str(), true));
    EXPECT_TRUE(Exists(dir / "target"));
    EXPECT_EQ(ReadFile(dir / "target"), "");
}

// Follows links. A failed stat marks the test as failed but does not end it.
struct stat StatOf(const std::string& path)
{
    struct stat data{};
    EXPECT_EQ(::stat(path.c_str(), &data), 0) << path;
    return data;
}

TEST(FileCopy, CopyingOverAFileWritesIntoIt)
{
    // The target stays the same file: its mode, and the names linked to it, see the copy.
    TempDir dir;
    WriteFile(dir / "source", "the new bytes, longer than before");
    ASSERT_EQ(::chmod((dir / "source").c_str(), 0755), 0);
    WriteFile(dir / "target", "old bytes");
    ASSERT_EQ(::chmod((dir / "target").c_str(), 0600), 0);
    ASSERT_EQ(::link((dir / "target").c_str(), (dir / "linked").c_str()), 0);
    // Read before the copy: a target replaced by a rename would show another inode afterwards.
    const ino_t inode = StatOf(dir / "target").st_ino;
    EXPECT_TRUE(File::Copy((dir / "source").c_str(), (dir / "target").c_str(), true));
    EXPECT_EQ(ReadFile(dir / "target"), "the new bytes, longer than before");
    EXPECT_EQ(ReadFile(dir / "linked"), "the new bytes, longer than before");
    EXPECT_EQ(StatOf(dir / "target").st_ino, inode);
    EXPECT_EQ(ModeOf(dir / "target"), 0600);
    // A shorter copy ends the file where the copy ends.
    WriteFile(dir / "short", "tiny");
    EXPECT_TRUE(File::Copy((dir / "short").c_str(), (dir / "target").c_str(), true));
    EXPECT_EQ(ReadFile(dir / "linked"), "tiny");
    // A file copied onto itself keeps its bytes.
    EXPECT_TRUE(File::Copy((dir / "linked").c_str(), (dir / "target").c_str(), true));
    // Both paths name one inode, so comparing path text would not reveal it, and emptying the
    // target first would destroy the source.
    EXPECT_EQ(ReadFile(dir / "target"), "tiny");
    // A missing target is made as without overwrite, with the source's execute bits.
    EXPECT_TRUE(File::Copy((dir / "source").c_str(), (dir / "fresh").c_str(), true));
    EXPECT_EQ(ModeOf(dir / "fresh"), 0755);
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"source", "target", "linked", "short", "fresh"}));
}

TEST(FileCopy, AFailureWhileTheTargetIsWrittenRemovesIt)
{
    TempDir dir;
    WriteFile(dir / "source", std::string(5000, 's'));
    WriteFile(dir / "target", "previous");
    WatchedStack watched;
    // The old content is already being overwritten when the write fails, so the target is removed,
    // not kept.
    g_failWritesTo = dir / "target";
    EXPECT_FALSE(File::Copy((dir / "source").c_str(), (dir / "target").c_str(), true));
    EXPECT_EQ(Debug::GetLastError(), 6);
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"source"})) << "never left half written";
}

TEST(FileCopy, AShortSourceFailsAndLeavesThePreviousTargetWhole)
{
    TempDir dir;
    WriteFile(dir / "source", std::string(5000, 's'));
    WriteFile(dir / "target", "previous");
    WatchedStack watched;
    // 5000 + 3000 is still below one block, so a single read asks for 8000 bytes and gets 5000.
    g_extraSize = 3000; // the source says it holds 8000 bytes
    EXPECT_FALSE(File::Copy((dir / "source").c_str(), (dir / "target").c_str(), true));
    EXPECT_EQ(Debug::GetLastError(), 7);
    EXPECT_EQ(g_readCounts.size(), 1u); // no further attempts after the short read
    // Holds only if the short read is noticed before the existing target is touched.
    EXPECT_EQ(ReadFile(dir / "target"), "previous");
    EXPECT_FALSE(File::Copy((dir / "source").c_str(), (dir / "fresh").c_str(), false));
    EXPECT_FALSE(Exists(dir / "fresh"));
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"source", "target"}));
}

TEST(FileCopy, TheCopyKeepsTheSourcesExecuteBits)
{
    TempDir dir;
    // Fixes the expected modes whatever the caller's umask: 0666 becomes 0644 and 0777 becomes
    // 0755.
    const mode_t mask = ::umask(022);
    struct Row
    {
        mode_t source;
        int target;
    };
    // Only execute permission carries over: 0600 gives 0644 and 0444 becomes writable, while 0700
    // gives 0755, with execute for group and others too.
    const Row rows[] = {{0644, 0644}, {0600, 0644}, {0755, 0755}, {0700, 0755}, {0444, 0644}};
    for (const Row& row : rows)
    {
        WriteFile(dir / "source", "x");
        ASSERT_EQ(::chmod((dir / "source").c_str(), row.source), 0);
        (void)::unlink((dir / "target").c_str());
        EXPECT_TRUE(File::Copy((dir / "source").c_str(), (dir / "target").c_str(), false));
        EXPECT_EQ(ModeOf(dir / "target"), row.target) << std::oct << row.source;
        (void)::unlink((dir / "source").c_str());
    }
    ::umask(mask);
}

TEST(FileCopy, Failures)
{
    TempDir dir;
    WriteFile(dir / "source", "x");
    EXPECT_FALSE(File::Copy((dir / "missing").c_str(), (dir / "target").c_str(), true));
    EXPECT_EQ(Debug::GetLastError(), 2);
    // A folder as source gives the same code as a missing one.
    EXPECT_FALSE(File::Copy(dir.Path().c_str(), (dir / "target").c_str(), true));
    EXPECT_EQ(Debug::GetLastError(), 2);
    // Copy does not create the target's missing parent folder.
    EXPECT_FALSE(File::Copy((dir / "source").c_str(), (dir / "none/target").c_str(), true));
    EXPECT_EQ(Debug::GetLastError(), 4);
    // A folder in the target's place is not replaced.
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    EXPECT_FALSE(File::Copy((dir / "source").c_str(), (dir / "folder").c_str(), true));
    EXPECT_EQ(Debug::GetLastError(), 4);
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"source", "folder"}));
    EXPECT_FALSE(File::Copy(nullptr, (dir / "target").c_str(), true));
    EXPECT_EQ(Debug::GetLastError(), 8);
}
} // namespace
