// Worker pools of the job scheduler.
#include "core/thread/JobWorkerPool.h"

#include "core/thread/CancellationHold.h"

#include <sched.h>

#include <new>

namespace Halvorne::Jobs
{
// What a started job's task carries: the pool and the job's reference.
struct WorkerPool::Started
{
    WorkerPool* pool;
    Job* job;
};

WorkerPool::WorkerPool(int concurrency) : m_concurrency(concurrency > 0 ? concurrency : 1)
{
    (void)Thread::CreateThreadPool(&m_threads, m_concurrency, static_cast<unsigned>(m_concurrency));
}

WorkerPool::~WorkerPool()
{
    Thread::CancellationHold hold; // the wait for the running jobs must not be unwound
    Stop();
    // Waits for the jobs that still run; they end in the finished queue.
    Thread::DestroyThreadPool(m_threads);
    m_threads = nullptr;
    DropFinished();
}

bool WorkerPool::Enqueue(Thread::EntryFunction task, void* argument)
{
    return m_threads && Thread::RunPooled(m_threads, task, argument);
}

int WorkerPool::RunStarted(void* argument)
{
    Started* started = static_cast<Started*>(argument);
    WorkerPool* pool = started->pool;
    Job* job = started->job;
    delete started;
    pool->Finish(job);
    return 0;
}

void WorkerPool::Finish(Job* job)
{
    job->Execute();
    for (;;)
    {
        try
        {
            m_finished.Push(job); // the job's reference moves into the queue
            break;
        }
        catch (const std::bad_alloc&)
        {
            // The job must reach the queue or its pool would wait for it forever.
            Thread::Sleep(1);
        }
    }
    Lock::Event::Set(&m_finishedSignal);
    sched_yield();
}

bool WorkerPool::Start(const RefPtr<Job>& job)
{
    if (IsStopping())
    {
        return false;
    }
    m_started.fetch_add(1, std::memory_order_acq_rel);
    if (job->RunsInline())
    {
        Lock::RefCounted::AddRef(job.Get());
        Finish(job.Get());
        return true;
    }
    auto* started = new (std::nothrow) Started{this, job.Get()};
    if (started)
    {
        Lock::RefCounted::AddRef(job.Get());
        if (Enqueue(RunStarted, started))
        {
            return true;
        }
        Lock::RefCounted::Release(job.Get());
        delete started;
    }
    m_started.fetch_sub(1, std::memory_order_acq_rel);
    return false;
}

bool WorkerPool::Dispatch()
{
    if (IsStopping())
    {
        DropFinished();
    }
    else
    {
        // The front job leaves the queue only once it has started.
        Lock::ScopedLock lock(m_pending.Mutex());
        for (int i = 0; i < m_concurrency && !m_pending.Empty(); ++i)
        {
            if (!Start(m_pending.Front()))
            {
                break;
            }
            m_pending.PopFront();
        }
    }
    return StartedCount() > 0 || PendingCount() > 0 || FinishedCount() > 0;
}

RefPtr<Job> WorkerPool::PopFinished()
{
    Job* job = nullptr;
    if (!m_finished.Pop(job))
    {
        return nullptr;
    }
    m_started.fetch_sub(1, std::memory_order_acq_rel);
    RefPtr<Job> held = RefPtr<Job>::Adopt(job);
    if (IsStopping())
    {
        return nullptr;
    }
    return held;
}

void WorkerPool::DropFinished()
{
    Job* job = nullptr;
    while (m_finished.Pop(job))
    {
        m_started.fetch_sub(1, std::memory_order_acq_rel);
        Lock::RefCounted::Release(job);
    }
}

void WorkerPool::Stop()
{
    std::deque<RefPtr<Job>> pending;
    m_pending.Swap(pending);
    m_stopping.store(true, std::memory_order_release);
    DropFinished();
}

void WorkerPool::Restart()
{
    m_stopping.store(false, std::memory_order_release);
}

void WorkerPool::AddPending(const RefPtr<Job>& job)
{
    if (job)
    {
        m_pending.Push(job);
    }
}

void WorkerPool::AddFinished(const RefPtr<Job>& job)
{
    if (job)
    {
        m_started.fetch_add(1, std::memory_order_acq_rel);
        Lock::RefCounted::AddRef(job.Get());
        m_finished.Push(job.Get());
    }
}

void WorkerPool::WaitForFinish()
{
    Lock::Event::Wait(&m_finishedSignal);
}

std::size_t WorkerPool::PendingCount()
{
    return m_pending.Size();
}

std::size_t WorkerPool::FinishedCount()
{
    return m_finished.Size();
}

int WorkerPool::RunningCount()
{
    // The finished queue first: a job that finishes between the two reads then shows
    // as running, never the count as negative.
    const int finished = static_cast<int>(FinishedCount());
    const int running = StartedCount() - finished;
    return running > 0 ? running : 0;
}
} // namespace Halvorne::Jobs
