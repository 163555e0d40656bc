/*
 * Keeps the newest requests in a queue under one mutex, numbers them as they arrive, and lets a
 * reader block on a condition variable that Add and Close both signal.
 */
#include "tools/httppeer/RequestLog.h"

namespace HttpPeer
{
// A capacity of 0 becomes 1, because Add would otherwise call pop_front on an empty queue.
RequestLog::RequestLog(std::size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

void RequestLog::Add(RecordedRequest request)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Numbering under the lock keeps the queue in seq order. Remove leaves the counter alone,
        // so numbers are not reused.
        request.seq = m_nextSeq++;
        if (m_requests.size() == m_capacity)
        {
            m_requests.pop_front();
        }
        m_requests.push_back(std::move(request));
    }
    m_changed.notify_all();
}

std::vector<RecordedRequest> RequestLog::Select(std::string_view prefix) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RecordedRequest> selected;
    for (const RecordedRequest& request : m_requests)
    {
        if (request.target.starts_with(prefix))
        {
            selected.push_back(request);
        }
    }
    return selected;
}

std::vector<RecordedRequest> RequestLog::WaitFor(std::string_view prefix, std::size_t count,
                                                 std::chrono::milliseconds timeout) const
{
    {
        // The inner scope frees the mutex before Select takes it again, as std::mutex is not
        // recursive. After a timeout or Close the result may hold fewer than count.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_closed || CountLocked(prefix) >= count; });
    }
    return Select(prefix);
}

std::size_t RequestLog::Remove(std::string_view prefix)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t before = m_requests.size();
    std::erase_if(m_requests,
                  [&](const RecordedRequest& request) { return request.target.starts_with(prefix); });
    return before - m_requests.size();
}

std::size_t RequestLog::Size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

void RequestLog::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

// The caller must hold m_mutex; the predicate in WaitFor runs with it held.
std::size_t RequestLog::CountLocked(std::string_view prefix) const
{
    std::size_t count = 0;
    for (const RecordedRequest& request : m_requests)
    {
        count += request.target.starts_with(prefix);
    }
    return count;
}
} // namespace HttpPeer
