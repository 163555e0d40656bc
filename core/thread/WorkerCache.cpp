// Cached workers and the worker cache.
#include "core/thread/WorkerCache.h"

#include "core/system/SystemInfo.h"
#include "core/thread/CancellationHold.h"

#include <new>

namespace Halvorne::Thread
{
namespace
{
// 0 means not determined yet. Threads that race here each do the query and store their own answer,
// and relaxed order is enough because no other data depends on the number.
std::atomic<int> g_physicalCpuCount{0};
} // namespace

int ChoosePhysicalCpuCount(int physical, int logical)
{
    return physical > 0 ? physical : logical;
}

int GetPhysicalCpuCount()
{
    int count = g_physicalCpuCount.load(std::memory_order_relaxed);
    if (count == 0)
    {
        System::CpuInfo info{};
        (void)System::GetCpuInfo(&info);
        // A physical count of 0 with 8 logical processors gives 8.
        count = ChoosePhysicalCpuCount(static_cast<int>(info.physicalCount), System::GetCpuCount());
        g_physicalCpuCount.store(count, std::memory_order_relaxed);
    }
    return count;
}

CachedWorker* CachedWorker::Create()
{
    auto* worker = new (std::nothrow) CachedWorker;
    if (!worker)
    {
        return nullptr;
    }
    // The thread may enter Run before Create returns; it then blocks on m_start, so both events
    // must be open before it is started.
    if (!worker->m_start.IsOpen() || !worker->m_done.IsOpen() ||
        !CreateWithSystemName(Run, worker, &worker->m_thread, "", "Halvorne Worker", 0, kStackSize))
    {
        delete worker;
        return nullptr;
    }
    return worker;
}

CachedWorker::~CachedWorker()
{
    CancellationHold hold; // the join must not be unwound
    if (m_thread)
    {
        // An empty task slot is the signal to end: Run wakes on m_start, finds no task and
        // returns, which lets the join finish.
        m_task.store(nullptr, std::memory_order_release);
        Lock::Event::Set(&m_start);
        (void)Join(m_thread);
        Release(m_thread);
    }
}

int CachedWorker::Run(void* argument)
{
    auto* worker = static_cast<CachedWorker*>(argument);
    for (;;)
    {
        Lock::Event::Wait(&worker->m_start);
        const Task task = worker->m_task.load(std::memory_order_acquire);
        if (!task)
        {
            return 0;
        }
        task(worker->m_taskArg.load(std::memory_order_acquire));
        // The argument is cleared before the task, because an empty m_task lets Assign in; in the
        // reverse order this store could wipe the argument of the next task. m_done comes last, so
        // IsIdle can be true slightly before Wait is released.
        worker->m_taskArg.store(nullptr, std::memory_order_release);
        worker->m_task.store(nullptr, std::memory_order_release);
        Lock::Event::Set(&worker->m_done);
    }
}

bool CachedWorker::Assign(Task task, void* argument)
{
    if (!task)
    {
        return false;
    }
    Task expected = nullptr;
    // The exchange claims the slot, so of several callers only one goes on. The argument may
    // follow it, since the worker reads both only after m_start is set.
    if (!m_task.compare_exchange_strong(expected, task, std::memory_order_acq_rel))
    {
        return false;
    }
    m_taskArg.store(argument, std::memory_order_release);
    Lock::Event::Set(&m_start);
    return true;
}

bool CachedWorker::IsIdle() const
{
    return m_task.load(std::memory_order_acquire) == nullptr;
}

void CachedWorker::Wait()
{
    Lock::Event::Wait(&m_done);
}

bool CachedWorker::WaitTimeout(unsigned milliseconds)
{
    return Lock::Event::TimedWait(milliseconds, &m_done) != nullptr;
}

WorkerCache::WorkerCache()
{
    Lock::Mutex::Init(&m_mutex);
    m_max = GetPhysicalCpuCount();
}

// Deleting an idle worker joins its thread. Workers still handed out are not in m_idle and are not
// ended here, so they have to be released first.
WorkerCache::~WorkerCache()
{
    {
        Lock::ScopedLock lock(&m_mutex);
        for (CachedWorker* worker : m_idle)
        {
            delete worker;
        }
        m_idle.clear();
    }
    // The inner scope has ended by now, so the mutex is unlocked when it is destroyed.
    Lock::Mutex::Destroy(&m_mutex);
}

unsigned WorkerCache::Acquire(unsigned count, CachedWorker* out[])
{
    if (count == 0 || !out)
    {
        return 0;
    }
    Lock::ScopedLock lock(&m_mutex);
    // With a maximum of 4 and 1 in use, room is 3: a request for 5 is cut to 3, and 2 idle workers
    // leave 1 to create. Room is negative when SetMax has gone below the number in use.
    const int room = m_max - m_inUse;
    if (room <= 0)
    {
        return 0;
    }
    if (count > static_cast<unsigned>(room))
    {
        count = static_cast<unsigned>(room);
    }
    unsigned taken = 0;
    while (taken < count && !m_idle.empty())
    {
        out[taken++] = m_idle.back();
        m_idle.pop_back();
    }
    while (taken < count)
    {
        CachedWorker* worker = CachedWorker::Create();
        if (!worker)
        {
            break;
        }
        out[taken++] = worker;
    }
    // Counts what was really taken, which is less than asked for when a creation failed.
    m_inUse += static_cast<int>(taken);
    return taken;
}

void WorkerCache::Release(unsigned count, CachedWorker* workers[])
{
    if (count == 0 || !workers)
    {
        return;
    }
    Lock::ScopedLock lock(&m_mutex);
    for (unsigned i = 0; i < count; ++i)
    {
        if (!workers[i])
        {
            continue;
        }
        try
        {
            m_idle.push_back(workers[i]);
        }
        catch (const std::bad_alloc&)
        {
            // The list could not grow, so the worker is ended instead of kept; this waits for its
            // thread while the lock is held.
            delete workers[i];
        }
    }
    m_inUse -= static_cast<int>(count);
}

// Lowering the maximum ends no worker; Acquire just gives none until enough have been released.
void WorkerCache::SetMax(int max)
{
    Lock::ScopedLock lock(&m_mutex);
    m_max = max;
}

int WorkerCache::GetMax()
{
    Lock::ScopedLock lock(&m_mutex);
    return m_max;
}

int WorkerCache::InUse()
{
    Lock::ScopedLock lock(&m_mutex);
    return m_inUse;
}

int WorkerCache::IdleCount()
{
    Lock::ScopedLock lock(&m_mutex);
    return static_cast<int>(m_idle.size());
}
} // namespace Halvorne::Thread
