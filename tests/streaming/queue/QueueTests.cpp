// Requests through the basic queue against a small storage stub: FetchRange's results
// and statuses, asynchronous completions, pause, resume, stop, drain and bounded retries.
#include "streaming/queue/Queue.h"

#include "tests/streaming/StorageStub.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::CountingCallback;
using StreamingTesting::OpenFile;
using StreamingTesting::StubStorageFile;
using ProcessResult = Storage::StorageFile::ProcessResult;

namespace
{
// Each test runs against a fresh queue, one streamed file backed by a 1000-byte storage stub, and
// one plain file unknown to the storage service. A fetch goes through the current queue to the
// worker, which calls the stub; tests replace the stub's process hook to make it fail or to leave
// a write pending, then read back the ranges and thread names it noted. Waiting fetches are judged
// by their return value and status, asynchronous ones by their callback's count and last success.
// The fixture installs the service and the queue before a test and withdraws them after it.
class QueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Storage::SetStorageService(&m_service);
        ASSERT_NE(m_file.Get(), nullptr);
        ASSERT_NE(m_plain.Get(), nullptr);
        m_service.Stream(m_file.Get(), 1, m_storage);
        ASSERT_TRUE(m_queue.Start(false));
        SetCurrentQueue(&m_queue);
    }
    // The queue stops being current first, so no new fetch reaches it, then Stop ends the worker,
    // and the service goes last because the worker may use it until then. Tests that stopped the
    // queue themselves stop it a second time here.
    void TearDown() override
    {
        SetCurrentQueue(nullptr);
        m_queue.Stop();
        Storage::SetStorageService(nullptr);
    }

    TestSupport::TempDir m_dir;
    OpenFile m_file{m_dir / "streamed.bin"};
    OpenFile m_plain{m_dir / "plain.bin"};
    StubStorageFile* m_storage = new StubStorageFile(1000);
    StreamingTesting::StubStorageService m_service;
    BasicQueue m_queue;
};

// Differs from the statuses the tests expect, so a status that a fetch left alone can be told from
// one it set.
constexpr FetchStatus kUnwritten = static_cast<FetchStatus>(77);

TEST_F(QueueTest, AMissingRangeIsFetchedOnTheProcessThread)
{
    FetchStatus status = kUnwritten;
    EXPECT_TRUE(FetchRange(m_file.Get(), 100, 50, &status, 0));
    EXPECT_EQ(status, FETCH_LOCAL);
    EXPECT_TRUE(m_storage->IsRangeLocal(100, 50));
    EXPECT_EQ(m_storage->Processed(), (std::vector<std::pair<u64, u64>>{{100, 50}}));
    // One entry with the worker's name: the caller waited and did not run the fetch itself.
    EXPECT_EQ(m_storage->Threads(), std::vector<std::string>{"StreamingProcessThread"});

    // Now local: true at once, nothing processed, the status left as it was.
    status = kUnwritten;
    EXPECT_TRUE(FetchRange(m_file.Get(), 110, 10, &status, 0));
    EXPECT_EQ(status, kUnwritten);
    EXPECT_EQ(m_storage->Processed().size(), 1u);
}

TEST_F(QueueTest, AFileThatIsNotStreamedNeedsNothing)
{
    FetchStatus status = kUnwritten;
    EXPECT_TRUE(FetchRange(m_plain.Get(), 0, 10, &status, 0));
    // Here the status is written, unlike for a streamed range that is already local, where it is
    // left as it was.
    EXPECT_EQ(status, FETCH_LOCAL);
    EXPECT_TRUE(FetchRange(m_plain.Get(), 0, 10, nullptr, 0));
    EXPECT_TRUE(m_storage->Processed().empty());
}

