// The storage thread: queued chunks reach their partial file through the pool, passes
// end just past a megabyte, and stopping joins the thread and refuses later writes.
#include "streaming/storage/StorageThread.h"

#include "tests/streaming/storage/StorageThreadTestFile.h"
#include "tests/support/WaitFor.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Storage;
using namespace StorageTesting;

namespace
{
// Counts this process's threads whose name begins with the given text, by reading each one's comm
// entry in /proc. A thread that ends during the listing reads as an empty name and is not counted;
// if the directory cannot be opened the result is 0.
int ThreadsNamed(const std::string& name)
{
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    while (dirent* entry = tasks ? ::readdir(tasks) : nullptr)
    {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        count += text.rfind(name, 0) == 0 ? 1 : 0;
    }
    if (tasks)
    {
        ::closedir(tasks);
    }
    return count;
}

// Each test gets a freshly started storage thread, joined again at the end. Tests that start and
// stop it themselves, or need it absent, use plain TEST instead.
class StorageThreadTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(StartStorageThread()); }
    void TearDown() override { StopStorageThread(); }
};
} // namespace

TEST_F(StorageThreadTest, QueuedChunksAreWrittenAndReported)
{
    TestFile file(10 * 4096 + 100, 4096);
    ASSERT_NE(file.Partial(), nullptr);
    // Linux keeps only 15 characters of a thread's name, and this text is exactly that long.
    EXPECT_EQ(ThreadsNamed("Streaming Stora"), 1);
    Written written;
    StorageWriteQueue queue(1, file.Partial(), CountWrite);
    ASSERT_TRUE(queue.IsRegistered());
    // The size is ten whole chunks and 100 bytes, so index 10 is the short last chunk and eleven
    // writes are expected.
    for (u64 i = 0; i <= 10; ++i)
    {
        ASSERT_TRUE(queue.Queue(file.Chunk(i, &written)));
    }
    ASSERT_TRUE(TestSupport::WaitFor([&] { return written.ok.load() == 11; }));
    EXPECT_EQ(written.failed.load(), 0);
    EXPECT_TRUE(file.Holds(0, 10 * 4096 + 100));
    EXPECT_EQ(GetChunkBufferPool().GetStatistics().inUse, 0u) << "every slot comes back";
}

TEST_F(StorageThreadTest, APassWritesWholeEntriesUntilJustPastAMegabyte)
{
    TestFile file(70 * 16384, 16384);
    ASSERT_NE(file.Partial(), nullptr);
    StorageWriteQueue queue(2, file.Partial(), CountWrite);
    Written written;
    // Held, the mutex keeps the thread out while this thread makes one pass itself.
    std::lock_guard<std::recursive_mutex> lock(StorageMutex());
    for (u64 i = 0; i < 70; ++i)
    {
        ASSERT_TRUE(queue.Queue(file.Chunk(i, &written)));
    }
    // An entry is written whole, and the pass ends once its total is above the limit. 64 * 16384
    // is 1048576, exactly the limit, so a 65th entry still goes out and takes the total to
    // 1064960. Five of the 70 remain, which is why this call returns false and the next, which
    // empties the queue, returns true.
    EXPECT_FALSE(FlushQueuedWrites(queue, kStoragePassBytes));
    EXPECT_EQ(written.ok.load(), 65) << "64 entries make exactly the limit, which does not stop the pass";
    EXPECT_EQ(queue.Pending(), 5u);
    EXPECT_TRUE(FlushQueuedWrites(queue, kStoragePassBytes));
}

TEST_F(StorageThreadTest, AChunkWithoutAStoreOrAWritableFileIsReportedFailed)
{
    TestFile file(8192, 4096);
    ASSERT_NE(file.Partial(), nullptr);
    Written written;
    StorageWriteQueue nowhere(3, nullptr, CountWrite);
    StorageWriteQueue queue(4, file.Partial(), CountWrite);
    ChunkWrite misaligned = file.Chunk(0, &written);
    // Moves the write off the 4096-byte chunk grid. The queue still accepts it; the failure is
    // reported only when the storage thread tries to write it.
    misaligned.offset = 100;
    ASSERT_TRUE(nowhere.Queue(file.Chunk(0, &written)));
    ASSERT_TRUE(queue.Queue(misaligned));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return written.failed.load() == 2; }));
    EXPECT_FALSE(file.Partial()->IsRangeLocal(0, 1));
}

