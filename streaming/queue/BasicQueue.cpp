// The built-in request queue and its worker thread.
#include "streaming/queue/Queue.h"

#include "streaming/storage/ChunkBufferPool.h"

#include <algorithm>
#include <new>
#include <vector>

namespace Halvorne::Streaming
{
BasicQueue::BasicQueue() = default;

BasicQueue::~BasicQueue()
{
    Stop();
}

bool BasicQueue::Start(bool startPaused)
{
    std::lock_guard guard(m_queueLock);
    if (!m_worker)
    {
        m_worker = std::make_shared<Worker>();
    }
    Worker& worker = *m_worker;
    if (!worker.thread || !Thread::IsAlive(worker.thread))
    {
        if (worker.thread)
        {
            (void)Thread::Join(worker.thread);
            Thread::Release(worker.thread);
            worker.thread = nullptr;
        }
        worker.stopping.store(false);
        worker.paused.store(startPaused);
        // The thread gets its worker with it: it must not wait for the lock that a
        // Stop holds while it joins the thread.
        auto* start = new ThreadStart{this, m_worker};
        if (!Thread::Create(WorkerLoop, start, &worker.thread, "StreamingProcessThread"))
        {
            delete start;
            worker.thread = nullptr;
            m_worker.reset();
            return false;
        }
    }
    worker.paused.store(startPaused);
    if (!startPaused)
    {
        Lock::Event::Set(&worker.wake);
    }
    return true;
}

void BasicQueue::Stop()
{
    std::lock_guard guard(m_queueLock);
    if (!m_worker)
    {
        return;
    }
    Worker& worker = *m_worker;
    worker.stopping.store(true);
    Lock::Event::Set(&worker.wake);
    if (worker.thread)
    {
        (void)Thread::Join(worker.thread);
        Thread::Release(worker.thread);
        worker.thread = nullptr;
    }
    std::deque<Request*> left;
    {
        std::lock_guard workerGuard(worker.lock);
        left.swap(worker.requests);
    }
    // Their waiters wake now and answer false, rather than wait out their bound for a
    // worker that is gone.
    for (Request* request : left)
    {
        request->Cancel();
        request->Release();
    }
    CancelWaitedRequests(this);
}

void BasicQueue::Enqueue(Request* request)
{
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard guard(m_queueLock);
        worker = m_worker;
    }
    if (!worker)
    {
        request->Cancel(); // no worker to run it: its waiter must not wait for one
        return;
    }
    request->AddRef();
    try
    {
        std::lock_guard guard(worker->lock);
        if (worker->stopping.load())
        {
            // Stopped (or stopping): no worker will see it, and its waiter must not wait.
            request->Cancel();
            request->Release();
            return;
        }
        worker->requests.push_back(request);
    }
    catch (const std::bad_alloc&)
    {
        // Not queued: its waiter must not wait for a worker that will never see it.
        request->Cancel();
        request->Release();
        return;
    }
    if (!worker->paused.load())
    {
        Lock::Event::Set(&worker->wake);
    }
}

void BasicQueue::Pause()
{
    std::lock_guard guard(m_queueLock);
    if (m_worker)
    {
        m_worker->paused.store(true);
    }
}

void BasicQueue::Resume()
{
    std::lock_guard guard(m_queueLock);
    if (m_worker)
    {
        m_worker->paused.store(false);
        Lock::Event::Set(&m_worker->wake);
    }
}

void BasicQueue::Drain()
{
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard guard(m_queueLock);
        worker = m_worker;
    }
    while (worker && HasWork(*worker))
    {
        ProcessNext(*worker);
    }
}

size_t BasicQueue::QueuedCount()
{
    std::lock_guard guard(m_queueLock);
    if (!m_worker)
    {
        return 0;
    }
    std::lock_guard workerGuard(m_worker->lock);
    return m_worker->requests.size();
}

bool BasicQueue::IsRunning()
{
    std::lock_guard guard(m_queueLock);
    return m_worker && m_worker->thread && Thread::IsAlive(m_worker->thread);
}

int BasicQueue::WorkerLoop(void* argument)
{
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    BasicQueue* queue = start->queue;
    const std::shared_ptr<Worker> worker = start->worker;
    while (!worker->stopping.load())
    {
        if (queue->WaitForWork(*worker))
        {
            queue->ProcessNext(*worker);
        }
    }
    return 0;
}

