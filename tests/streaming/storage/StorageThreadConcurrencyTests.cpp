// Many threads queueing chunks for several files at once while the storage thread
// writes them: every chunk lands, every slot comes back.
#include "streaming/storage/StorageThread.h"

#include "tests/streaming/storage/StorageThreadTestFile.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Storage;
using namespace StorageTesting;

// Six threads share out 96 * 3 = 288 writes by stepping through one index, so no chunk is queued
// twice. The file is i % 3 and the chunk i / 3: index 7 is chunk 2 of file 1. As 6 is a multiple
// of 3, a thread stays with one file, and each queue is fed by two threads at once.
TEST(StorageThreadConcurrency, ChunksQueuedFromManyThreadsAllLand)
{
    constexpr int kFiles = 3;
    constexpr u64 kChunks = 96;
    constexpr u32 kChunk = 4096;
    ASSERT_TRUE(StartStorageThread());
    std::vector<std::unique_ptr<TestFile>> files;
    std::vector<std::unique_ptr<StorageWriteQueue>> queues;
    for (int f = 0; f < kFiles; ++f)
    {
        files.push_back(std::make_unique<TestFile>(kChunks * kChunk, kChunk));
        ASSERT_NE(files.back()->Partial(), nullptr);
        queues.push_back(std::make_unique<StorageWriteQueue>(f + 1, files.back()->Partial(), CountWrite));
    }
    Written written;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
    {
        threads.emplace_back([&, t] {
            for (u64 i = static_cast<u64>(t); i < kChunks * kFiles; i += 6)
            {
                const int f = static_cast<int>(i % kFiles);
                ChunkWrite write = files[f]->Chunk(i / kFiles, &written);
                while (write.ticket == 0) // the pool is full: wait for the writer
                {
                    std::this_thread::yield();
                    write = files[f]->Chunk(i / kFiles, &written);
                }
                // A refused write leaves its slot with the caller, which has to give it back or
                // the count of slots in use at the end would not be 0.
                if (!queues[f]->Queue(write))
                {
                    GetChunkBufferPool().Release(write.ticket);
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    // Joining the threads only shows that the chunks were queued. The files can be read back once
    // the storage thread has reported each write.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return written.ok.load() == static_cast<int>(kChunks * kFiles); }));
    EXPECT_EQ(written.failed.load(), 0);
    for (auto& file : files)
    {
        EXPECT_TRUE(file->Holds(0, kChunks * kChunk));
    }
    // The queues hold plain pointers to the partial files, so they go first, while the files are
    // still there.
    queues.clear();
    StopStorageThread();
    EXPECT_EQ(GetChunkBufferPool().GetStatistics().inUse, 0u);
}

namespace
{
// A layer whose writes wait at a gate, to hold the storage thread inside a disk write.
struct WriteGate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    // Counts writes that reach the gate, open or closed, and is not lowered when they pass; the
    // test sets it back to 0 before it relies on it.
    std::atomic<int> waiting{0};
};
WriteGate g_gate;

// Stands in front of the real stack. It counts the arrival before it blocks, so that the test can
// tell the storage thread is inside a write, and it lets go of the gate's mutex before passing the
// request on to the next layer.
bool GatedWriteAt(File::StackLayer** holder, File::StackRequest* request)
{
    g_gate.waiting.fetch_add(1);
    {
        std::unique_lock<std::mutex> lock(g_gate.mutex);
        g_gate.changed.wait(lock, [] { return g_gate.open; });
    }
    return File::DispatchRequest(&(*holder)->next, request);
}

File::StackHandlerTable GateTable()
{
    File::StackHandlerTable table{};
    table.handlers[File::STACK_OP_WRITE_AT / 4] = GatedWriteAt;
    return table;
}
const File::StackHandlerTable kGateTable = GateTable();

// The flag changes under the mutex, so a writer that has just found the gate closed cannot miss
// the wake-up between its check and its sleep.
void SetGate(bool open)
{
    {
        std::lock_guard<std::mutex> lock(g_gate.mutex);
        g_gate.open = open;
    }
    g_gate.changed.notify_all();
}
} // namespace

TEST(StorageThreadConcurrency, TheDiskWriteRunsWithoutTheStorageMutexAndKeepsTheQueueOrder)
{
    constexpr u32 kChunk = 4096;
    ASSERT_TRUE(StartStorageThread());
    TestSupport::TempDir dir;
    File::StackLayer* stack = nullptr;
    File::AcquireFileStack(&stack);
    File::StackLayer* gated = File::MakeLayer(&kGateTable);
    ASSERT_NE(gated, nullptr);
    // Puts the gate above the ordinary stack, so a write meets GatedWriteAt first and reaches the
    // disk from there.
    File::AssignLayer(&gated->next, stack);
    SetPartialOpenQuickRetries(true);
    // Opened while the gate still stands open, so writes made by opening the file would not block
    // this thread.
    std::unique_ptr<PartialFile> partial(OpenPartialFile(&gated, (dir / "Data.bin").c_str(), 4 * kChunk, 1, kChunk, nullptr));
    ASSERT_NE(partial, nullptr);
    GetChunkBufferPool().SetChunkSize(kChunk);
    Written written;
    {
        StorageWriteQueue queue(9, partial.get(), CountWrite);
        // The offset is left at its default, so both chunks made here aim at the same place in the
        // file and only their fill tells them apart.
        auto chunkOf = [&](char fill) {
            ChunkWrite write;
            write.request = &written;
            write.size = kChunk;
            write.ticket = GetChunkBufferPool().AllocateExact(1);
            std::memset(GetChunkBufferPool().BufferOf(write.ticket), fill, kChunk);
            return write;
        };
        // Closed before anything is queued, so the first write is sure to stop at the gate.
        SetGate(false);
        g_gate.waiting.store(0);
        ASSERT_TRUE(queue.Queue(chunkOf('a')));
        ASSERT_TRUE(TestSupport::WaitFor([] { return g_gate.waiting.load() > 0; }));
        // The thread sits in the disk write: the mutex is free for everyone else.
        const bool free = StorageMutex().try_lock();
        // The mutex is recursive and would let its own holder in again, but this thread does not
        // hold it here, so getting it shows that the storage thread has let go.
        EXPECT_TRUE(free);
        if (free)
        {
            StorageMutex().unlock();
        }
        ASSERT_TRUE(queue.Queue(chunkOf('b'))) << "queueing does not wait for the disk";
        EXPECT_EQ(queue.Pending(), 2u) << "the entry being written stays at the front";
        SetGate(true);
        ASSERT_TRUE(TestSupport::WaitFor([&] { return written.ok.load() == 2; }));
        EXPECT_TRUE(queue.IsIdle());
    }
    // Both writes cover the same chunk, so the file keeps only the last one: 'a' here would mean
    // that the queue order was lost.
    std::string bytes(kChunk, '\0');
    ASSERT_TRUE(partial->Read(bytes.data(), 0, kChunk));
    EXPECT_EQ(bytes, std::string(kChunk, 'b')) << "the later write of a chunk lands last";
    partial.reset();
    SetPartialOpenQuickRetries(false);
    (void)File::ReleaseLayer(gated);
    (void)File::ReleaseLayer(stack);
    StopStorageThread();
}

// The counter is a plain int shared by six threads, so its count holds only if the counter
// functions do the locking. Starting at 1 keeps it above zero through all 12,000 pairs of calls,
// whichever way the threads interleave, and leaves the fall to zero to the last decrement below.
TEST(StorageThreadConcurrency, PendingCountersChangedFromManyThreadsKeepTheirCount)
{
    ASSERT_TRUE(StartStorageThread());
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    int counter = 1; // held by the test until every thread is done
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
            {
                EXPECT_TRUE(IncrementPendingCounter(counter));
                EXPECT_FALSE(IsPendingCounterZero(counter));
                EXPECT_TRUE(DecrementPendingCounter(counter));
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_FALSE(IsPendingCounterZero(counter));
    // Read before the decrement; read after it, the number could already include the wake-up being
    // waited for.
    const u64 before = StorageThreadWakeups();
    EXPECT_TRUE(DecrementPendingCounter(counter));
    EXPECT_TRUE(IsPendingCounterZero(counter));
    EXPECT_TRUE(TestSupport::WaitFor([&] { return StorageThreadWakeups() > before; }));
    StopStorageThread();
}