TEST_F(StorageThreadTest, AQueueThatGoesReportsItsWritesFailedAndFreesTheirSlots)
{
    TestFile file(8192, 4096);
    ASSERT_NE(file.Partial(), nullptr);
    Written written;
    {
        // Holding the mutex keeps the storage thread from writing either chunk. Locals are
        // destroyed in reverse order, so the queue goes while the lock is still held and both
        // writes are still pending.
        std::lock_guard<std::recursive_mutex> lock(StorageMutex());
        StorageWriteQueue queue(5, file.Partial(), CountWrite);
        ASSERT_TRUE(queue.Queue(file.Chunk(0, &written)));
        ASSERT_TRUE(queue.Queue(file.Chunk(1, &written)));
    }
    // No wait is needed: the queue's destructor has reported both writes by the time it returns.
    // For the same reason the tally is declared outside the block.
    EXPECT_EQ(written.failed.load(), 2);
    EXPECT_EQ(GetChunkBufferPool().GetStatistics().inUse, 0u);
}

TEST(StorageThread, StoppingJoinsTheThreadAndRefusesLaterWrites)
{
    TestFile file(8192, 4096);
    ASSERT_NE(file.Partial(), nullptr);
    ASSERT_TRUE(StartStorageThread());
    ASSERT_TRUE(StartStorageThread()) << "a second start is the same start";
    EXPECT_TRUE(IsStorageStarted());
    StorageWriteQueue queue(6, file.Partial(), CountWrite);
    // One stop ends the thread although it was started twice, so starts are not counted. The queue
    // lives on past the stop and has to refuse writes from then on.
    StopStorageThread();
    EXPECT_FALSE(IsStorageStarted());
    EXPECT_EQ(ThreadsNamed("Streaming Stora"), 0) << "joined, not left behind";
    Written written;
    ChunkWrite write = file.Chunk(0, &written);
    EXPECT_FALSE(queue.Queue(write));
    // The refused write was never taken over, so its slot is still this test's to free.
    GetChunkBufferPool().Release(write.ticket);
    StopStorageThread(); // stopping twice is harmless

    ASSERT_TRUE(StartStorageThread());
    // Uses id 6 again while the earlier queue with that id still exists; that one belonged to the
    // registry of the first start.
    StorageWriteQueue again(6, file.Partial(), CountWrite);
    EXPECT_TRUE(again.IsRegistered()) << "a new start has a new registry";
    StopStorageThread();
}

TEST_F(StorageThreadTest, APendingCounterThatFallsToZeroWakesTheThread)
{
    int counter = 0;
    EXPECT_TRUE(IsPendingCounterZero(counter));
    // A counter at zero refuses to go down and keeps its value, so an unmatched decrement cannot
    // push it below zero.
    EXPECT_FALSE(DecrementPendingCounter(counter)) << "nothing is pending";
    EXPECT_EQ(counter, 0);
    ASSERT_TRUE(IncrementPendingCounter(counter));
    ASSERT_TRUE(IncrementPendingCounter(counter));
    EXPECT_EQ(counter, 2);
    EXPECT_FALSE(IsPendingCounterZero(counter));
    ASSERT_TRUE(DecrementPendingCounter(counter));
    EXPECT_FALSE(IsPendingCounterZero(counter));
    const u64 before = StorageThreadWakeups();
    ASSERT_TRUE(DecrementPendingCounter(counter));
    EXPECT_TRUE(IsPendingCounterZero(counter));
    EXPECT_TRUE(TestSupport::WaitFor([&] { return StorageThreadWakeups() > before; })) << "the last one wakes the thread";

    struct Case
    {
        int value;
        bool up;
        bool down;
    };
    // The largest int cannot go up without overflowing but can still come down. A negative counter
    // is refused both ways, even -1, which one step up would bring to 0.
    const Case cases[] = {
        {std::numeric_limits<int>::max(), false, true},
        {-1, false, false},
        {std::numeric_limits<int>::min(), false, false},
    };
    for (const Case& c : cases)
    {
        int up = c.value;
        EXPECT_EQ(IncrementPendingCounter(up), c.up) << c.value;
        // The sum is formed only where the step is allowed, so the expected value itself does not
        // overflow for the largest int. A refused call has to leave the counter as it was.
        EXPECT_EQ(up, c.up ? c.value + 1 : c.value) << c.value;
        int down = c.value;
        EXPECT_EQ(DecrementPendingCounter(down), c.down) << c.value;
        EXPECT_EQ(down, c.down ? c.value - 1 : c.value) << c.value;
    }
}

TEST(StorageThread, PendingCountersCountWithoutTheThread)
{
    // Only meaningful with the storage thread stopped, so this test depends on the others having
    // stopped theirs.
    ASSERT_FALSE(IsStorageStarted());
    int counter = 0;
    ASSERT_TRUE(IncrementPendingCounter(counter));
    EXPECT_TRUE(DecrementPendingCounter(counter)) << "nothing to signal, nothing goes wrong";
    EXPECT_TRUE(IsPendingCounterZero(counter));
}
