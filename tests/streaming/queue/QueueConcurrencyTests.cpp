// The queue under many callers at once: waiting and asynchronous fetches from several
// threads, completions exactly once, statistics counted while read.
#include "streaming/queue/Queue.h"

#include "streaming/stats/DownloadStatistics.h"

#include "tests/streaming/StorageStub.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::CountingCallback;
using StreamingTesting::OpenFile;
using StreamingTesting::StubStorageFile;

namespace
{
// Runs a single BasicQueue worker against a stub storage file while other threads call into it.
// Fetches find the queue and the storage through the process-wide current queue and storage
// service, so each test installs both before its callers start and clears both at the end. The
// first test mixes waiting and callback fetches over separate ranges and lets extra threads finish
// half of the stub's work. The second stops the queue while a caller is still adding requests,
// then counts how often each callback ran.
TEST(QueueConcurrency, ManyCallersFetchThroughOneWorker)
{
    TestSupport::TempDir dir;
    OpenFile file(dir / "streamed.bin");
    ASSERT_NE(file.Get(), nullptr);
    StreamingTesting::StubStorageService service;
    StubStorageFile* storage = new StubStorageFile(64 * 1024);
    // Every other range goes through a chunk write finished on another thread.
    std::atomic<int> processed{0};
    std::vector<std::thread> writers;
    std::mutex writersLock;
    // The hook runs on the queue's worker and captures locals by reference; they are declared
    // before the queue, so they outlive it.
    storage->process = [&](StubStorageFile& self, Request* request) {
        if (processed.fetch_add(1) % 2 == 0)
        {
            self.MarkLocal(request->Offset(), request->Size());
            return Storage::StorageFile::PROCESS_DONE;
        }
        // The extra share is taken before the writer thread exists. Otherwise the request could
        // count as finished once the hook returns, before its bytes are marked local.
        request->AddPending();
        std::lock_guard guard(writersLock);
        writers.emplace_back([&self, request] {
            self.MarkLocal(request->Offset(), request->Size());
            request->CompletePart(false);
        });
        return Storage::StorageFile::PROCESS_DONE;
    };
    service.Stream(file.Get(), 1, storage);
    Storage::SetStorageService(&service);
    BasicQueue queue;
    ASSERT_TRUE(queue.Start(false));
    SetCurrentQueue(&queue);

    constexpr int kThreads = 8;
    constexpr int kRanges = 16;
    // One slot per range, though just the odd ranges use theirs. The vector must not grow
    // afterwards, because the queue holds pointers into it.
    std::vector<CountingCallback> callbacks(kThreads * kRanges);
    std::atomic<int> fetched{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
    {
        callers.emplace_back([&, t] {
            for (int r = 0; r < kRanges; ++r)
            {
                // Gives each range its own 256 bytes: t = 2, r = 3 is range 35 at offset 8960. The
                // last range, 127, ends at 32768, well inside the 64 KiB file.
                const u64 offset = static_cast<u64>(t * kRanges + r) * 256;
                if (r % 2 == 0)
                {
                    fetched += FetchRange(file.Get(), offset, 256, nullptr, 0) ? 1 : 0;
                }
                else
                {
                    EXPECT_TRUE(FetchRangeAsync(file.Get(), offset, 256, &callbacks[t * kRanges + r], 0));
                }
                GetDownloadStatistics().AddReceivedBytes(256);
                (void)GetDownloadStatistics().GetRate();
            }
        });
    }
    for (std::thread& caller : callers)
    {
        caller.join();
    }
    EXPECT_EQ(fetched, kThreads * kRanges / 2);
    for (int i = 0; i < kThreads * kRanges; ++i)
    {
        if (i % 2 == 1)
        {
            // Joining the callers does not end their asynchronous requests, so wait here, before
            // Stop, which would fail those still queued.
            EXPECT_TRUE(TestSupport::WaitFor([&] { return callbacks[i].completions.load() == 1; })) << i;
            EXPECT_TRUE(callbacks[i].lastSuccess) << i;
        }
    }
    SetCurrentQueue(nullptr);
    queue.Stop();
    {
        // Joined after Stop, when the worker can no longer add writers to the vector.
        std::lock_guard guard(writersLock);
        for (std::thread& writer : writers)
        {
            writer.join();
        }
    }
    for (const CountingCallback& callback : callbacks)
    {
        // Looks again once all threads have ended, to catch a late second completion; the slots of
        // waiting fetches stay at 0.
        EXPECT_LE(callback.completions.load(), 1);
    }
    Storage::SetStorageService(nullptr);
}

TEST(QueueConcurrency, StopWhileCallersEnqueueLeavesNoRequestBehind)
{
    TestSupport::TempDir dir;
    OpenFile file(dir / "streamed.bin");
    StreamingTesting::StubStorageService service;
    StubStorageFile* storage = new StubStorageFile(1 << 20);
    service.Stream(file.Get(), 1, storage);
    Storage::SetStorageService(&service);
    BasicQueue queue;
    ASSERT_TRUE(queue.Start(false));
    SetCurrentQueue(&queue);
    std::vector<CountingCallback> callbacks(200);
    std::thread caller([&] {
        for (size_t i = 0; i < callbacks.size(); ++i)
        {
            (void)FetchRangeAsync(file.Get(), i * 16, 16, &callbacks[i], 0);
        }
    });
    // Lets Stop land somewhere among the 200 calls. The checks hold wherever it lands, so the
    // timing decides just which path a request takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    queue.Stop();
    caller.join();
    queue.Stop(); // requests queued after the first stop
    for (size_t i = 0; i < callbacks.size(); ++i)
    {
        // Success is not checked, since it depends on whether the worker reached the request
        // before the stop.
        EXPECT_EQ(callbacks[i].completions.load(), 1) << i;
    }
    SetCurrentQueue(nullptr);
    Storage::SetStorageService(nullptr);
}
} // namespace
