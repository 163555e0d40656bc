#pragma once
// A worker pool of the job scheduler: pending jobs start, at most concurrency at a
// time, on a core thread pool of that many threads; finished jobs wait in a queue
// until the controller collects them. A job is held (a reference) from the moment it
// is queued until it is collected or dropped, also while it runs.

#include "core/thread/Job.h"
#include "core/thread/Thread.h"
#include "core/thread/ThreadPool.h"
#include "core/thread/ThreadSafeQueue.h"

#include <atomic>
#include <cstddef>

namespace Halvorne::Jobs
{
class WorkerPool
{
public:
    // A concurrency below 1 is taken as 1.
    explicit WorkerPool(int concurrency);
    // Stops, waits for the running jobs and drops every job still held.
    virtual ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs task(argument) on the pool's threads; false when no thread is free.
    [[nodiscard]] virtual bool Enqueue(Thread::EntryFunction task, void* argument);

    // Starts pending jobs, up to the concurrency; while stopping, drops the finished
    // ones first and starts none. Whether started, pending or finished jobs remain.
    bool Dispatch();
    // The next finished job; null when there is none, and while stopping (the job is
    // dropped then).
    [[nodiscard]] RefPtr<Job> PopFinished();
    // Drops the pending and finished jobs and refuses to start any until Restart.
    void Stop();
    void Restart();

    // Queues a job to start (a reference is taken).
    void AddPending(const RefPtr<Job>& job);
    // A job that counts as started and finished at once (a cancelled job that failed
    // without running).
    void AddFinished(const RefPtr<Job>& job);

    [[nodiscard]] std::size_t PendingCount();
    [[nodiscard]] std::size_t FinishedCount();
    // Started jobs not yet collected, finished ones included.
    [[nodiscard]] int StartedCount() const { return m_started.load(std::memory_order_acquire); }
    // Started jobs that have not finished yet.
    [[nodiscard]] int RunningCount();
    [[nodiscard]] int GetConcurrency() const { return m_concurrency; }
    [[nodiscard]] bool IsStopping() const { return m_stopping.load(std::memory_order_acquire); }
    // Blocks until a job of this pool finishes; returns at once when one finished since
    // the last wait (an auto-reset event, so a wake-up may find nothing new).
    void WaitForFinish();

private:
    struct Started;
    static int RunStarted(void* argument);
    [[nodiscard]] bool Start(const RefPtr<Job>& job);
    void Finish(Job* job);
    void DropFinished();

    Util::ThreadSafeQueue<RefPtr<Job>> m_pending;
    Util::ThreadSafeQueue<Job*> m_finished; // each entry holds a reference
    std::atomic<int> m_started{0};
    std::atomic<bool> m_stopping{false};
    Lock::Event m_finishedSignal; // set after each job reaches the finished queue
    int m_concurrency;
    Thread::ThreadPool* m_threads = nullptr;
};
} // namespace Halvorne::Jobs