// A hook that returns PROCESS_FAILED is tried again, so the waiter's own limit on wake-ups ends
// this fetch, and the status is FETCH_INCOMPLETE rather than FETCH_FAILED.
TEST_F(QueueTest, ARangeThatNeverArrivesIsNoSuccess)
{
    m_storage->process = [](StubStorageFile&, Request*) { return Storage::StorageFile::PROCESS_FAILED; };
    FetchStatus status = kUnwritten;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FetchRange(m_file.Get(), 0, 10, &status, 0));
    EXPECT_EQ(status, FETCH_INCOMPLETE);
    // The waiter gave up on its fourth wake-up; failed attempts are spaced by a pause.
    const size_t attempts = m_storage->Processed().size();
    EXPECT_GE(attempts, 4u);
    // Giving up races with the worker, which may have begun a fifth attempt before it sees the
    // cancellation.
    EXPECT_LE(attempts, 5u);
    // Four attempts have three pauses between them, hence the factor of 3.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3 * BasicQueue::kRetryPauseMs));
    // The worker drops the cancelled request.
    EXPECT_TRUE(TestSupport::WaitFor([this] { return m_queue.QueuedCount() == 0; }));
}

// The hook itself succeeds here and the failure comes later, through the pending part. That ends
// the fetch with FETCH_FAILED, where a failed attempt that is retried until the waiter gives up
// reports FETCH_INCOMPLETE.
TEST_F(QueueTest, AFailedWriteFailsTheFetch)
{
    // The range goes to a chunk write that fails on another thread.
    std::thread writer;
    std::atomic<bool> started{false};
    m_storage->process = [&writer, &started](StubStorageFile&, Request* request) {
        // Taken before the writer starts, so the request stays open until CompletePart, whose
        // argument true reports a failed write.
        request->AddPending();
        writer = std::thread([request] { request->CompletePart(true); });
        // Set after the thread handle is assigned: a test thread that reads true also sees the
        // finished handle and can join it.
        started.store(true);
        return Storage::StorageFile::PROCESS_DONE;
    };
    FetchStatus status = kUnwritten;
    EXPECT_FALSE(FetchRange(m_file.Get(), 0, 10, &status, 0));
    EXPECT_EQ(status, FETCH_FAILED);
    // The fetch can end before the queue's thread has stored the writer.
    while (!started.load())
    {
        std::this_thread::yield();
    }
    writer.join();
}

// The two calls refuse differently. The waiting one leaves the status untouched, while the
// asynchronous one returns false and still completes its callback, with failure, so a caller must
// not complete it again.
TEST_F(QueueTest, WithoutAQueueNothingIsFetched)
{
    SetCurrentQueue(nullptr);
    FetchStatus status = kUnwritten;
    EXPECT_FALSE(FetchRange(m_file.Get(), 0, 10, &status, 0));
    EXPECT_EQ(status, kUnwritten);
    CountingCallback callback;
    EXPECT_FALSE(FetchRangeAsync(m_file.Get(), 0, 10, &callback, 0));
    EXPECT_EQ(callback.completions, 1);
    EXPECT_FALSE(callback.lastSuccess);
}

// Takes the three ways a callback can end: at once for a local range, at once without success for
// a plain file, and later from the queue. The return value alone does not tell them apart, as it
// is true in all three.
TEST_F(QueueTest, AsynchronousFetchesCompleteExactlyOnce)
{
    m_storage->MarkLocal(0, 100);
    CountingCallback local;
    EXPECT_TRUE(FetchRangeAsync(m_file.Get(), 0, 100, &local, 0));
    EXPECT_EQ(local.completions, 1) << "before FetchRangeAsync returned";
    EXPECT_TRUE(local.lastSuccess);

    CountingCallback plain;
    EXPECT_TRUE(FetchRangeAsync(m_plain.Get(), 0, 100, &plain, 0));
    EXPECT_EQ(plain.completions, 1);
    EXPECT_FALSE(plain.lastSuccess) << "nothing was made local";

    CountingCallback pending;
    EXPECT_TRUE(FetchRangeAsync(m_file.Get(), 200, 100, &pending, 0));
    EXPECT_TRUE(TestSupport::WaitFor([&] { return pending.completions.load() == 1; }));
    EXPECT_TRUE(pending.lastSuccess);
    EXPECT_EQ(pending.holders, 0);
    // Leaves time for a wrong second completion to show before the count is read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pending.completions, 1);
}

