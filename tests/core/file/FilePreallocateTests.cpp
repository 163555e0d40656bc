// Disk-space reservation: zero blocks with progress and cancelling, shrinking, the
// fast method (root only) and the failures that must not read as success.
#include "core/file/FileApi.h"

#include "core/base/ErrorChain.h"
#include "tests/support/FileTesting.h"
#include "tests/support/LoopMount.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

using namespace Halvorne;
using TestSupport::Exists;
using TestSupport::LoopMount;
using TestSupport::PushedSince;
using TestSupport::TempDir;
using TestSupport::WriteFile;

namespace
{
// Running totals in the order Progress received them. The callback's user pointer is taken up by
// the stop limit, so the totals go to a global that SetUp clears.
std::vector<u64> g_progress;
// Byte count of each positioned write, in call order. The final file size alone would not show how
// the work was split into blocks.
std::vector<u32> g_writeCounts;

// With a null user the callback never asks to stop. Otherwise user points to a limit, and the call
// that reaches it returns false: with a limit of 2, the first call compares 1 < 2 and goes on, the
// second compares 2 < 2 and cancels.
bool Progress(u64 done, void* user)
{
    // Recorded before the comparison, so the call in progress counts towards the limit and its
    // total is kept even when it cancels.
    g_progress.push_back(done);
    return user == nullptr || g_progress.size() < *static_cast<std::size_t*>(user);
}

// Notes the size asked for on the way down, then dispatches on the layer beneath, so the write
// still reaches the disk and the size checks stay meaningful.
bool RecordWrite(File::StackLayer** holder, File::StackRequest* request)
{
    g_writeCounts.push_back(request->count);
    return File::DispatchRequest(&(*holder)->next, request);
}

// Fills the positioned-write slot alone; the null slots let other requests fall through to the
// layers below. Op codes are offsets in steps of 4, so dividing by 4 gives the slot index.
const File::StackHandlerTable kWatchWrites = []
{
    File::StackHandlerTable table{};
    table.handlers[File::STACK_OP_WRITE_AT / 4] = RecordWrite;
    return table;
}();

// Length as stat reports it, holes included. A failed stat gives the largest u64, which no
// expected size in these tests equals, so a missing file cannot pass for an empty one.
u64 SizeOf(const std::string& path)
{
    struct stat data;
    return ::stat(path.c_str(), &data) == 0 ? static_cast<u64>(data.st_size) : ~0ull;
}

class Preallocation : public ::testing::Test
{
protected:
    // The recorders are globals and outlive a test, so leftovers from an earlier one would break
    // the exact vector comparisons.
    void SetUp() override
    {
        g_progress.clear();
        g_writeCounts.clear();
    }
    TempDir m_dir;
};

// Runs one file through three calls: growing from empty, asking for the size it already has, and
// shrinking.
TEST_F(Preallocation, SlowWritesZeroBlocksAndReportsProgress)
{
    const std::string path = m_dir / "f";
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), 0x403, &file));
    File::PreallocateParams params;
    // The defaults are checked because later tests rely on them: a status still at 1 is how they
    // recognise a call that did not succeed.
    EXPECT_EQ(params.status, 1u);
    EXPECT_EQ(params.blockSize, 1'000'000u);
    // Two and a half default blocks, so the last write has to be a short one: 2,500,000 - 2 *
    // 1,000,000 = 500,000.
    params.size = 2'500'000;
    params.progress = Progress;
    // Pushed just around the call and taken off again, because the stack is global and the layer
    // would go on recording the writes of whatever runs next.
    ASSERT_TRUE(File::PushLayer(File::GetFileStack(), &kWatchWrites));
    EXPECT_TRUE(File::PreallocateSlow(file, &params));
    EXPECT_TRUE(File::PopLayer(File::GetFileStack(), &kWatchWrites));
    EXPECT_EQ(g_writeCounts, (std::vector<u32>{1'000'000, 1'000'000, 500'000}));
    // The callback gets the total so far, not the size of the block, and it is also called for the
    // short last block, where the total equals the size asked for.
    EXPECT_EQ(g_progress, (std::vector<u64>{1'000'000, 2'000'000, 2'500'000}));
    EXPECT_EQ(params.status, File::kPreallocateHasSize);
    EXPECT_EQ(SizeOf(path), 2'500'000u);
    // A hole would read back as zeros too, so it is the write counts above that show the zeros
    // were really written.
    EXPECT_EQ(TestSupport::ReadFile(path), std::string(2'500'000, '\0'));

    // Equal: nothing to do. Smaller: the file is cut.
    params.status = 1;
    // Emptied, and the status put back to 1, so that the two checks after the call can be met by
    // this call alone.
    g_progress.clear();
    EXPECT_TRUE(File::PreallocateSlow(file, &params));
    EXPECT_EQ(params.status, File::kPreallocateHasSize);
    EXPECT_TRUE(g_progress.empty());
    // The same params serve again with just the size changed; 10 is below the present 2,500,000,
    // so the file is cut instead of written.
    params.size = 10;
    EXPECT_TRUE(File::PreallocateSlow(file, &params));
    EXPECT_EQ(SizeOf(path), 10u);
    EXPECT_TRUE(File::Close(file));
}

// A tiny block size is raised, not obeyed. Taken literally, 10 bytes a block would mean 150,000
// writes for 1,500,000 bytes; the recorder sees two, of 1,000,000 and 500,000.
TEST_F(Preallocation, BlockSizesAreClamped)
{
    const std::string path = m_dir / "f";
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), 0x403, &file));
    File::PreallocateParams params;
    params.size = 1'500'000;
    params.blockSize = 10; // below the smallest block
    ASSERT_TRUE(File::PushLayer(File::GetFileStack(), &kWatchWrites));
    EXPECT_TRUE(File::PreallocateSlow(file, &params));
    EXPECT_TRUE(File::PopLayer(File::GetFileStack(), &kWatchWrites));
    EXPECT_EQ(g_writeCounts, (std::vector<u32>{1'000'000, 500'000}));
    EXPECT_TRUE(File::Close(file));
}

// Cancelling keeps what has been written: the file is neither cut back to its old length nor
// extended to the 5,000,000 asked for.
TEST_F(Preallocation, CancellingStopsAfterTheBlockInHand)
{
    const std::string path = m_dir / "f";
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), 0x403, &file));
    File::PreallocateParams params;
    params.size = 5'000'000;
    params.progress = Progress;
    // Passed by address through params.user, so it has to stay alive until the call returns. The
    // second progress call stops the work, after 2 * 1,000,000 bytes.
    std::size_t stopAt = 2;
    params.user = &stopAt;
    // The depth before the call limits the later search to entries pushed by this call, leaving
    // out older ones with the same code.
    const auto marker = Debug::ChainDepth();
    EXPECT_FALSE(File::PreallocateSlow(file, &params));
    EXPECT_EQ(params.status, File::kPreallocateCanceled);
    EXPECT_EQ(Debug::GetLastError(), 9);
    // An unknown size gives code 9 as well, so the text is what tells a cancelled run from that
    // failure.
    EXPECT_TRUE(PushedSince(marker, 9, ("PreallocateSlow - canceled - " + path).c_str()));
    EXPECT_EQ(SizeOf(path), 2'000'000u);
    EXPECT_TRUE(File::Close(file));
}

