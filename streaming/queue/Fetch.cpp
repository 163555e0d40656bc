// The current queue and the fetch operations that make ranges local through it.
#include "streaming/queue/Queue.h"

#include "streaming/transport/TransportSettings.h"

#include "core/base/ErrorChain.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace Halvorne::Streaming
{
namespace
{
// Constant initialisation makes this usable before any dynamic initialiser runs. It is a plain
// pointer without ownership: replacing it neither stops nor frees the previous queue.
constinit std::atomic<IQueue*> g_currentQueue{nullptr};

struct WaitedRequests
{
    std::mutex lock;
    // Entries hold no reference of their own; the waiter's reference keeps each request alive
    // while it is listed.
    std::vector<std::pair<IQueue*, Request*>> waited;
};

WaitedRequests& Waited()
{
    static WaitedRequests* const waited = new WaitedRequests; // waiters may run until the process ends
    return *waited;
}

// One wake-up of FetchRange's wait: the request's signal, or a whole slice without one.
// The stop flag is looked at in between; 0 when it ended the wait.
int WaitForWakeUp(Request* request)
{
    // A full slice is 3,600,000 / 100 = 36,000 checks. The result -1 marks a slice that ran out,
    // keeping it distinct from the 0 of a stop.
    for (unsigned waited = 0; waited < kFetchWaitSliceMs; waited += kFetchStopCheckMs)
    {
        if (IsStreamingStopped())
        {
            return 0;
        }
        const int state = request->WaitFor(kFetchStopCheckMs);
        if (state != 0)
        {
            return state;
        }
    }
    return -1;
}

// A missing service or a null file gives an empty reference, which both fetch functions treat as a
// file that is not streamed.
Storage::StorageFileRef StorageOf(File::File* file)
{
    Storage::IStorageService* service = Storage::GetStorageService();
    return service && file ? service->FromFile(file) : Storage::StorageFileRef{};
}
} // namespace

void AddWaitedRequest(IQueue* queue, Request* request)
{
    WaitedRequests& waited = Waited();
    std::lock_guard guard(waited.lock);
    try
    {
        waited.waited.emplace_back(queue, request);
    }
    catch (const std::bad_alloc&)
    {
        // Not kept: a stop leaves this waiter to its bound.
    }
}

void RemoveWaitedRequest(Request* request)
{
    WaitedRequests& waited = Waited();
    std::lock_guard guard(waited.lock);
    const auto found = std::find_if(waited.waited.begin(), waited.waited.end(),
                                    [request](const auto& entry) { return entry.second == request; });
    // Finding nothing is normal, because AddWaitedRequest may have run out of memory and kept no
    // entry.
    if (found != waited.waited.end())
    {
        waited.waited.erase(found);
    }
}

void CancelWaitedRequests(IQueue* queue)
{
    WaitedRequests& waited = Waited();
    // The waiters hold their requests while they are kept here.
    std::lock_guard guard(waited.lock);
    for (const auto& [of, request] : waited.waited)
    {
        const RequestState state = request->State();
        // REQUEST_FAILED is cancelled too, since a failed request may still be retried and its
        // waiter goes on waiting. Local and write-failed requests have already ended, so their
        // result must stand.
        if (of == queue && state != REQUEST_LOCAL && state != REQUEST_WRITE_FAILED)
        {
            request->Cancel();
        }
    }
}

IQueue* GetCurrentQueue()
{
    return g_currentQueue.load();
}

void SetCurrentQueue(IQueue* queue)
{
    g_currentQueue.store(queue);
}

IQueue* TakeCurrentQueue()
{
    // Reading and clearing are one atomic step, so two threads calling this at once cannot both
    // receive the same queue.
    return g_currentQueue.exchange(nullptr);
}

bool CreateBasicQueue()
{
    static BasicQueue queue;
    // The queue becomes current before it starts, so it stays current even when Start returns
    // false.
    SetCurrentQueue(&queue);
    return queue.Start(false);
}

bool FetchRange(File::File* file, u64 offset, u64 size, FetchStatus* status, int priority)
{
    IQueue* queue = GetCurrentQueue();
    // Without a queue the answer is false even for a file that is not streamed, and status is not
    // written.
    if (!queue)
    {
        return false;
    }
    Storage::StorageFileRef storage = StorageOf(file);
    // Has to be read before storage is moved into the request below.
    const bool streamed = storage.file.Get() != nullptr;
    Request* request = Request::Build(std::move(storage), offset, size);
    if (!request)
    {
        if (status)
        {
            *status = streamed ? FETCH_NO_REQUEST : FETCH_LOCAL;
        }
        return !streamed;
    }
    request->priority = priority;
    bool result = false;
    switch (request->State())
    {
    // Nothing is waited for and status stays as the caller left it.
    case REQUEST_LOCAL:
        queue->NotifyLocal(request);
        result = true;
        break;
    case REQUEST_PENDING:
    {
        // A wait begins: time streaming spent idle before it is no silence of the servers.
        RestartStreamingSilence();
        // Listed before it is queued: the worker may take the request off the queue at once, and a
        // Stop from then on can find it only through this list.
        AddWaitedRequest(queue, request);
        queue->Enqueue(request);
        bool gaveUp = false;
        // A failed attempt does not end the wait, because BasicQueue signals it and keeps the
        // request at its head for another try. Each such signal uses up one wake-up, as does each
        // silent slice. Four failures therefore end the wait within moments, while four silent
        // slices take about four hours.
        for (int wakeUps = 0;;)
        {
            const int state = WaitForWakeUp(request);
            if (state == REQUEST_LOCAL || request->State() == REQUEST_CANCELLED ||
                request->State() == REQUEST_WRITE_FAILED)
            {
                break;
            }
            if (state == 0 || ++wakeUps == kFetchWakeUps)
            {
                // Cancelling lets the worker drop the request at its next pass instead of retrying
                // it for a waiter that has left.
                request->Cancel();
                gaveUp = true;
                break;
            }
        }
        // Must come before the Release below, or a stopping queue could reach a request that no
        // longer exists.
        RemoveWaitedRequest(request);
        const RequestState final = request->State();
        FetchStatus outcome = FETCH_FAILED;
        // Giving up takes precedence over the state just read. A failed chunk write matches
        // neither branch and keeps FETCH_FAILED.
        if (gaveUp || final == REQUEST_PENDING || final == REQUEST_CANCELLED)
        {
            outcome = FETCH_INCOMPLETE;
        }
        else if (final == REQUEST_LOCAL)
        {
            outcome = FETCH_LOCAL;
        }
        if (status)
        {
            *status = outcome;
        }
        if (final == REQUEST_WRITE_FAILED && request->writeError.load() == Storage::kWriteErrorDiskFull)
        {
            // The caller tells a full disk from a network that failed by the last error.
            Debug::PushError(Storage::kWriteErrorDiskFull, "FetchRange - Insufficient disk space",
                             Debug::FACILITY_PARTIAL_FILE);
            Debug::SetLastError(Storage::kWriteErrorDiskFull);
        }
        // A range that never arrived is no success.
        result = outcome == FETCH_LOCAL;
        break;
    }
    default:
        queue->NotifyFailed(request);
        result = !streamed;
        if (status)
        {
            *status = streamed ? FETCH_NO_REQUEST : FETCH_LOCAL;
        }
        break;
    }
    // Drops only this function's reference. BasicQueue takes its own in Enqueue, so a request
    // given up here lives on until the worker has let go of it.
    request->Release();
    return result;
}

bool FetchRangeAsync(File::File* file, u64 offset, u64 size, CompletionCallback* callback, int priority)
{
    // This reference keeps the callback alive to the end of the call, even if the worker finishes
    // the request and releases its share first.
    if (callback)
    {
        callback->AddRef();
    }
    bool result = false;
    if (IQueue* queue = GetCurrentQueue())
    {
        Storage::StorageFileRef storage = StorageOf(file);
        const bool streamed = storage.file.Get() != nullptr;
        Request* request = Request::Build(std::move(storage), offset, size);
        if (!request)
        {
            if (callback)
            {
                callback->success.store(false);
                callback->Release();
            }
            return !streamed;
        }
        request->SetCallback(callback);
        request->priority = priority;
        // Callback, priority and this flag must be set before Enqueue, since the worker may start
        // on the request immediately. The flag makes BasicQueue drop it after five failed
        // attempts, as no waiter would ever give up on it.
        request->asynchronous = true;
        switch (request->State())
        {
        case REQUEST_LOCAL:
            queue->NotifyLocal(request);
            result = true;
            break;
        case REQUEST_PENDING:
            queue->Enqueue(request);
            // True here means only that the request was handed over; whether the range became
            // local is told by the callback.
            result = true;
            break;
        default:
            queue->NotifyFailed(request);
            result = !streamed;
            break;
        }
        request->Release();
    }
    if (callback)
    {
        // The failure is recorded before the Release, which may be the one that completes the
        // callback. For a queued request success is left alone, because the worker may already
        // have set it.
        if (!result)
        {
            callback->success.store(false);
        }
        callback->Release();
    }
    return result;
}

void PauseStreamingQueue()
{
    // The pointer is loaded once and then used, so a TakeCurrentQueue in between cannot turn it
    // null after the test.
    if (IQueue* queue = GetCurrentQueue())
    {
        queue->Pause();
    }
}

void ResumeStreamingQueue()
{
    if (IQueue* queue = GetCurrentQueue())
    {
        queue->Resume();
    }
}

void DrainStreamingQueue()
{
    if (IQueue* queue = GetCurrentQueue())
    {
        // BasicQueue works through its requests on the calling thread here, so this can block for
        // as long as their downloads take.
        queue->Drain();
    }
}
} // namespace Halvorne::Streaming
