// A process that dies in the middle of changing an archive: a forked child modifies an
// archive and ends (_exit) at its Nth write to the archive file, for every N until the
// change completes; the parent reopens the archive each time and must find either all
// of the old contents or all of the new, never a broken archive.
#include "archive/creation/ArchiveCreate.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileRead.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/writing/FileCreate.h"
#include "tests/archive/support/ArchiveTesting.h"
#include "tests/support/FileTesting.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

namespace
{
using namespace System_Vorna;

// Exit statuses of the child. ModifyUntil's 10, 11 and 12 are distinct from both, so a step that
// fails by itself is never taken for an interruption.
constexpr int kInterrupted = 0;
constexpr int kCompleted = 1;

// The child's archive stream ends the process at its Nth write.
IOLayer g_original;
IOLayer g_counting;
// Counted down before it is tested: a value of 1 ends the process at the first write, 3 lets two
// writes through and ends at the third.
int g_writesLeft = 0;

bool CountingWrite(IOLayer*, IORequest* request)
{
    // The process ends before the request is passed on, so the Nth write never reaches the file.
    // _exit runs no destructors or exit handlers, so nothing gets a chance to tidy up, much as in
    // a crash.
    if (--g_writesLeft == 0)
    {
        ::_exit(kInterrupted);
    }
    return g_original.ops[IO_SLOT_WRITE](&g_original, request);
}

std::string Load(ArchiveHandle archive, const char* name)
{
    return ArchiveTest::LoadedText(archive, name);
}

bool Put(ArchiveHandle archive, const char* name, const std::string& data, Halvorne::u32 flags)
{
    HSFILERecord* file = nullptr;
    if (!SFileCreateFile(archive, name, static_cast<Halvorne::u32>(data.size()), flags, &file))
    {
        return false;
    }
    const bool ok = SFileWriteFile(file, data.data(), static_cast<Halvorne::u32>(data.size()));
    // The close stands first so that a failed write cannot short-circuit it and leave the file
    // open.
    return SFileCloseFile(file) && ok;
}

// Each content has its own letter and length, so old and new cannot be confused, and the sizes
// printed on a failure tell which one was found.
const std::string kOldA(3000, 'a');
const std::string kOldB(5000, 'b');
const std::string kNewA(7000, 'A');
const std::string kNewC(20000, 'c');

// Runs in the child, and its result becomes the exit status: 10 when the open failed, 11 when a
// change failed, 12 when the close failed.
int ModifyUntil(const std::string& path, int writes)
{
    ArchiveHandle archive = 0;
    if (!SFileOpenArchive(path.c_str(), 0, 0x10, &archive))
    {
        return 10;
    }
    {
        ArchiveLock lock(archive);
        IOStream* stream = lock->Stream();
        // The whole layer is copied first so that g_counting differs from it in the write slot
        // alone. Both copies are globals because the stream keeps pointing at g_counting after
        // this block ends.
        g_original = *stream->stack;
        g_counting = g_original;
        g_counting.ops[IO_SLOT_WRITE] = CountingWrite;
        g_writesLeft = writes;
        stream->stack = &g_counting;
    }
    // One replacement, one deletion and one addition, so a half-applied change shows up as a
    // mixture of the three names.
    if (!Put(archive, "a.txt", kNewA, 0x201) || SFileDeleteFile(archive, "b.txt", 0) != 1 ||
        !Put(archive, "c.txt", kNewC, 0x200))
    {
        return 11;
    }
    // The counting layer is still installed here, so writes made by the close are counted and can
    // be the one that ends the process.
    return SFileCloseArchive(archive) ? kCompleted : 12;
}

struct Seen
{
    std::string a, b, c;
};

// The archive is built once and its bytes are copied for each round, so every child starts from
// the same state and only the point of interruption differs.
void RunInterruptions(const ArchiveCreateParams& params)
{
    TestSupport::TempDir dir;
    const std::string original = dir / "original.vnq";
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(original.c_str(), 0, 0, &handle, &params));
    ASSERT_TRUE(Put(handle, "a.txt", kOldA, 0x200));
    ASSERT_TRUE(Put(handle, "b.txt", kOldB, 0));
    ASSERT_TRUE(SFileCloseArchive(handle));
    const std::string bytes = TestSupport::ReadFile(original);

    int interrupted = 0;
    // The limit only keeps a change that never completes from looping forever; the normal way out
    // is the return after the first completed round.
    for (int writes = 1; writes < 200; ++writes)
    {
        SCOPED_TRACE(writes);
        const std::string path = dir / ("run" + std::to_string(writes) + ".vnq");
        TestSupport::WriteFile(path, bytes);
        // The child must leave through _exit. If it returned from here, a second process would
        // carry on with the test run and destroy the objects it shares by copy with the parent.
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::_exit(ModifyUntil(path, writes));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const int outcome = WEXITSTATUS(status);
        ASSERT_TRUE(outcome == kInterrupted || outcome == kCompleted) << outcome;

        ArchiveHandle again = 0;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &again)) << "a broken archive";
        const Seen seen{Load(again, "a.txt"), Load(again, "b.txt"), Load(again, "c.txt")};
        EXPECT_TRUE(SFileCloseArchive(again));
        EXPECT_FALSE(TestSupport::Exists(path + ".writeCacheBackup"));
        // All three names must agree on one state: a new "a.txt" beside an old "b.txt" satisfies
        // neither condition.
        const bool old = seen.a == kOldA && seen.b == kOldB && seen.c == "<missing>";
        const bool updated = seen.a == kNewA && seen.b == "<missing>" && seen.c == kNewC;
        EXPECT_TRUE(old || updated) << seen.a.size() << " " << seen.b.size() << " " << seen.c.size();
        if (outcome == kCompleted)
        {
            EXPECT_TRUE(updated);
            // At least four rounds must have been cut short before this one; otherwise the test
            // would pass without having interrupted much.
            EXPECT_GT(interrupted, 3);
            return;
        }
        ++interrupted;
    }
    ADD_FAILURE() << "the change never completed";
}

TEST(InterruptedWriteBackTest, EveryInterruptionLeavesTheOldOrTheNewArchive)
{
    RunInterruptions(ArchiveCreateParams{});
}

TEST(InterruptedWriteBackTest, EveryInterruptionLeavesTheOldOrTheNewVersion3Archive)
{
    ArchiveCreateParams params;
    params.extendedFormat = 1;
    params.rawChunkSize = 4096;
    RunInterruptions(params);
}
} // namespace