// Two failures on a ten-byte file. In both the result is false and the status keeps its initial 1,
// so a caller reading just the status is not misled either.
TEST_F(Preallocation, AnUnknownSizeOrAFailedSizeChangeIsAFailure)
{
    const std::string path = m_dir / "f";
    WriteFile(path, "0123456789");
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), 0x1001, &file));
    File::PreallocateParams params;
    // Smaller than the ten bytes present, so the call has to change the length and cannot finish
    // early because the size already fits.
    params.size = 4;
    // Opened for reading: the size cannot be changed.
    EXPECT_FALSE(File::PreallocateSlow(file, &params));
    EXPECT_EQ(params.status, 1u);
    EXPECT_EQ(SizeOf(path), 10u);
    // A descriptor that cannot be examined: the size is unknown.
    const int descriptor = file->descriptor;
    // The real descriptor was saved above: the File needs it back before Close, or it would stay
    // open.
    file->descriptor = -1;
    // Cleared together with the descriptor, so that file information kept from earlier cannot
    // supply the size and hide the bad descriptor.
    file->infoValid = 0;
    const auto marker = Debug::ChainDepth();
    EXPECT_FALSE(File::PreallocateSlow(file, &params));
    EXPECT_EQ(params.status, 1u);
    EXPECT_EQ(Debug::GetLastError(), 9);
    EXPECT_TRUE(PushedSince(marker, 9, "PreallocateSlow - filesize - "));
    // Restored before closing, so that Close works on the descriptor that was really opened.
    file->descriptor = descriptor;
    EXPECT_TRUE(File::Close(file));
    EXPECT_FALSE(File::PreallocateSlow(nullptr, &params));
}