TEST_F(QueueTest, AnAsynchronousRequestThatKeepsFailingEndsAfterBoundedAttempts)
{
    m_storage->process = [](StubStorageFile&, Request*) { return Storage::StorageFile::PROCESS_FAILED; };
    CountingCallback failing;
    EXPECT_TRUE(FetchRangeAsync(m_file.Get(), 0, 10, &failing, 0));
    EXPECT_TRUE(TestSupport::WaitFor([&] { return failing.completions.load() == 1; }));
    EXPECT_FALSE(failing.lastSuccess);
    // The limit is exact here, since no waiter can cancel the request early.
    EXPECT_EQ(m_storage->Processed().size(), static_cast<size_t>(BasicQueue::kMaxAsyncAttempts));
    // The queue goes on with the next request.
    m_storage->process = nullptr;
    EXPECT_TRUE(FetchRange(m_file.Get(), 20, 10, nullptr, 0));
}

TEST_F(QueueTest, APausedQueueHoldsRequestsUntilResumedAndRunsThemInOrder)
{
    PauseStreamingQueue();
    CountingCallback callbacks[3];
    // Neither ascending nor adjacent, so the order in which the stub sees them can come just from
    // the queue, not from sorting or joining by offset.
    const u64 offsets[3] = {500, 100, 300};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(FetchRangeAsync(m_file.Get(), offsets[i], 10, &callbacks[i], 0));
    }
    // Long enough for a worker that ignored the pause to have processed something.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(m_storage->Processed().empty()) << "paused";
    EXPECT_EQ(m_queue.QueuedCount(), 3u);
    ResumeStreamingQueue();
    EXPECT_TRUE(TestSupport::WaitFor([&] { return callbacks[2].completions.load() == 1; }));
    EXPECT_EQ(m_storage->Processed(), (std::vector<std::pair<u64, u64>>{{500, 10}, {100, 10}, {300, 10}}));
    for (CountingCallback& callback : callbacks)
    {
        EXPECT_TRUE(TestSupport::WaitFor([&] { return callback.completions.load() == 1; }));
        EXPECT_TRUE(callback.lastSuccess);
    }
}

// Draining works although the queue is paused, and the completions are checked without waiting
// because they have run by the time the call returns.
TEST_F(QueueTest, DrainRunsTheQueueOnTheCallingThread)
{
    PauseStreamingQueue();
    CountingCallback first;
    CountingCallback second;
    EXPECT_TRUE(FetchRangeAsync(m_file.Get(), 0, 10, &first, 0));
    EXPECT_TRUE(FetchRangeAsync(m_file.Get(), 10, 10, &second, 0));
    DrainStreamingQueue();
    EXPECT_EQ(m_queue.QueuedCount(), 0u);
    EXPECT_EQ(first.completions, 1);
    EXPECT_EQ(second.completions, 1);
    // Two entries, both with the caller's name: the stub was called once per request, though the
    // ranges 0-9 and 10-19 touch.
    EXPECT_EQ(m_storage->Threads(), (std::vector<std::string>(2, Thread::GetName())));
}

TEST_F(QueueTest, StopFreesQueuedRequestsAndALaterStartRunsANewThread)
{
    PauseStreamingQueue();
    CountingCallback queued;
    EXPECT_TRUE(FetchRangeAsync(m_file.Get(), 0, 10, &queued, 0));
    m_queue.Stop();
    EXPECT_FALSE(m_queue.IsRunning());
    // Read without waiting: Stop completes what is still queued, with failure, before it returns.
    EXPECT_EQ(queued.completions, 1);
    EXPECT_FALSE(queued.lastSuccess);
    EXPECT_TRUE(m_storage->Processed().empty());

    ASSERT_TRUE(m_queue.Start(false));
    EXPECT_TRUE(m_queue.IsRunning());
    // Nothing resumes the queue after the pause above, so this fetch also shows that a pause does
    // not outlast a stop and a new start.
    EXPECT_TRUE(FetchRange(m_file.Get(), 0, 10, nullptr, 0));
    EXPECT_EQ(m_storage->Processed().size(), 1u);
}

