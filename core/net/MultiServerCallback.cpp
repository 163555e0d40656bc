// Multi-server attempts: forwarding while attached, the detached answers, statistics.
#include "core/net/MultiServerCallback.h"

#include "core/time/AwakeStopwatch.h"
#include "core/time/Time.h"

#include <algorithm>

namespace Halvorne::URL
{
namespace
{
// What a detached attempt asks for: nothing of the caller's, a limit of its own.
constexpr unsigned kDetachedTimeoutMs = 60000;
// The wait for a server's response looks at the time this often; a gap of more than a
// few of them is the program standing still.
constexpr unsigned kResponseSliceMs = 100;
// 3 * 100 = 300 ms, handed to the stopwatch in WaitForResponse as its largest step.
constexpr u32 kResponseLargestStepMs = 3 * kResponseSliceMs;
} // namespace

// The names are copied, with null becoming empty, so the arguments need not outlive the call. The
// clock starts here, so latency and throughput include the time spent on connecting.
MultiServerCallback::MultiServerCallback(DownloadCallback* inner, const char* serverName, const char* host,
                                         ServerList* servers)
    : m_inner(inner), m_serverName(serverName != nullptr ? serverName : ""), m_host(host != nullptr ? host : ""),
      m_servers(servers), m_startTime(Time::GetTickNanoseconds())
{
    Halvorne::Lock::Mutex::Init(&m_forwardLock);
    const char* userAgent = inner != nullptr ? inner->GetUserAgent() : nullptr;
    // Kept apart from the text so that a null user agent stays distinct from an empty one in
    // GetUserAgent.
    m_hasUserAgent = userAgent != nullptr;
    if (m_hasUserAgent)
    {
        m_userAgent = userAgent;
    }
    if (m_servers != nullptr)
    {
        // An abandoned transfer can outlast the download that started it and still records its
        // statistics, so it needs the list kept alive.
        Halvorne::Lock::RefCounted::AddRef(m_servers);
    }
}

MultiServerCallback::~MultiServerCallback()
{
    if (m_servers != nullptr)
    {
        Halvorne::Lock::RefCounted::Release(m_servers);
    }
    Halvorne::Lock::Mutex::Destroy(&m_forwardLock);
}

void MultiServerCallback::Release()
{
    // fetch_sub returns the count before the decrement: the first of the two releases sees 2 and
    // leaves the object, the second sees 1 and deletes it. The acquire-release order makes the
    // other thread's writes visible before the destructor runs.
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        delete this;
    }
}

// The lock stays held while fn runs, which is what makes Detach wait for a running call and shut
// out later ones. The flag can be read relaxed because it is changed under this same lock.
template <typename Result, typename Fn>
Result MultiServerCallback::Forward(Result detached, Fn fn)
{
    Halvorne::Lock::ScopedLock guard(&m_forwardLock);
    if (m_inner != nullptr && m_active.load(std::memory_order_relaxed))
    {
        return fn(m_inner);
    }
    return detached;
}

// Blocks while a forwarded call is running. From then on each forwarding method gives its detached
// answer, while the statistics are still recorded.
void MultiServerCallback::Detach()
{
    Halvorne::Lock::ScopedLock guard(&m_forwardLock);
    m_active.store(false, std::memory_order_release);
    m_inner = nullptr;
}

bool MultiServerCallback::DetachUnlessAnswered()
{
    Halvorne::Lock::ScopedLock guard(&m_forwardLock);
    // m_answered is set under this lock just before the caller's callback is told, so the test and
    // the detaching cannot be split by a report. An attempt that is already detached gives true
    // again.
    if (m_answered && m_inner != nullptr && m_active.load(std::memory_order_relaxed))
    {
        return false;
    }
    m_active.store(false, std::memory_order_release);
    m_inner = nullptr;
    return true;
}

bool MultiServerCallback::WaitForResponse(unsigned ms)
{
    // In slices, on awake time: a program stopped while the server answered finds the
    // answer when it goes on, and does not ask the next server for the same bytes.
    Time::AwakeStopwatch waited(kResponseLargestStepMs);
    u32 elapsed = 0;
    // The body runs at least once, so even ms = 0 looks at the event. With 250 ms the slices are
    // about 100, 100 and 50.
    do
    {
        // The loop goes on only while elapsed is below ms, so this unsigned subtraction cannot
        // wrap.
        const unsigned slice = std::min<unsigned>(ms - elapsed, kResponseSliceMs);
        if (Halvorne::Lock::Event::TimedWait(slice, &m_responded) != nullptr)
        {
            return false;
        }
        elapsed = waited.ElapsedMs();
    } while (elapsed < ms);
    if (m_servers != nullptr)
    {
        // The list's lock covers both the lookup and the change, since the list is shared and Find
        // returns a pointer into it. A server no longer listed is passed over.
        ServerListLock guard(m_servers);
        if (ServerList::Server* server = m_servers->Find(m_serverName.c_str()))
        {
            server->timeouts += 1;
        }
    }
    return true;
}