// The path form opens the file itself, and a bit added to the open flags picks the method. Without
// such a bit the call fails.
TEST_F(Preallocation, ByPathOpensBeneathStreaming)
{
    const std::string path = m_dir / "f";
    File::PreallocateParams params;
    params.size = 1'200'000;
    EXPECT_TRUE(File::Preallocate(path.c_str(), 0x403 | File::OPEN_PREALLOCATE_SLOW, &params));
    EXPECT_EQ(SizeOf(path), 1'200'000u);
    // The directory "none" does not exist, so the open fails before there is a file to fill.
    EXPECT_FALSE(File::Preallocate((m_dir / "none/f").c_str(), 0x403 | File::OPEN_PREALLOCATE_SLOW, &params));
    // The file already has the 1,200,000 bytes asked for, so this false comes from the missing
    // method bit and not from the size.
    EXPECT_FALSE(File::Preallocate(path.c_str(), 0x403, &params)); // neither method asked for
}

// Checks that the fast method really takes disk blocks, and that a failed open names its own step
// in the error chain.
TEST_F(Preallocation, FastReservesBlocksAsRoot)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root";
    }
    const std::string path = m_dir / "f";
    File::PreallocateParams params;
    params.size = 3'000'000;
    EXPECT_TRUE(File::Preallocate(path.c_str(), 0x403 | File::OPEN_PREALLOCATE_FAST, &params));
    EXPECT_EQ(params.status, File::kPreallocateReserved);
    EXPECT_EQ(SizeOf(path), 3'000'000u);
    struct stat data;
    ASSERT_EQ(::stat(path.c_str(), &data), 0);
    // st_blocks counts units of 512 bytes: 3,000,000 / 512 is about 5859.4, so at least 5860 units
    // are needed. The file system rounds up to its own block size, hence a lower bound and not an
    // exact number.
    EXPECT_GE(static_cast<u64>(data.st_blocks) * 512, 3'000'000u); // not a sparse file

    // The failing open is reported.
    const auto marker = Debug::ChainDepth();
    const std::string bad = m_dir / "none/f";
    EXPECT_FALSE(File::PreallocateFast(bad.c_str(), 0x403, &params));
    EXPECT_EQ(Debug::GetLastError(), 4);
    EXPECT_TRUE(PushedSince(marker, 4, ("PreallocateFast/Posix - open - " + bad).c_str()));
}

// Units of 512 bytes actually allocated, which SizeOf cannot show: a sparse file may be long and
// own hardly any. A failed stat gives the largest u64.
u64 BlocksOf(const std::string& path)
{
    struct stat data;
    return ::stat(path.c_str(), &data) == 0 ? static_cast<u64>(data.st_blocks) : ~0ull;
}

