#pragma once
// A request that a byte range of a streamed file become local, and the completion
// callbacks of asynchronous requests.
//
// References, pending shares and holder counts are atomic; state and cancelled are
// atomic words written by the waiter, the worker and the storage thread; the done
// event carries the wake-ups (it holds at most one pending signal).

#include "streaming/storage/StorageService.h"

#include "core/sync/Lock.h"

#include <atomic>
#include <memory>

namespace Halvorne::Streaming
{
enum RequestState : int
{
    REQUEST_NEW = 0,          // only while being built
    REQUEST_LOCAL = 1,        // the whole range is local
    REQUEST_PENDING = 2,      // the range must be downloaded
    REQUEST_CANCELLED = 3,    // its waiter gave up, or it was cancelled
    REQUEST_FAILED = 4,       // the last attempt to process it failed, or it has no storage file
    REQUEST_WRITE_FAILED = 5, // a queued write of its data failed
};

// Holders are counted: whoever keeps the callback adds one; the release that takes the
// count to 0 calls OnComplete, exactly once, which reads success and may delete the
// callback.
class CompletionCallback
{
public:
    CompletionCallback() = default;
    virtual ~CompletionCallback() = default;
    CompletionCallback(const CompletionCallback&) = delete;
    CompletionCallback& operator=(const CompletionCallback&) = delete;

    virtual void OnComplete() = 0;

    void AddRef() { holders.fetch_add(1); }
    void Release()
    {
        if (holders.fetch_sub(1) == 1)
        {
            OnComplete();
        }
    }

    std::atomic<bool> success{true};
    std::atomic<int> holders{0};
};

// Something a caller hands to a request to be deleted with it.
class RequestAttachment
{
public:
    virtual ~RequestAttachment() = default;
};

class Request final : public Storage::StorageRequest
{
public:
    // References 1; classified: no storage file REQUEST_FAILED, no backing store
    // REQUEST_PENDING, else REQUEST_LOCAL or REQUEST_PENDING by the backing store.
    // Null when there is no memory for it.
    [[nodiscard]] static Request* Build(Storage::StorageFileRef storage, u64 offset, u64 size);
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    void AddRef() { m_references.fetch_add(1); }
    // The last release passes the final state to the callback (success = local) and
    // frees the request.
    void Release();

    // The state when done was signalled within the limit, 0 on a time-out.
    [[nodiscard]] int WaitFor(unsigned milliseconds);
    // cancelled = true, state REQUEST_CANCELLED, done signalled.
    void Cancel();
    void Signal() { Lock::Event::Set(&m_done); }

    // Replaces the callback: the previous one is released with success false.
    void SetCallback(CompletionCallback* callback);
    void SetAttachment(std::unique_ptr<RequestAttachment> attachment) { m_attachment = std::move(attachment); }

    // One more outstanding completion (a chunk write carrying the request), with the
    // reference that comes with it.
    void AddPending() override;
    // A share of the completion finished (the queue's or a chunk write's): at the last
    // one the state becomes REQUEST_LOCAL when the range is now local and done is
    // signalled; a failed write sets REQUEST_WRITE_FAILED. Releases the share's
    // reference.
    void CompletePart(bool failed) override;

    [[nodiscard]] RequestState State() const { return static_cast<RequestState>(m_state.load()); }
    void SetState(RequestState state) { m_state.store(state); }
    [[nodiscard]] bool Cancelled() const { return m_cancelled.load(); }
    [[nodiscard]] int Pending() const { return m_pending.load(); }
    [[nodiscard]] int References() const { return m_references.load(); }

    [[nodiscard]] const Storage::StorageFileRef& Storage() const { return m_storage; }
    [[nodiscard]] u64 Offset() const override { return m_offset; }
    [[nodiscard]] u64 Size() const override { return m_size; }
    int priority = 0;
    // Asynchronous requests have no waiter to give up for them: the queue drops them
    // after a bounded number of failed attempts.
    bool asynchronous = false;
    int failedAttempts = 0; // the worker's count

private:
    Request(Storage::StorageFileRef storage, u64 offset, u64 size);
    ~Request() override;

    Storage::StorageFileRef m_storage;
    u64 m_offset;
    u64 m_size;
    Lock::Event m_done;
    std::atomic<int> m_state{REQUEST_NEW};
    std::atomic<bool> m_cancelled{false};
    std::atomic<CompletionCallback*> m_callback{nullptr};
    std::unique_ptr<RequestAttachment> m_attachment;
    std::atomic<int> m_references{1};
    std::atomic<int> m_pending{0};
};
} // namespace Halvorne::Streaming
