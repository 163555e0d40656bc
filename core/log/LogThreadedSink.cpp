/*
 * Moves log entries from the logging threads to one worker through a queue of heap pointers. Log
 * pushes a copy; the worker pops it, hands it to the derived Write and frees it, and a null
 * pointer tells it to end. Stopping swaps the queue field, joins the worker and then frees the old
 * queue under the control lock. The queue lock covers just the push or the swap, so Log does not
 * wait for that join.
 */
#include "core/log/LogThreadedSink.h"

#include "core/thread/BlockingQueue.h"
#include "core/thread/Thread.h"

#include <memory>
#include <utility>

namespace wynd::log
{
struct ThreadedSink::WorkerStart
{
    ThreadedSink* sink;
    Queue* queue;
};

ThreadedSink::ThreadedSink()
{
    Halvorne::Lock::Mutex::Init(&m_queueLock);
    Halvorne::Lock::Mutex::Init(&m_controlLock);
}

ThreadedSink::~ThreadedSink()
{
    // Does nothing when the derived destructor has already stopped the worker; it takes both locks
    // when it has not, so they are destroyed after it.
    StopWorker();
    Halvorne::Lock::Mutex::Destroy(&m_controlLock);
    Halvorne::Lock::Mutex::Destroy(&m_queueLock);
}

void ThreadedSink::Attach()
{
    Halvorne::Lock::ScopedLock control(&m_controlLock);
    if (m_worker != nullptr)
    {
        return;
    }
    auto* queue = new Queue;
    DeleteQueue(ExchangeQueue(queue, false));
    if (!StartWorker(queue))
    {
        // No worker will drain this queue, so the field goes back to null and entries pushed since
        // the first exchange are freed unwritten.
        DeleteQueue(ExchangeQueue(nullptr, false));
    }
}

void ThreadedSink::Detach()
{
    StopWorker();
}

void ThreadedSink::StopWorker()
{
    Halvorne::Lock::ScopedLock control(&m_controlLock);
    if (m_worker != nullptr)
    {
        StopWorker(nullptr);
    }
}

void ThreadedSink::Flush()
{
    Halvorne::Lock::ScopedLock control(&m_controlLock);
    if (m_worker == nullptr)
    {
        FlushOutput();
        return;
    }
    auto* fresh = new Queue;
    StopWorker(fresh);
    FlushOutput();
    if (!StartWorker(fresh))
    {
        DeleteQueue(ExchangeQueue(nullptr, false));
    }
}

void ThreadedSink::Log(const Entry& entry)
{
    if (m_queue.load(std::memory_order_acquire) == nullptr)
    {
        return;
    }
    auto copy = std::make_unique<Entry>(entry);
    Halvorne::Lock::ScopedLock lock(&m_queueLock);
    // Loaded again because a stop may have swapped the field since the quick test.
    Queue* queue = m_queue.load(std::memory_order_acquire);
    if (queue == nullptr)
    {
        return;
    }
    queue->Push(copy.get());
    // Given up only after Push returns, so the copy is still freed if Push throws.
    copy.release();
}

bool ThreadedSink::HasWorker()
{
    Halvorne::Lock::ScopedLock control(&m_controlLock);
    return m_worker != nullptr;
}

bool ThreadedSink::StartWorker(Queue* queue)
{
    auto start = std::make_unique<WorkerStart>(WorkerStart{this, queue});
    Halvorne::Thread::ThreadRecord* record = nullptr;
    if (!Halvorne::Thread::Create(&ThreadedSink::WorkerMain, start.get(), &record, kWorkerName))
    {
        Halvorne::Thread::Release(record);
        return false;
    }
    start.release(); // the worker's now
    m_worker = record;
    return true;
}

void ThreadedSink::StopWorker(Queue* replacement)
{
    Halvorne::Thread::ThreadRecord* worker = std::exchange(m_worker, nullptr);
    // Has to come before the join: this pushes the end marker, without which the worker would not
    // return.
    Queue* old = ExchangeQueue(replacement, true);
    bool joined = true;
    if (worker != nullptr)
    {
        // The worker writes everything queued before the end marker, then ends.
        joined = Halvorne::Thread::Join(worker);
        Halvorne::Thread::Release(worker);
    }
    if (joined)
    {
        DeleteQueue(old);
    }
    // else: a worker that could not be joined may still use its queue; it is left to it.
}

ThreadedSink::Queue* ThreadedSink::ExchangeQueue(Queue* replacement, bool markEnd)
{
    Halvorne::Lock::ScopedLock lock(&m_queueLock);
    Queue* old = m_queue.exchange(replacement, std::memory_order_acq_rel);
    if (old != nullptr && markEnd)
    {
        old->Push(nullptr);
    }
    return old;
}

void ThreadedSink::DeleteQueue(Queue* queue)
{
    if (queue == nullptr)
    {
        return;
    }
    // Entries left behind by a worker that never started (the base Pop never waits).
    Entry* entry = nullptr;
    while (queue->ThreadSafeQueue<Entry*>::Pop(entry))
    {
        delete entry;
    }
    delete queue;
}

int ThreadedSink::WorkerMain(void* argument)
{
    // The queue pointer in this block stays fixed, so the worker finishes its own queue after
    // m_queue has moved on.
    const std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(argument));
    for (;;)
    {
        Entry* entry = nullptr;
        if (!start->queue->Pop(entry))
        {
            continue; // woken to an empty queue
        }
        if (entry == nullptr)
        {
            return 0; // the end marker
        }
        const std::unique_ptr<Entry> owned(entry);
        start->sink->Write(*owned);
    }
}
} // namespace wynd::log