// A reservation larger than the free space of a small file system of its own: refused
// with the disk-full error, and the file and the free space stay as they were.
TEST(PreallocationOnASmallDisk, AReservationTheDiskCannotHoldLeavesFileAndFreeSpaceAsFound)
{
    // A disk of its own lets free space be compared to the byte; on a shared one, other programs
    // would move the figure between two readings.
    LoopMount disk(32);
    if (!disk.Unavailable().empty())
    {
        GTEST_SKIP() << disk.Unavailable();
    }
    // Taken while the disk is still unused by the test. The requests below are built from it, so
    // they stay just out of reach whatever the file system keeps for itself.
    const u64 free = disk.FreeBytes();
    ASSERT_GT(free, 16u << 20);
    struct Case
    {
        const char* name;
        std::string content; // written first
        // Needed for the last case, where the length is already right but the blocks are not
        // there.
        u64 sparseLength;    // then the length set without writing, 0 for none
        u64 size;
    };
    // The third case starts with 1 MiB of its own, so it lacks free + 4 MiB - 1 MiB = free + 3
    // MiB, more than the disk has. The fourth asks for no more than its length, 64 MiB, but owns
    // blocks just for "head"; it depends on 64 MiB being more than the disk can hold.
    const Case cases[] = {
        {"a new file asking for 2 TiB", "", 0, 2ull << 40},
        {"a new file asking for just past the free space", "", 0, free + (1u << 20)},
        {"a file with data asking for more than the rest", std::string(1u << 20, 'd'), 0, free + (4u << 20)},
        {"a sparse file asking for its own length", "head", 64u << 20, 64u << 20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = disk / "f";
        WriteFile(path, c.content);
        // A length of 0 has to skip the truncate, which would otherwise cut away the content just
        // written, such as the 1 MiB of the third case.
        if (c.sparseLength != 0)
        {
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.sparseLength)), 0);
        }
        // The three readings are taken after the content and the length are in place, so they
        // describe the file as the reservation finds it.
        const u64 sizeBefore = SizeOf(path);
        const u64 blocksBefore = BlocksOf(path);
        const u64 freeBefore = disk.FreeBytes();
        File::File* file = nullptr;
        ASSERT_TRUE(File::Open(path.c_str(), 0x3, &file));
        File::PreallocateParams params;
        params.size = c.size;
        const auto marker = Debug::ChainDepth();
        EXPECT_FALSE(File::PreallocateFastOnHandle(file, &params));
        // System errors appear here as errno plus 100: ENOSPC is 28 on Linux, which gives 128 and
        // stays apart from small codes such as 4 and 9.
        EXPECT_EQ(Debug::GetLastError(), ENOSPC + 100);
        EXPECT_TRUE(PushedSince(marker, ENOSPC + 100, ("PreallocateFast/Posix - preallocate - " + path).c_str()));
        EXPECT_EQ(params.status, 1u);
        // Closed before measuring, so that blocks held just by the open file would not count as
        // lost space.
        EXPECT_TRUE(File::Close(file));
        EXPECT_EQ(SizeOf(path), sizeBefore);
        // A partly made reservation could leave the length alone and still own blocks, so the
        // length check above is not enough.
        EXPECT_EQ(BlocksOf(path), blocksBefore);
        EXPECT_EQ(disk.FreeBytes(), freeBefore);
        // Compares the leading part alone, because the sparse file continues with zeros after
        // "head".
        EXPECT_EQ(TestSupport::ReadFile(path).substr(0, c.content.size()), c.content);
        // The next case uses the same name and needs an empty disk, so a failed unlink ends the
        // test.
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    // What fits is still reserved, and really taken from the free space.
    const std::string path = disk / "fits";
    File::PreallocateParams params;
    params.size = free / 2;
    EXPECT_TRUE(File::Preallocate(path.c_str(), 0x403 | File::OPEN_PREALLOCATE_FAST, &params));
    EXPECT_EQ(params.status, File::kPreallocateReserved);
    EXPECT_EQ(SizeOf(path), free / 2);
    // An upper bound, since the file system may use some space for its own records besides the
    // file's blocks.
    EXPECT_LE(disk.FreeBytes(), free - free / 2);
}

