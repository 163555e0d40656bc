#pragma once
// Thread pools: task functions run on reusable workers named "Halvorne Thread Pool
// Worker", and each task gets an ordinary ThreadRecord that can be joined, resumed,
// cancelled and named like a thread of its own. Inside a task, GetCurrent answers the
// task's record. The thread module keeps one process-wide pool, created on first use
// (a null pool argument) and destroyed by the module's shutdown.
//
// A pool is destroyed only when no other thread hands it work any more; destruction
// waits for every task it still holds (a suspended one runs then).

#include "core/sync/Lock.h"
#include "core/thread/Thread.h"

#include <atomic>
#include <vector>

namespace Halvorne::Thread
{
class ThreadPool;

// One pool thread. Workers are handed work through the two events only.
struct PoolWorker
{
    ThreadRecord* m_own = nullptr; // the worker thread's own record
    std::atomic<ThreadPool*> m_pool{nullptr};
    Lock::Event m_start; // lets the worker run its current task; with no task, ends it
    Lock::Event m_done;  // set whenever the worker becomes idle
    std::atomic<ThreadRecord*> m_current{nullptr};
    std::atomic<EntryFunction> m_taskEntry{nullptr};
    std::atomic<void*> m_taskArg{nullptr};
    // Under the pool's lock: a cancellation was sent to the thread, which is then not
    // reused; a dead worker has ended (it is only joined at the pool's destruction).
    bool m_cancelRequested = false;
    bool m_dead = false;
};

class ThreadPool
{
public:
    // Starts initialWorkers workers (those that fail to start are dropped); maxWorkers
    // 0 means no limit.
    ThreadPool(int initialWorkers, unsigned maxWorkers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // An idle worker, else a new one while the limit allows; null when the pool has no
    // workers to give (created with none, being destroyed, at its limit, or a thread
    // cannot be started). The caller holds the pool's lock while it hands the worker
    // its task.
    [[nodiscard]] PoolWorker* AcquireWorker(int stackSize);

    // A worker's thread hands itself back after a task: to the idle list when keep is
    // set and no cancellation was sent to it, else it ends. True when it goes on.
    [[nodiscard]] bool ReturnWorker(PoolWorker* worker, bool keep);

    [[nodiscard]] int WorkerCount();
    [[nodiscard]] int IdleCount();

    Lock::Mutex m_mutex;

private:
    [[nodiscard]] PoolWorker* StartWorker(int stackSize);
    [[nodiscard]] int LiveWorkers() const;

    int m_active = 0; // the initial worker count; 0 while being destroyed
    unsigned m_maxWorkers = 0;
    std::vector<PoolWorker*> m_idle;
    std::vector<PoolWorker*> m_all;
};

// A new pool in *out (null on failure).
[[nodiscard]] bool CreateThreadPool(ThreadPool** out, int initialWorkers, unsigned maxWorkers);
// Destroys the pool; null is accepted. Always true.
bool DestroyThreadPool(ThreadPool* pool);

// Runs entry(argument) on a worker of pool (null: the process-wide pool, created with
// one initial worker and no limit on first use). flags bit 0 starts it suspended, as
// for Create. *out receives the task's record, which the caller releases. False when
// no worker can be had.
[[nodiscard]] bool CreatePooled(ThreadPool* pool, EntryFunction entry, void* argument, ThreadRecord** out,
                                unsigned flags = 0, int stackSize = 0);
// CreatePooled, then Release of the record at once.
[[nodiscard]] bool RunPooled(ThreadPool* pool, EntryFunction entry, void* argument, unsigned flags = 0,
                             int stackSize = 0);
// The process-wide pool, created when needed; null after the module's shutdown or when
// it cannot be created.
[[nodiscard]] ThreadPool* GetProcessPool();
} // namespace Halvorne::Thread