// Called outside Forward, so a server that answers after its attempt was abandoned still gets its
// latency recorded.
void MultiServerCallback::RecordLatency()
{
    if (m_servers == nullptr)
    {
        return;
    }
    const double sample = static_cast<double>(Time::GetTickNanoseconds() - m_startTime + 1);
    ServerListLock guard(m_servers);
    if (ServerList::Server* server = m_servers->Find(m_serverName.c_str()))
    {
        server->latency.Add(sample);
        // The maximum is that of the running average, not of single samples, so one slow answer
        // moves it only as far as it moves the average.
        server->maxLatency = std::max(server->maxLatency, server->latency.Average());
    }
}

void MultiServerCallback::RecordCompletion(DownloadStatus status)
{
    if (m_servers == nullptr)
    {
        return;
    }
    // The added 1 keeps elapsed above zero when the clock has not moved, as it is the divisor of
    // the throughput below.
    const double elapsed = static_cast<double>(Time::GetTickNanoseconds() - m_startTime + 1);
    ServerListLock guard(m_servers);
    if (ServerList::Server* server = m_servers->Find(m_serverName.c_str()))
    {
        switch (status)
        {
        case DOWNLOAD_FAILED:
        case DOWNLOAD_TIMED_OUT:
        case DOWNLOAD_NOT_FOUND:
        case DOWNLOAD_FORBIDDEN:
        case DOWNLOAD_HOST_NOT_FOUND:
        case DOWNLOAD_NO_CONNECTION:
            server->failures += 1;
            break;
        case DOWNLOAD_SUCCESS:
            // Bytes per second from nanoseconds: 5,000,000 bytes in 2 seconds give about
            // 2,500,000.
            server->throughput.Add(static_cast<double>(m_byteCount) * 1e9 / elapsed);
            server->maxThroughput = std::max(server->maxThroughput, server->throughput.Average());
            // Passes the server's new average on to the list as a whole, still under the list's
            // lock.
            m_servers->UpdateMaximum(server->throughput.Average());
            break;
        default:
            break; // not modified, refused, canceled and bad request say nothing of the server
        }
    }
}

const char* MultiServerCallback::GetIfModifiedSince()
{
    return Forward<const char*>(nullptr, [](DownloadCallback* inner) { return inner->GetIfModifiedSince(); });
}

bool MultiServerCallback::WantsContent()
{
    return Forward(false, [](DownloadCallback* inner) { return inner->WantsContent(); });
}

void MultiServerCallback::OnLastModified(const char* value)
{
    // Forward has to return a value, so the reports without a result pass and return an unused 0.
    Forward(0, [value](DownloadCallback* inner) {
        inner->OnLastModified(value);
        return 0;
    });
}

void MultiServerCallback::OnContentLength(i64 length)
{
    Forward(0, [length](DownloadCallback* inner) {
        inner->OnContentLength(length);
        return 0;
    });
}

void MultiServerCallback::OnContentRange(i64 first, i64 last, i64 total)
{
    Forward(0, [first, last, total](DownloadCallback* inner) {
        inner->OnContentRange(first, last, total);
        return 0;
    });
}

void MultiServerCallback::OnResponseStarted()
{
    RecordLatency();
    // Set before forwarding and whether attached or not, so WaitForResponse wakes without waiting
    // for the caller's callback to finish.
    Halvorne::Lock::Event::Set(&m_responded);
    Forward(0, [this](DownloadCallback* inner) {
        // Set before the call and under the lock, so DetachUnlessAnswered cannot detach once the
        // caller's callback is about to hear from this server.
        m_answered = true;
        inner->OnResponseStarted();
        return 0;
    });
}

void MultiServerCallback::OnStatusCode(int code)
{
    // The first report of every response.
    Forward(0, [this, code](DownloadCallback* inner) {
        m_answered = true;
        inner->OnStatusCode(code);
        return 0;
    });
}

unsigned MultiServerCallback::GetTimeoutMs()
{
    return Forward(kDetachedTimeoutMs, [](DownloadCallback* inner) { return inner->GetTimeoutMs(); });
}

ByteRange MultiServerCallback::GetRange()
{
    return Forward(ByteRange{-1, -1}, [](DownloadCallback* inner) { return inner->GetRange(); });
}

const char* MultiServerCallback::GetAuthorization()
{
    return Forward<const char*>(nullptr, [](DownloadCallback* inner) { return inner->GetAuthorization(); });
}