// Provokes a failure in one late step, to check that the error chain names that step and not one
// of its neighbours.
TEST_F(Preallocation, FastReportsAFailedTruncateAsTheTruncateStep)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root";
    }
    const std::string path = m_dir / "f";
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), 0x403, &file));
    // An append-only file takes the reservation and the new size, but no truncate.
    int attributes = 0;
    // The present flags are read first, so that setting and later clearing the append-only bit
    // leaves the others as they were.
    const bool read = ::ioctl(file->descriptor, FS_IOC_GETFLAGS, &attributes) == 0;
    attributes |= FS_APPEND_FL;
    if (!read || ::ioctl(file->descriptor, FS_IOC_SETFLAGS, &attributes) != 0)
    {
        // GTEST_SKIP returns from the test, so the file has to be closed before it.
        EXPECT_TRUE(File::Close(file));
        GTEST_SKIP() << "the file system keeps no append-only flag";
    }
    File::PreallocateParams params;
    params.size = 200'000;
    const auto marker = Debug::ChainDepth();
    // The result is kept and checked later, because the append-only bit must come off first: Linux
    // refuses to unlink such a file, and the temporary directory could not be emptied.
    const bool reserved = File::PreallocateFastOnHandle(file, &params);
    attributes &= ~FS_APPEND_FL;
    EXPECT_EQ(::ioctl(file->descriptor, FS_IOC_SETFLAGS, &attributes), 0);
    EXPECT_FALSE(reserved);
    EXPECT_EQ(params.status, 1u);
    // EPERM is 1 on Linux, so the expected code is 101.
    EXPECT_EQ(Debug::GetLastError(), EPERM + 100);
    EXPECT_TRUE(PushedSince(marker, EPERM + 100, ("PreallocateFast/Posix - truncate - " + path).c_str(), 1));
    EXPECT_FALSE(PushedSince(marker, EPERM + 100, "PreallocateFast/Posix - setsize - ", 1));
    EXPECT_FALSE(PushedSince(marker, EPERM + 100, "PreallocateFast/Posix - preallocate - ", 1));
    EXPECT_TRUE(File::Close(file));
}

// The attempt runs in a child process, because giving up root cannot be undone and would affect
// the tests that follow.
TEST_F(Preallocation, FastAsAnotherUserFailsWithoutTouchingTheFile)
{
    const std::string path = m_dir / "f";
    // Open to everyone, so the other user could create the file here; its absence at the end then
    // cannot be put down to the directory's permissions.
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0777), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, as a failed expectation in its copy of the test
    // framework would not reach the parent. Leaving with _exit runs no destructors, so the
    // parent's temporary directory is not removed early.
    if (child == 0)
    {
        // A run that is not root already has the user it needs. Exit code 3 keeps a failed user
        // change apart from a failed check, which gives 1.
        if (::geteuid() == 0 && ::setuid(65534) != 0)
        {
            ::_exit(3);
        }
        File::PreallocateParams params;
        params.size = 1000;
        // Set to 0 so that finding 0 afterwards shows this refusal records no error of its own.
        Debug::SetLastError(0);
        const bool result = File::Preallocate(path.c_str(), 0x403 | File::OPEN_PREALLOCATE_FAST, &params);
        ::_exit(!result && Debug::GetLastError() == 0 && params.status == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells a normal exit from death by a signal, for which the exit code would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(Exists(path));
}
} // namespace
