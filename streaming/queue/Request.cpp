// Requests: classification, references, completion shares and callbacks.
#include "streaming/queue/Request.h"

#include <new>

namespace Halvorne::Streaming
{
Request::Request(Storage::StorageFileRef storage, u64 offset, u64 size)
    : m_storage(std::move(storage)), m_offset(offset), m_size(size)
{
    Lock::Event::Open(&m_done, Lock::kEventNameFormat);
}

Request::~Request()
{
    Lock::Event::Close(&m_done);
}

Request* Request::Build(Storage::StorageFileRef storage, u64 offset, u64 size)
{
    Request* request = new (std::nothrow) Request(std::move(storage), offset, size);
    if (!request)
    {
        return nullptr;
    }
    Storage::StorageFile* file = request->m_storage.file.Get();
    RequestState state = REQUEST_FAILED;
    if (file)
    {
        // Either test alone makes the request pending; a range counts as local here when the file
        // has a backing store that already holds it.
        state = !file->HasBackingStore() || !file->IsRangeLocal(offset, size) ? REQUEST_PENDING : REQUEST_LOCAL;
    }
    request->m_state.store(state);
    if (state == REQUEST_PENDING)
    {
        // This first share belongs to the queue. With two chunk writes added the count is 3, so
        // writes that finish early cannot complete the request before the queue gives up its own
        // share.
        request->m_pending.store(1);
    }
    return request;
}

void Request::Release()
{
    if (m_references.fetch_sub(1) != 1)
    {
        return;
    }
    // The exchange takes over the hold that SetCallback added; Release below gives it back, after
    // success is written, because OnComplete reads it.
    if (CompletionCallback* callback = m_callback.exchange(nullptr))
    {
        // One callback may wait for several requests: a failure is never undone.
        if (State() != REQUEST_LOCAL)
        {
            callback->success.store(false);
        }
        callback->Release();
    }
    delete this;
}

int Request::WaitFor(unsigned milliseconds)
{
    return Lock::Event::TimedWait(milliseconds, &m_done) ? m_state.load() : 0;
}

void Request::Cancel()
{
    m_cancelled.store(true);
    m_state.store(REQUEST_CANCELLED);
    Signal();
}

void Request::SetCallback(CompletionCallback* callback)
{
    if (callback)
    {
        // Adding the hold before the exchange keeps the count above 0 when the same callback is
        // set again.
        callback->AddRef();
    }
    if (CompletionCallback* previous = m_callback.exchange(callback))
    {
        previous->success.store(false);
        previous->Release();
    }
}

void Request::AddPending()
{
    AddRef();
    m_pending.fetch_add(1);
}

void Request::CompletePart(bool failed)
{
    if (failed)
    {
        // Stored before the share is given up, so whoever takes the last one sees the failure.
        m_state.store(REQUEST_WRITE_FAILED);
    }
    if (m_pending.fetch_sub(1) == 1)
    {
        Storage::StorageFile* file = m_storage.file.Get();
        if (State() != REQUEST_WRITE_FAILED && State() != REQUEST_CANCELLED && file &&
            (!file->HasBackingStore() || file->IsRangeLocal(m_offset, m_size)))
        {
            m_state.store(REQUEST_LOCAL);
        }
        Signal();
    }
    else if (failed)
    {
        // A failure wakes the waiter at once, without waiting for the remaining shares.
        Signal();
    }
    // Comes last, since it may delete this request.
    Release();
}
} // namespace Halvorne::Streaming