// Builds the map once and returns that same map afterwards, so later changes to the caller's
// headers are not picked up. The headers are copied, which keeps the returned pointer good after a
// detach. If the first call comes after the detach, the map holds at most the host.
std::map<std::string, std::string>* MultiServerCallback::GetHeaders()
{
    if (m_headersBuilt)
    {
        return &m_headers;
    }
    Forward(0, [this](DownloadCallback* inner) {
        if (const std::map<std::string, std::string>* headers = inner->GetHeaders())
        {
            m_headers = *headers;
        }
        return 0;
    });
    if (!m_host.empty())
    {
        m_headers.emplace("Host", m_host); // a "Host" of the caller's stays
    }
    m_headersBuilt = true;
    return &m_headers;
}

bool MultiServerCallback::IsCanceled()
{
    // The detached answer is true, which is how an abandoned transfer learns that it should end.
    return Forward(true, [](DownloadCallback* inner) { return inner->IsCanceled(); });
}

bool MultiServerCallback::IsStopRequested()
{
    return Forward(false, [](DownloadCallback* inner) { return inner->IsStopRequested(); });
}

u64 MultiServerCallback::GetMaxBodyBytes()
{
    return Forward(u64{0}, [](DownloadCallback* inner) { return inner->GetMaxBodyBytes(); });
}

void MultiServerCallback::WaitForCompletion()
{
    // Not under the forwarding lock: the completion it waits for needs that lock. Only
    // the downloader, which is also the only one to detach, calls it.
    DownloadCallback* inner = nullptr;
    {
        Halvorne::Lock::ScopedLock guard(&m_forwardLock);
        // The pointer is copied out under the lock and used after it is released.
        if (m_active.load(std::memory_order_relaxed))
        {
            inner = m_inner;
        }
    }
    if (inner != nullptr)
    {
        inner->WaitForCompletion();
    }
}

const char* MultiServerCallback::GetPostData()
{
    return Forward<const char*>(nullptr, [](DownloadCallback* inner) { return inner->GetPostData(); });
}

const char* MultiServerCallback::GetContentType()
{
    return Forward<const char*>(nullptr, [](DownloadCallback* inner) { return inner->GetContentType(); });
}

const char* MultiServerCallback::GetMethod()
{
    // Detached: the default rule over the detached answers (no body, no content).
    return Forward<const char*>("HEAD", [](DownloadCallback* inner) { return inner->GetMethod(); });
}

bool MultiServerCallback::GetReservedFlag()
{
    return Forward(true, [](DownloadCallback* inner) { return inner->GetReservedFlag(); });
}

// Answered from the copy made at construction, so it needs no lock and gives the same text before
// and after a detach.
const char* MultiServerCallback::GetUserAgent()
{
    return m_hasUserAgent ? m_userAgent.c_str() : nullptr;
}

Cookie MultiServerCallback::GetCookie()
{
    return Forward(Cookie{nullptr, nullptr}, [](DownloadCallback* inner) { return inner->GetCookie(); });
}

bool MultiServerCallback::DisableCookieHandling()
{
    return Forward(true, [](DownloadCallback* inner) { return inner->DisableCookieHandling(); });
}

bool MultiServerCallback::OnData(const void* data, unsigned length)
{
    // Counted before forwarding, so the piece that gets refused is included. No lock is needed, as
    // only the download thread touches the count.
    m_byteCount += length;
    return Forward(false, [data, length](DownloadCallback* inner) { return inner->OnData(data, length); });
}

LowSpeedLimit MultiServerCallback::GetLowSpeedLimit()
{
    return Forward(LowSpeedLimit{}, [](DownloadCallback* inner) { return inner->GetLowSpeedLimit(); });
}

void MultiServerCallback::OnTooSlow()
{
    Forward(0, [](DownloadCallback* inner) {
        inner->OnTooSlow();
        return 0;
    });
}

bool MultiServerCallback::AcceptsConnection(int serverPort, int localPort)
{
    return Forward(true, [serverPort, localPort](DownloadCallback* inner) {
        return inner->AcceptsConnection(serverPort, localPort);
    });
}

// The download's last call on this object. Statistics are recorded whether or not the attempt is
// still attached; the caller's callback hears of the end only while it is.
void MultiServerCallback::OnComplete(DownloadStatus status)
{
    RecordCompletion(status);
    Forward(0, [this, status](DownloadCallback* inner) {
        m_answered = true;
        inner->OnComplete(status);
        return 0;
    });
    // A transfer can end without OnResponseStarted, for instance when the host is not found;
    // setting the event here spares WaitForResponse the rest of its time. It comes after the
    // forwarding, so a waiter woken by it finds the caller's callback already told.
    Halvorne::Lock::Event::Set(&m_responded);
    // Must stay last: it drops the download's reference and may delete this object, so no member
    // may be touched after it.
    Release();
}
} // namespace Halvorne::URL
