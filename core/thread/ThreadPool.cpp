// Thread pools: workers, task hand-over, and the process-wide pool.
#include "core/thread/ThreadPool.h"

#include "core/thread/CancellationHold.h"
#include "core/thread/ThreadDetail.h"

#include <condition_variable>
#include <mutex>
#include <new>

namespace Halvorne::Thread
{
namespace
{
constexpr char kWorkerName[] = "Halvorne Thread Pool Worker";

// Joins of pooled tasks wait here; never destroyed, so tasks may end during exit.
struct TaskSignal
{
    std::mutex mutex;
    // One condition serves the waiters of all tasks, so a waiter may wake for another task's end
    // and has to test its own record's flag.
    std::condition_variable ended;
};

TaskSignal& Signal()
{
    static TaskSignal* signal = new TaskSignal;
    return *signal;
}

std::atomic<ThreadPool*> g_processPool{nullptr};
pthread_mutex_t g_processPoolLock = PTHREAD_MUTEX_INITIALIZER;
bool g_processPoolClosed = false; // under g_processPoolLock

void SetCancellation(bool enabled)
{
    int previous = 0;
    (void)pthread_setcancelstate(enabled ? PTHREAD_CANCEL_ENABLE : PTHREAD_CANCEL_DISABLE, &previous);
}

// The worker is done with its task: the task is marked ended, the worker goes back to
// its pool (or ends), and whoever waits is told. True when the worker goes on.
bool EndTask(PoolWorker* worker, ThreadRecord* task, bool keep)
{
    task->m_runState.store(RUN_STATE_FINISHED, std::memory_order_release);
    // ReturnWorker comes before the ended flag, so a joiner that wakes finds the worker already
    // idle or marked dead. From here the worker may be picked for another task, but CreatePooled
    // then waits on m_done, which is set last.
    const bool goOn = worker->m_pool.load(std::memory_order_acquire)->ReturnWorker(worker, keep);
    {
        // The flag changes under the mutex: otherwise a waiter could find it false and go to sleep
        // just after the notification.
        std::lock_guard<std::mutex> lock(Signal().mutex);
        task->m_taskEnded.store(true, std::memory_order_release);
    }
    Signal().ended.notify_all();
    Release(task); // the worker's reference
    Lock::Event::Set(&worker->m_done);
    return goOn;
}

// Cancellation reaches a worker only while it runs a task's entry function, so its own
// hand-over with the pool is never cut short.
bool RunTask(PoolWorker* worker)
{
    ThreadRecord* task = worker->m_current.load(std::memory_order_acquire);
    const EntryFunction entry = worker->m_taskEntry.load(std::memory_order_acquire);
    void* argument = worker->m_taskArg.load(std::memory_order_acquire);
    // A task cancelled before it started does not run.
    int state = task->m_runState.load(std::memory_order_acquire);
    bool run = false;
    // state is 0 or 1 for a task that may run and -1 once CancelPooled has marked it. The exchange
    // decides between the two threads: if the cancellation wins, the entry function is not called,
    // and EndTask still wakes the joiners.
    while (state >= 0 && !run)
    {
        run = task->m_runState.compare_exchange_weak(state, RUN_STATE_RUNNING, std::memory_order_acq_rel);
    }
    if (run)
    {
        // On Linux a cancelled thread unwinds its stack, so this destructor ends the task whose
        // entry function never returned. It passes keep = false because the thread is on its way
        // out and cannot take another task.
        struct Unwind
        {
            PoolWorker* worker;
            ThreadRecord* task;
            bool armed = true;
            ~Unwind()
            {
                if (armed)
                {
                    (void)EndTask(worker, task, false);
                }
            }
        } unwind{worker, task};
        SetCancellation(true);
        const int exitCode = entry(argument);
        // Switched off before the guard is disarmed: a cancellation acting between the two would
        // end the worker without EndTask, and a Join of the task would wait forever.
        SetCancellation(false);
        unwind.armed = false;
        task->m_exitCode.store(exitCode, std::memory_order_release);
    }
    return EndTask(worker, task, true);
}

int RunWorker(void* argument)
{
    auto* worker = static_cast<PoolWorker*>(argument);
    SetCancellation(false);
    Lock::Event::Set(&worker->m_done);
    Lock::Event::Wait(&worker->m_start);
    // A start with no entry function is the order to leave, which StopWorker gives by setting
    // m_start with no task handed over.
    while (worker->m_taskEntry.load(std::memory_order_acquire))
    {
        if (!RunTask(worker))
        {
            return 0;
        }
        Lock::Event::Wait(&worker->m_start);
    }
    Lock::Event::Set(&worker->m_done);
    return 0;
}

// Ends an idle, dead or busy worker (a busy one after its task) and frees it.
void StopWorker(PoolWorker* worker)
{
    // An idle worker wakes on the first start, finds no task and leaves. A worker holding a
    // suspended task runs it on the first start and sets m_done after it, so the second start is
    // what sends it out of its loop. A dead worker's thread has left its loop already and is only
    // reaped by the Join.
    Lock::Event::Set(&worker->m_start);
    Lock::Event::Wait(&worker->m_done);
    Lock::Event::Set(&worker->m_start);
    (void)Join(worker->m_own);
    Release(worker->m_own);
    delete worker;
}
} // namespace

ThreadPool::ThreadPool(int initialWorkers, unsigned maxWorkers) : m_maxWorkers(maxWorkers)
{
    Lock::Mutex::Init(&m_mutex);
    Lock::ScopedLock lock(&m_mutex);
    // m_active keeps the number asked for, not the number started, so a pool whose workers failed
    // to start can still start some in AcquireWorker.
    m_active = initialWorkers > 0 ? initialWorkers : 0;
    try
    {
        // Room is made first, so push_back below cannot throw and leave a running worker that no
        // list holds.
        m_all.reserve(static_cast<std::size_t>(m_active));
        m_idle.reserve(static_cast<std::size_t>(m_active));
    }
    catch (const std::bad_alloc&)
    {
        return; // no initial workers; new ones are started on demand
    }
    for (int i = 0; i < m_active; ++i)
    {
        if (PoolWorker* worker = StartWorker(0))
        {
            m_all.push_back(worker);
            m_idle.push_back(worker);
        }
    }
}

ThreadPool::~ThreadPool()
{
    CancellationHold hold; // the waits for the workers must not be unwound
    std::vector<PoolWorker*> all;
    {
        Lock::ScopedLock lock(&m_mutex);
        m_idle.clear();
        m_active = 0;
        all.swap(m_all);
    }
    // The pool's lock is free during the stops, since a busy worker needs it in ReturnWorker to
    // finish its task. Such a worker may also put itself back on the idle list, hence the second
    // clear.
    for (PoolWorker* worker : all)
    {
        StopWorker(worker);
    }
    {
        Lock::ScopedLock lock(&m_mutex);
        m_idle.clear();
    }
    Lock::Mutex::Destroy(&m_mutex);
}

PoolWorker* ThreadPool::StartWorker(int stackSize)
{
    auto* worker = new (std::nothrow) PoolWorker;
    if (!worker)
    {
        return nullptr;
    }
    if (!worker->m_start.IsOpen() || !worker->m_done.IsOpen())
    {
        delete worker;
        return nullptr;
    }
    worker->m_pool.store(this, std::memory_order_release);
    if (!Detail::CreateThread(RunWorker, worker, &worker->m_own, kWorkerName, nullptr, 0, stackSize, worker))
    {
        delete worker;
        return nullptr;
    }
    return worker;
}

// The caller holds m_mutex. Dead workers stay in m_all until the pool goes but do not count
// against the limit: with a limit of 2, one dead and one live worker leave room for another.
int ThreadPool::LiveWorkers() const
{
    int live = 0;
    for (const PoolWorker* worker : m_all)
    {
        live += worker->m_dead ? 0 : 1;
    }
    return live;
}

PoolWorker* ThreadPool::AcquireWorker(int stackSize)
{
    // CreatePooled already holds this lock when it calls, so the mutex has to be recursive.
    Lock::ScopedLock lock(&m_mutex);
    if (m_active == 0)
    {
        return nullptr;
    }
    // An idle worker is taken whatever its stack size; stackSize matters only for a new one.
    if (!m_idle.empty())
    {
        PoolWorker* worker = m_idle.back();
        m_idle.pop_back();
        return worker;
    }
    if (m_maxWorkers != 0 && static_cast<unsigned>(LiveWorkers()) >= m_maxWorkers)
    {
        return nullptr;
    }
    PoolWorker* worker = StartWorker(stackSize);
    if (!worker)
    {
        return nullptr;
    }
    try
    {
        m_all.push_back(worker);
    }
    catch (const std::bad_alloc&)
    {
        StopWorker(worker);
        return nullptr;
    }
    return worker;
}

bool ThreadPool::ReturnWorker(PoolWorker* worker, bool keep)
{
    Lock::ScopedLock lock(&m_mutex);
    worker->m_current.store(nullptr, std::memory_order_release);
    worker->m_taskEntry.store(nullptr, std::memory_order_release);
    worker->m_taskArg.store(nullptr, std::memory_order_release);
    // A cancellation that the entry function returned without acting on is still pending on the
    // thread and would strike the next task, so such a worker is not reused.
    if (keep && !worker->m_cancelRequested)
    {
        try
        {
            m_idle.push_back(worker);
            return true;
        }
        catch (const std::bad_alloc&)
        {
        }
    }
    worker->m_dead = true;
    return false;
}

int ThreadPool::WorkerCount()
{
    Lock::ScopedLock lock(&m_mutex);
    return LiveWorkers();
}

int ThreadPool::IdleCount()
{
    Lock::ScopedLock lock(&m_mutex);
    return static_cast<int>(m_idle.size());
}

bool CreateThreadPool(ThreadPool** out, int initialWorkers, unsigned maxWorkers)
{
    if (!out)
    {
        return false;
    }
    Initialize();
    try
    {
        *out = new ThreadPool(initialWorkers, maxWorkers);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        *out = nullptr;
        return false;
    }
}

bool DestroyThreadPool(ThreadPool* pool)
{
    delete pool;
    return true;
}

ThreadPool* GetProcessPool()
{
    if (ThreadPool* pool = g_processPool.load(std::memory_order_acquire))
    {
        return pool;
    }
    pthread_mutex_lock(&g_processPoolLock);
    ThreadPool* pool = g_processPool.load(std::memory_order_acquire);
    if (!pool && !g_processPoolClosed && CreateThreadPool(&pool, 1, 0))
    {
        g_processPool.store(pool, std::memory_order_release);
    }
    pthread_mutex_unlock(&g_processPoolLock);
    return pool;
}

bool CreatePooled(ThreadPool* pool, EntryFunction entry, void* argument, ThreadRecord** out, unsigned flags,
                  int stackSize)
{
    if (out)
    {
        *out = nullptr;
    }
    Initialize();
    if (!entry || !out)
    {
        return false;
    }
    if (!pool && !(pool = GetProcessPool()))
    {
        return false;
    }
    // The record starts with two references: the caller's, and the worker's, which EndTask
    // releases.
    ThreadRecord* task = Detail::AllocateRecord(entry, argument, "", nullptr);
    if (!task)
    {
        return false;
    }
    task->m_isPoolTask = true;
    if (!Detail::AddLive(task))
    {
        Detail::DestroyRecord(task);
        return false;
    }
    // Under the lock from acquisition to hand-over, so a destruction that starts
    // meanwhile finds the worker either idle or with its task.
    Lock::ScopedLock lock(&pool->m_mutex);
    PoolWorker* worker = pool->AcquireWorker(stackSize);
    if (!worker)
    {
        Detail::FreeRecord(task);
        return false;
    }
    // Waiting with the pool's lock held does not block the worker: it is already past ReturnWorker
    // and sets m_done without that lock.
    Lock::Event::Wait(&worker->m_done); // the worker is idle and has said so
    const bool suspended = (flags & CREATE_SUSPENDED) != 0;
    task->m_runState.store(suspended ? RUN_STATE_SUSPENDED : RUN_STATE_RUNNING, std::memory_order_release);
    task->m_poolWorker.store(worker, std::memory_order_release);
    worker->m_taskArg.store(argument, std::memory_order_release);
    worker->m_taskEntry.store(entry, std::memory_order_release);
    worker->m_current.store(task, std::memory_order_release);
    *out = task;
    if (!suspended)
    {
        Lock::Event::Set(&worker->m_start);
    }
    return true;
}

bool RunPooled(ThreadPool* pool, EntryFunction entry, void* argument, unsigned flags, int stackSize)
{
    ThreadRecord* task = nullptr;
    if (!CreatePooled(pool, entry, argument, &task, flags, stackSize))
    {
        return false;
    }
    Release(task);
    return true;
}

namespace Detail
{
void WaitTaskFinished(const ThreadRecord* record)
{
    std::unique_lock<std::mutex> lock(Signal().mutex);
    Signal().ended.wait(lock, [record] { return record->m_taskEnded.load(std::memory_order_acquire); });
}

bool ResumePooled(ThreadRecord* task)
{
    PoolWorker* worker = task->m_poolWorker.load(std::memory_order_acquire);
    // An ended task's record can outlive its worker, so the flag is tested before the worker is
    // touched.
    if (!worker || task->m_taskEnded.load(std::memory_order_acquire))
    {
        return true;
    }
    Lock::ScopedLock lock(&worker->m_pool.load(std::memory_order_acquire)->m_mutex);
    // Only the change from suspended to running sets m_start; a second Resume finds 1 and does
    // nothing. A spare start would later wake the worker with no task and make it leave its loop.
    int expected = RUN_STATE_SUSPENDED;
    if (worker->m_current.load(std::memory_order_acquire) == task &&
        task->m_runState.compare_exchange_strong(expected, RUN_STATE_RUNNING, std::memory_order_acq_rel))
    {
        Lock::Event::Set(&worker->m_start);
    }
    return true;
}

bool CancelPooled(ThreadRecord* task)
{
    PoolWorker* worker = task->m_poolWorker.load(std::memory_order_acquire);
    if (!worker || task->m_taskEnded.load(std::memory_order_acquire))
    {
        return false;
    }
    Lock::ScopedLock lock(&worker->m_pool.load(std::memory_order_acquire)->m_mutex);
    // With the lock held and m_current still this task, the worker cannot get past ReturnWorker,
    // so its thread is still there to be cancelled.
    if (worker->m_current.load(std::memory_order_acquire) != task)
    {
        return false;
    }
    int state = task->m_runState.load(std::memory_order_acquire);
    bool marked = false;
    while (state >= 0 && !marked)
    {
        marked = task->m_runState.compare_exchange_weak(state, RUN_STATE_FINISHED, std::memory_order_acq_rel);
    }
    if (!marked)
    {
        return false;
    }
    // The successful exchange leaves the old value in state: 0 means the task never started, 1
    // that it runs or is about to.
    if (state == RUN_STATE_SUSPENDED)
    {
        // It never started: the worker skips it and stays in the pool.
        Lock::Event::Set(&worker->m_start);
        return true;
    }
    worker->m_cancelRequested = true;
    return pthread_cancel(worker->m_own->m_thread.load(std::memory_order_acquire)) == 0;
}

void DestroyProcessPool()
{
    pthread_mutex_lock(&g_processPoolLock);
    // The pool is taken out under the lock but destroyed after the unlock: the destruction waits
    // for tasks, and one of them may call GetProcessPool, which can need this lock.
    ThreadPool* pool = g_processPool.exchange(nullptr, std::memory_order_acq_rel);
    g_processPoolClosed = true;
    pthread_mutex_unlock(&g_processPoolLock);
    DestroyThreadPool(pool);
}
} // namespace Detail
} // namespace Halvorne::Thread
