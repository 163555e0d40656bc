#pragma once
// Idle worker threads kept for reuse, bounded by the machine's physical processor
// count (the archive library keeps one cache in its global state). A CachedWorker
// runs one task at a time: Assign hands it a task, Wait learns that it is done. Wait
// for one task before assigning the next.

#include "core/sync/Lock.h"
#include "core/thread/Thread.h"

#include <atomic>
#include <vector>

namespace Halvorne::Thread
{
// The machine's physical processor count, else its logical count; cached after the
// first non-zero answer.
[[nodiscard]] int GetPhysicalCpuCount();
// The rule GetPhysicalCpuCount applies to the two counts: physical unless it is 0.
[[nodiscard]] int ChoosePhysicalCpuCount(int physical, int logical);

class CachedWorker
{
public:
    using Task = void (*)(void* argument);

    static constexpr int kStackSize = 262'144;

    // A worker with its unnamed thread running; null when it cannot be started.
    [[nodiscard]] static CachedWorker* Create();
    // Ends the thread (after a running task) and frees the worker.
    ~CachedWorker();
    CachedWorker(const CachedWorker&) = delete;
    CachedWorker& operator=(const CachedWorker&) = delete;

    // False when a task is assigned already; else hands the task over.
    [[nodiscard]] bool Assign(Task task, void* argument);
    [[nodiscard]] bool IsIdle() const;
    void Wait();
    // True when the task ended within the limit.
    [[nodiscard]] bool WaitTimeout(unsigned milliseconds);
    [[nodiscard]] ThreadRecord* GetThread() const { return m_thread; }

private:
    CachedWorker() = default;
    static int Run(void* argument);

    ThreadRecord* m_thread = nullptr;
    Lock::Event m_start; // a task, or with none the end
    Lock::Event m_done;  // set after each task
    std::atomic<Task> m_task{nullptr};
    std::atomic<void*> m_taskArg{nullptr};
};

class WorkerCache
{
public:
    WorkerCache();
    // Destroys every idle worker.
    ~WorkerCache();
    WorkerCache(const WorkerCache&) = delete;
    WorkerCache& operator=(const WorkerCache&) = delete;

    // Up to count workers, bounded by max minus those in use: idle ones first (the
    // most recently released first), then new ones. A worker whose thread cannot be
    // started is not handed out. Gives the number stored in out.
    [[nodiscard]] unsigned Acquire(unsigned count, CachedWorker* out[]);
    // Takes the workers back as idle.
    void Release(unsigned count, CachedWorker* workers[]);

    void SetMax(int max);
    [[nodiscard]] int GetMax();
    [[nodiscard]] int InUse();
    [[nodiscard]] int IdleCount();

private:
    Lock::Mutex m_mutex;
    std::vector<CachedWorker*> m_idle;
    int m_inUse = 0;
    int m_max = 0;
};
} // namespace Halvorne::Thread