bool BasicQueue::HasWork(Worker& worker)
{
    std::lock_guard guard(worker.lock);
    return !worker.requests.empty();
}

bool BasicQueue::WaitForWork(Worker& worker)
{
    if (worker.stopping.load())
    {
        return false;
    }
    if (!worker.paused.load() && HasWork(worker))
    {
        return true;
    }
    for (;;)
    {
        const bool signalled = Lock::Event::TimedWait(kWaitSliceMs, &worker.wake) != nullptr;
        if (worker.stopping.load())
        {
            return false;
        }
        if (!signalled || worker.paused.load())
        {
            continue;
        }
        return HasWork(worker);
    }
}

void BasicQueue::RemoveHead(Worker& worker, Request* request)
{
    std::lock_guard guard(worker.lock);
    if (!worker.requests.empty() && worker.requests.front() == request)
    {
        worker.requests.pop_front();
    }
}

void BasicQueue::PauseBeforeRetry(Worker& worker)
{
    for (unsigned waited = 0; waited < kRetryPauseMs && !worker.stopping.load(); waited += 10)
    {
        Thread::Sleep(10);
    }
}

std::vector<Storage::StorageRequest*>& BasicQueue::Followers()
{
    thread_local std::vector<Storage::StorageRequest*> followers;
    return followers;
}

void BasicQueue::CollectFollowers(Worker& worker, Storage::StorageFile* file)
{
    std::vector<Storage::StorageRequest*>& followers = Followers();
    followers.clear();
    const size_t count = std::min(worker.requests.size(), kMaxFollowers + 1);
    try
    {
        followers.reserve(count);
    }
    catch (const std::bad_alloc&)
    {
        return; // the head alone
    }
    for (size_t i = 1; i < count; ++i)
    {
        Request* follower = worker.requests[i];
        // A cancelled one, or one of another file, ends the run.
        if (follower->Cancelled() || follower->Storage().file.Get() != file)
        {
            break;
        }
        follower->AddRef();
        followers.push_back(follower);
    }
}

void BasicQueue::ReleaseFollowers()
{
    std::vector<Storage::StorageRequest*>& followers = Followers();
    for (Storage::StorageRequest* follower : followers)
    {
        static_cast<Request*>(follower)->Release();
    }
    followers.clear();
}

void BasicQueue::ProcessNext(Worker& worker)
{
    Request* request = nullptr;
    // The requests right behind the head for the same file, each with a reference of
    // this pass: the head's download may bring theirs along.
    std::vector<Storage::StorageRequest*>& followers = Followers();
    followers.clear();
    Storage::StorageFile* file = nullptr;
    {
        std::lock_guard guard(worker.lock);
        if (worker.requests.empty())
        {
            return;
        }
        request = worker.requests.front();
        file = request->Storage().file.Get();
        if (file != nullptr && !request->Cancelled())
        {
            CollectFollowers(worker, file);
        }
    }
    if (request->Cancelled())
    {
        ReleaseFollowers();
        RemoveHead(worker, request);
        request->Release();
        return;
    }
    const Storage::StorageFile::ProcessResult result =
        file ? file->ProcessRequest(request, followers) : Storage::StorageFile::PROCESS_FAILED;
    ReleaseFollowers();
    switch (result)
    {
    case Storage::StorageFile::PROCESS_FAILED:
        ++request->failedAttempts;
        if (request->asynchronous && request->failedAttempts >= kMaxAsyncAttempts)
        {
            request->SetState(REQUEST_FAILED);
            RemoveHead(worker, request);
            request->Release();
            return;
        }
        request->SetState(REQUEST_FAILED);
        request->Signal();
        PauseBeforeRetry(worker);
        return;
    case Storage::StorageFile::PROCESS_NO_ROOM:
        // The writer frees slots as it goes: wait for one, a slice at a time so a stop
        // or a waiter that gives up is seen.
        (void)Storage::GetChunkBufferPool().WaitForFreeSlot(kWaitSliceMs);
        return;
    case Storage::StorageFile::PROCESS_MORE:
        return;
    case Storage::StorageFile::PROCESS_DONE:
        RemoveHead(worker, request);
        request->CompletePart(false); // the queue's share, and its reference
        return;
    }
}
} // namespace Halvorne::Streaming