TEST_F(QueueTest, StopWakesEveryWaiterWhichThenAnswersFalse)
{
    PauseStreamingQueue();
    struct Waiter
    {
        // Stored last by the thread, so once it reads true the plain result and status beside it
        // are written.
        std::atomic<bool> done{false};
        bool result = true;
        FetchStatus status = kUnwritten;
    };
    // Shared with the threads: a waiter that never wakes must not outlive what it uses.
    auto waiters = std::make_shared<std::array<Waiter, 3>>();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < waiters->size(); ++i)
    {
        threads.emplace_back([waiters, i, file = m_file.Get()] {
            Waiter& waiter = (*waiters)[i];
            waiter.result = FetchRange(file, i * 100, 10, &waiter.status, 0);
            waiter.done.store(true);
        });
    }
    // All three must be queued before Stop; a later one would take the path of a fetch on a
    // stopped queue, which is checked separately below.
    ASSERT_TRUE(TestSupport::WaitFor([this] { return m_queue.QueuedCount() == 3; }));
    m_queue.Stop();
    const bool woken = TestSupport::WaitFor([&] {
        return std::all_of(waiters->begin(), waiters->end(), [](const Waiter& waiter) { return waiter.done.load(); });
    });
    EXPECT_TRUE(woken) << "a stopped queue leaves its waiters waiting";
    for (std::thread& thread : threads)
    {
        // Joining a waiter that never woke would hang the whole run, so such threads are detached
        // and the test ends as failed.
        if (woken)
        {
            thread.join();
        }
        else
        {
            thread.detach();
        }
    }
    if (!woken)
    {
        // The results must not be read while a detached thread may still write them.
        return;
    }
    for (const Waiter& waiter : *waiters)
    {
        EXPECT_FALSE(waiter.result);
        EXPECT_EQ(waiter.status, FETCH_INCOMPLETE);
    }
    EXPECT_TRUE(m_storage->Processed().empty());

    // Asked once it has stopped: no worker will come, so no wait either.
    FetchStatus status = kUnwritten;
    EXPECT_FALSE(FetchRange(m_file.Get(), 500, 10, &status, 0));
    EXPECT_EQ(status, FETCH_INCOMPLETE);
}

// The request is no longer in the queue when Stop comes, so completing the queued requests does
// not reach it; its waiter has to be woken on its own.
TEST_F(QueueTest, StopWakesAWaiterWhoseRequestLeftTheQueueWithItsWritesToCome)
{
    // Fetched and handed to a chunk write that is not made: the storage side stops
    // after the queue and drops what it has not written.
    std::atomic<Request*> unwritten{nullptr};
    m_storage->process = [&unwritten](StubStorageFile&, Request* request) {
        request->AddPending();
        unwritten.store(request);
        return Storage::StorageFile::PROCESS_DONE;
    };
    struct Waiter
    {
        std::atomic<bool> done{false};
        bool result = true;
        FetchStatus status = kUnwritten;
    };
    auto waiter = std::make_shared<Waiter>();
    std::thread thread([waiter, file = m_file.Get()] {
        waiter->result = FetchRange(file, 0, 10, &waiter->status, 0);
        waiter->done.store(true);
    });
    // Both conditions are needed: the hook has taken its share, and the queue has let go of the
    // request. The pointer alone is set while the hook is still running.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return unwritten.load() != nullptr && m_queue.QueuedCount() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(waiter->done.load()) << "the waiter waits for the write";
    m_queue.Stop();
    const bool woken = TestSupport::WaitFor([&] { return waiter->done.load(); }, std::chrono::seconds(10));
    EXPECT_TRUE(woken) << "a stopped queue leaves the waiter of a request it no longer holds waiting";
    if (!woken)
    {
        thread.detach();
        return;
    }
    thread.join();
    EXPECT_FALSE(waiter->result);
    EXPECT_EQ(waiter->status, FETCH_INCOMPLETE);
    unwritten.load()->CompletePart(false); // the write's share, which nothing else ends
}

TEST_F(QueueTest, AStorageFileWithoutBackingStoreIsAlwaysFetched)
{
    // Without a backing store the local marks do not count: the whole file is marked local on the
    // next line, and yet the fetch reaches the stub once.
    m_storage->backingStore = false;
    m_storage->MarkLocal(0, 1000);
    EXPECT_TRUE(FetchRange(m_file.Get(), 0, 10, nullptr, 0));
    EXPECT_EQ(m_storage->Processed().size(), 1u);
}
} // namespace
