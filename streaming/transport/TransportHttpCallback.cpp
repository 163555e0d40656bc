// One range download of the transport into the fetching thread's body text.
#include "streaming/transport/TransportHttpCallback.h"

#include "streaming/transport/BlockLayout.h"
#include "streaming/transport/TransportSettings.h"

#include <algorithm>

namespace Halvorne::Streaming::Transport
{
namespace
{
// Records checked together as they arrive: the digests run side by side in groups.
constexpr size_t kRecordsPerCheck = 8;
} // namespace

TransportHttpCallback::TransportHttpCallback(std::string* output, size_t capacity)
    : m_output(output), m_timeoutMs(GetTransportTimeout())
{
    GetTransportLowSpeedLimit(m_lowSpeed.bytesPerSecond, m_lowSpeed.windowMs);
    m_output->clear();
    m_output->reserve(capacity);
    m_body = m_output->data();
}

TransportHttpCallback::~TransportHttpCallback() = default;

void TransportHttpCallback::Prepare(size_t capacity)
{
    m_timeoutMs = GetTransportTimeout();
    GetTransportLowSpeedLimit(m_lowSpeed.bytesPerSecond, m_lowSpeed.windowMs);
    Reset();
    m_output->reserve(capacity);
    m_body = m_output->data();
}

void TransportHttpCallback::Reset()
{
    {
        std::lock_guard<std::mutex> guard(m_waitLock);
        m_finished = false;
        m_publishedChecked = 0;
    }
    m_output->clear();
    m_received.store(0);
    m_overflow.store(false);
    m_ok.store(false);
    m_status.store(URL::DOWNLOAD_SUCCESS);
    m_httpStatus.store(0);
    m_rangeReported.store(false);
    m_rangeFirst.store(-1);
    m_rangeLast.store(-1);
    m_checked.store(false);
    m_wrongRange.store(false);
    m_checkedRecords = 0;
    m_digestFailed.store(false);
    m_tooSlow.store(false);
}

void TransportHttpCallback::WaitDone()
{
    std::unique_lock<std::mutex> guard(m_waitLock);
    m_waitChanged.wait(guard, [this] { return m_finished; });
}

size_t TransportHttpCallback::WaitForChecked(size_t seen, bool& done)
{
    std::unique_lock<std::mutex> guard(m_waitLock);
    m_waitChanged.wait(guard, [this, seen] { return m_finished || m_publishedChecked > seen; });
    done = m_finished;
    return m_publishedChecked;
}

void TransportHttpCallback::PublishChecked(size_t records)
{
    {
        std::lock_guard<std::mutex> guard(m_waitLock);
        m_publishedChecked = records;
    }
    m_waitChanged.notify_one();
}

bool TransportHttpCallback::BlocksVerified()
{
    if (m_md5size <= 0 || m_digestFailed.load() || m_output->empty())
    {
        return false;
    }
    return VerifyRecordsFrom(*m_output, m_md5size, m_checkedRecords, true);
}

void TransportHttpCallback::SetRange(u64 first, u64 last)
{
    m_first = first;
    m_last = last;
}

void TransportHttpCallback::SetCookie(const std::string& name, const std::string& value)
{
    m_cookieName = name;
    m_cookieValue = value;
}

void TransportHttpCallback::OnStatusCode(int code)
{
    m_httpStatus.store(code);
}

void TransportHttpCallback::OnContentRange(i64 first, i64 last, i64 /*total*/)
{
    m_rangeReported.store(true);
    m_rangeFirst.store(first);
    m_rangeLast.store(last);
}

unsigned TransportHttpCallback::GetTimeoutMs()
{
    return m_timeoutMs > 0 ? static_cast<unsigned>(m_timeoutMs) : 0u;
}

URL::ByteRange TransportHttpCallback::GetRange()
{
    return {static_cast<i64>(m_first), static_cast<i64>(m_last)};
}

bool TransportHttpCallback::IsCanceled()
{
    return m_overflow.load() || m_wrongRange.load() || IsStreamingStopped();
}

bool TransportHttpCallback::IsStopRequested()
{
    return IsStreamingStopped();
}

bool TransportHttpCallback::IsSynchronous()
{
    return UsesSynchronousTransport();
}

URL::Cookie TransportHttpCallback::GetCookie()
{
    if (m_cookieName.empty() || m_cookieValue.empty())
    {
        return {nullptr, nullptr};
    }
    return {m_cookieName.c_str(), m_cookieValue.c_str()};
}

bool TransportHttpCallback::ReplyIsTheRange() const
{
    const int code = m_httpStatus.load();
    if (code == 206)
    {
        return m_rangeReported.load() && m_rangeFirst.load() == static_cast<i64>(m_first) &&
               m_rangeLast.load() == static_cast<i64>(m_last);
    }
    if (code == 200)
    {
        // The whole resource: from position 0 its first bytes are the range (the rest is
        // cut off, a shorter body fails as short); anywhere else they are not.
        return m_first == 0;
    }
    return false;
}

bool TransportHttpCallback::OnData(const void* data, unsigned length)
{
    if (length > 0)
    {
        RestartStreamingSilence(); // the server is there, whatever its bytes are worth
    }
    if (!m_checked.exchange(true) && !ReplyIsTheRange())
    {
        m_wrongRange.store(true);
    }
    if (m_wrongRange.load())
    {
        return true; // taken nowhere; IsCanceled ends the download
    }
    const u64 wanted = m_last - m_first + 1;
    const u64 received = m_received.load();
    if (received >= wanted)
    {
        m_overflow.store(true);
    }
    if (length > 0)
    {
        // Never past the reserved room either: the fetching thread reads the body while
        // it grows.
        const u64 room = std::min<u64>(wanted > received ? wanted - received : 0,
                                       m_output->capacity() - m_output->size());
        const u64 taken = std::min<u64>(length, room);
        m_output->append(static_cast<const char*>(data), static_cast<size_t>(taken));
        m_received.store(received + taken);
        const size_t record = static_cast<size_t>(m_md5size) + kDigestTextSize;
        if (m_md5size > 0 && !m_digestFailed.load() &&
            m_output->size() / record >= m_checkedRecords + kRecordsPerCheck)
        {
            const bool matched = VerifyRecordsFrom(*m_output, m_md5size, m_checkedRecords, false);
            // The records before a bad one are checked all the same: the fetching thread
            // may keep them, however the body happened to arrive.
            PublishChecked(m_checkedRecords);
            if (!matched)
            {
                m_digestFailed.store(true); // the rest need not be looked at: the part is retried
            }
        }
        if (taken < length)
        {
            m_overflow.store(true);
        }
    }
    return true;
}

void TransportHttpCallback::OnComplete(URL::DownloadStatus status)
{
    m_status.store(status);
    if (status == URL::DOWNLOAD_SUCCESS && !m_checked.load() && !ReplyIsTheRange())
    {
        m_wrongRange.store(true); // a reply without a body
    }
    // A download we cancelled after its range was in (more bytes followed) delivered the
    // range; one cancelled for the wrong reply did not.
    const bool cutOff = status == URL::DOWNLOAD_CANCELED && m_overflow.load();
    m_ok.store((status == URL::DOWNLOAD_SUCCESS || cutOff) && !m_wrongRange.load());
    // Told under the lock: once the waiter sees the download complete, this callback
    // may be reused or go.
    std::lock_guard<std::mutex> guard(m_waitLock);
    m_finished = true;
    m_waitChanged.notify_one();
}
} // namespace Halvorne::Streaming::Transport
