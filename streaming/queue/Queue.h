#pragma once
// The request queue: the interface a caller of InitializeStreaming may implement, the
// built-in BasicQueue with its one worker thread "StreamingProcessThread", the current
// queue, and the fetch operations that make ranges local through it.

#include "streaming/queue/Request.h"

#include "core/file/FileStack.h"
#include "core/sync/Lock.h"
#include "core/thread/Thread.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace Halvorne::Streaming
{
class IQueue
{
public:
    virtual ~IQueue() = default;
    virtual void Enqueue(Request* request) = 0;
    virtual void NotifyLocal(Request* request) = 0;
    virtual void NotifyFailed(Request* request) = 0;
    [[nodiscard]] virtual bool Start(bool startPaused) = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void Drain() = 0;
};

// First in, first out, on one worker thread. The head's storage file is shown the
// requests right behind it for the same file, so one download may serve adjacent
// ranges of several of them; each still completes in queue order. A request whose
// processing fails stays at the head and is tried again after a short pause; its
// waiter gives up on it, and an asynchronous request, which has no waiter, is dropped
// after kMaxAsyncAttempts. A head that finds the chunk pool full waits for free slots:
// that is no failed attempt. Stop cancels every request still queued (and any given to
// the stopped queue), and those FetchRange waits for that left the queue with chunk
// writes still to come (AddWaitedRequest), so their waiters wake at once and answer
// false.
class BasicQueue final : public IQueue
{
public:
    static constexpr unsigned kWaitSliceMs = 100;
    static constexpr unsigned kRetryPauseMs = 100;
    static constexpr int kMaxAsyncAttempts = 5;
    // Requests behind the head that one pass may bring along: a pass fetches at most
    // the pool's longest run, and many small requests may share one chunk.
    static constexpr size_t kMaxFollowers = 256;

    BasicQueue();
    ~BasicQueue() override;
    BasicQueue(const BasicQueue&) = delete;
    BasicQueue& operator=(const BasicQueue&) = delete;

    void Enqueue(Request* request) override;
    void NotifyLocal(Request* /*request*/) override {}
    void NotifyFailed(Request* /*request*/) override {}
    [[nodiscard]] bool Start(bool startPaused) override;
    void Stop() override;
    void Pause() override;
    void Resume() override;
    void Drain() override;

    [[nodiscard]] size_t QueuedCount();
    [[nodiscard]] bool IsRunning();

private:
    struct Worker
    {
        std::deque<Request*> requests;
        std::atomic<bool> paused{false};
        std::atomic<bool> stopping{false};
        Lock::Event wake;
        Thread::ThreadRecord* thread = nullptr;
        std::recursive_mutex lock; // guards requests
    };

    struct ThreadStart
    {
        BasicQueue* queue;
        std::shared_ptr<Worker> worker;
    };

    static int WorkerLoop(void* argument);
    [[nodiscard]] bool WaitForWork(Worker& worker);
    [[nodiscard]] bool HasWork(Worker& worker);
    void ProcessNext(Worker& worker);
    // Under the worker mutex: the requests behind the head for file, up to the first
    // that is cancelled or of another file, each with a reference (ReleaseFollowers).
    static void CollectFollowers(Worker& worker, Storage::StorageFile* file);
    static void ReleaseFollowers();
    // The followers of the pass running on this thread.
    [[nodiscard]] static std::vector<Storage::StorageRequest*>& Followers();
    // Removes the head when it is request.
    static void RemoveHead(Worker& worker, Request* request);
    void PauseBeforeRetry(Worker& worker);

    std::recursive_mutex m_queueLock; // Start and Stop
    std::shared_ptr<Worker> m_worker;  // swapped under m_queueLock
};

// FetchRange's result word.
enum FetchStatus : int
{
    FETCH_LOCAL = 0,
    FETCH_INCOMPLETE = 1,
    FETCH_FAILED = 2,
    FETCH_NO_REQUEST = 3, // no request could be made for a streamed file
};

// The requests FetchRange waits for, with the queue each went to. A queue that stops
// cancels those of its own that are not done yet: a request that left it with chunk
// writes still to come (which a stopped storage side never makes) would otherwise keep
// its waiter for hours.
void AddWaitedRequest(IQueue* queue, Request* request);
void RemoveWaitedRequest(Request* request);
void CancelWaitedRequests(IQueue* queue);

// The queue that runs requests; null while streaming is not initialised.
[[nodiscard]] IQueue* GetCurrentQueue();
void SetCurrentQueue(IQueue* queue);
// Takes the current queue out (it becomes null) and returns it.
IQueue* TakeCurrentQueue();
// Builds the static BasicQueue once, makes it current and starts it unpaused; the
// result of Start.
[[nodiscard]] bool CreateBasicQueue();

// The wait of FetchRange: slices of 3,600,000 ms, at most four wake-ups; the streaming
// stop flag and the silence limit (TransportSettings.h), counted from the wait's start,
// are looked at every kFetchStopCheckMs.
constexpr unsigned kFetchWaitSliceMs = 3600000;
constexpr int kFetchWakeUps = 4;
constexpr unsigned kFetchStopCheckMs = 100;

// Makes the range local and waits. True only when it is local, or the file is not
// streamed (nothing to fetch); false when the fetch failed (FETCH_FAILED) or the wait
// gave up (FETCH_INCOMPLETE), also at once for the streaming stop flag or the silence
// limit. The status is written only by a wait.
[[nodiscard]] bool FetchRange(File::File* file, u64 offset, u64 size, FetchStatus* status, int priority);
// Starts making the range local. The callback (may be null) completes exactly once:
// at once on this thread when no request keeps it, else when the request ends, with
// success = the range became local.
[[nodiscard]] bool FetchRangeAsync(File::File* file, u64 offset, u64 size, CompletionCallback* callback, int priority);

void PauseStreamingQueue();
void ResumeStreamingQueue();
void DrainStreamingQueue();
} // namespace Halvorne::Streaming
