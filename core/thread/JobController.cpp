// The job scheduler's controller.
#include "core/thread/JobController.h"

#include "core/thread/CancellationHold.h"
#include "core/thread/Thread.h"

#include <new>

namespace Halvorne::Jobs
{
// Submit only queues a job; Update moves the work on: it collects finished jobs, forwards their
// results, submits dependents that became ready, then lets the pools start jobs. Callers therefore
// keep calling Update while it returns true. The mutex has to be recursive, because Update calls
// Submit and Submit reaches GetPool, each locking it again.
JobController::JobController()
{
    Lock::Mutex::Init(&m_mutex);
}

JobController::~JobController()
{
    Thread::CancellationHold hold; // the pools' waits for their jobs must not be unwound
    // All pools stop before the first is deleted, so the others do not keep pending jobs while one
    // is waited for.
    Stop();
    for (WorkerPool* pool : m_pools)
    {
        delete pool; // waits for its running jobs
    }
    m_pools.clear();
    Lock::Mutex::Destroy(&m_mutex);
}

WorkerPool* JobController::CreateWorkerPool(int concurrency)
{
    return new (std::nothrow) WorkerPool(concurrency);
}

int JobController::AddWorkerPool(int concurrency)
{
    Lock::ScopedLock lock(&m_mutex);
    WorkerPool* pool = CreateWorkerPool(concurrency);
    if (!pool)
    {
        return -1;
    }
    try
    {
        m_pools.push_back(pool);
    }
    catch (const std::bad_alloc&)
    {
        delete pool;
        return -1;
    }
    return static_cast<int>(m_pools.size()) - 1;
}

void JobController::SetPoolForType(int type, int poolIndex)
{
    Lock::ScopedLock lock(&m_mutex);
    try
    {
        m_typeToPool[type] = poolIndex;
    }
    catch (const std::bad_alloc&)
    {
    }
}

WorkerPool* JobController::GetPool(int index)
{
    Lock::ScopedLock lock(&m_mutex);
    return index >= 0 && static_cast<std::size_t>(index) < m_pools.size() ? m_pools[static_cast<std::size_t>(index)]
                                                                          : nullptr;
}

// Searches the map without locking, so the caller must hold the mutex, as Submit does. With two
// pools, a type mapped to index 5 gets null from GetPool and falls back to pool 0; with no pools
// the result is null.
WorkerPool* JobController::PoolForType(int type)
{
    const auto found = m_typeToPool.find(type);
    WorkerPool* pool = found != m_typeToPool.end() ? GetPool(found->second) : nullptr;
    return pool ? pool : GetPool(0);
}

bool JobController::Submit(const RefPtr<Job>& job)
{
    Lock::ScopedLock lock(&m_mutex);
    if (!job || !job->IsReady())
    {
        return false;
    }
    WorkerPool* pool = PoolForType(job->GetType());
    if (!pool)
    {
        return false;
    }
    try
    {
        if (job->IsCancelled())
        {
            // Records the failure without calling Run; m_succeeded starts as true, so otherwise
            // ForwardOutput would take the job as succeeded.
            job->Execute();
            pool->AddFinished(job);
        }
        else
        {
            pool->AddPending(job);
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

bool JobController::Update()
{
    Lock::ScopedLock lock(&m_mutex);
    for (WorkerPool* pool : m_pools)
    {
        while (RefPtr<Job> job = pool->PopFinished())
        {
            RefPtr<Job> dependent = job->ForwardOutput();
            // When two jobs feed the dependent, the first leaves a slot empty and only the second
            // gets it submitted.
            if (dependent && dependent->IsReady())
            {
                (void)Submit(dependent);
            }
        }
    }
    bool work = false;
    for (WorkerPool* pool : m_pools)
    {
        // Dispatch stands first so that || cannot skip a pool once work is true. Inline jobs run
        // inside this call, with the mutex held.
        work = pool->Dispatch() || work;
    }
    return work;
}

void JobController::Stop()
{
    Lock::ScopedLock lock(&m_mutex);
    for (WorkerPool* pool : m_pools)
    {
        pool->Stop();
    }
}

void JobController::Restart()
{
    Lock::ScopedLock lock(&m_mutex);
    for (WorkerPool* pool : m_pools)
    {
        pool->Restart();
    }
}

void JobController::WaitForAll()
{
    // The pools stay stopped after the wait; they start jobs again only after Restart.
    Stop();
    for (;;)
    {
        WorkerPool* running = nullptr;
        {
            // The lock covers the look but not the wait, so other threads can use the controller
            // meanwhile. On a stopped pool Dispatch starts nothing and drops the finished jobs.
            Lock::ScopedLock lock(&m_mutex);
            for (WorkerPool* pool : m_pools)
            {
                (void)pool->Dispatch();
                running = running == nullptr && pool->RunningCount() > 0 ? pool : running;
            }
        }
        if (!running)
        {
            return;
        }
        // Blocks until a job of that pool finishes, then looks at every pool again. A
        // job that finished after the look has left its signal pending.
        running->WaitForFinish();
    }
}

std::size_t JobController::PendingCount()
{
    Lock::ScopedLock lock(&m_mutex);
    std::size_t pending = 0;
    for (WorkerPool* pool : m_pools)
    {
        pending += pool->PendingCount();
    }
    return pending;
}
} // namespace Halvorne::Jobs
