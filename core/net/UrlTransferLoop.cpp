// Driving transfers through a libcurl multi handle.
#include "core/net/UrlTransferLoop.h"

#include "core/time/Time.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>

namespace Halvorne::URL::Detail
{
namespace
{
// Socket events taken from the epoll set per wait.
constexpr int kMaxEvents = 64;
} // namespace

TransferLoop::TransferLoop(bool makesSpareHandles) : m_makesSpareHandles(makesSpareHandles)
{
    if (!EnsureCurl())
    {
        return;
    }
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = m_wakeFd;
    if (m_epoll < 0 || m_wakeFd < 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &wake) != 0)
    {
        return;
    }
    m_multi = curl_multi_init();
    if (m_multi != nullptr &&
        (curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &TransferLoop::SocketThunk) != CURLM_OK ||
         curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, static_cast<void*>(this)) != CURLM_OK ||
         curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &TransferLoop::TimerThunk) != CURLM_OK ||
         curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, static_cast<void*>(this)) != CURLM_OK))
    {
        curl_multi_cleanup(m_multi);
        m_multi = nullptr;
    }
}

bool TransferLoop::IsWatched(int fd) const
{
    return fd >= 0 && static_cast<size_t>(fd) < m_watched.size() && m_watched[static_cast<size_t>(fd)] != 0;
}

int TransferLoop::SocketThunk(CURL*, curl_socket_t socket, int what, void* self, void*)
{
    TransferLoop* loop = static_cast<TransferLoop*>(self);
    if (socket < 0)
    {
        return 0;
    }
    const size_t index = static_cast<size_t>(socket);
    if (what == CURL_POLL_REMOVE)
    {
        // Left in the set when it can be told apart: a kept connection is mostly watched
        // again by the next transfer, and an event while it is not watched takes it out
        // (WaitAndAct).
        if (index < loop->m_watched.size())
        {
            loop->m_watched[index] = 0;
        }
        else
        {
            (void)epoll_ctl(loop->m_epoll, EPOLL_CTL_DEL, socket, nullptr);
        }
        return 0;
    }
    epoll_event event{};
    event.events = ((what & CURL_POLL_IN) != 0 ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) != 0 ? EPOLLOUT : 0u);
    event.data.fd = socket;
    try
    {
        if (index >= loop->m_watched.size())
        {
            loop->m_watched.resize(index + 1, 0);
        }
        loop->m_watched[index] = 1;
    }
    catch (const std::bad_alloc&)
    {
        // Not recorded: its events are still acted on while it is watched (below), and
        // its removal takes it out of the set at once.
    }
    if (epoll_ctl(loop->m_epoll, EPOLL_CTL_MOD, socket, &event) != 0 && errno == ENOENT)
    {
        // A socket that cannot be watched leaves its transfer to the no-progress limit.
        (void)epoll_ctl(loop->m_epoll, EPOLL_CTL_ADD, socket, &event);
    }
    return 0;
}

int TransferLoop::TimerThunk(CURLM*, long timeoutMs, void* self)
{
    TransferLoop* loop = static_cast<TransferLoop*>(self);
    loop->m_timerNs = timeoutMs < 0 ? UINT64_MAX : Time::GetTickNanoseconds() + u64(timeoutMs) * 1'000'000u;
    return 0;
}

TransferLoop::~TransferLoop()
{
    for (Transfer* transfer : m_active)
    {
        curl_multi_remove_handle(m_multi, transfer->Easy());
        Transfer::Recycle(transfer);
    }
    for (auto& [key, slots] : m_hosts)
    {
        for (Transfer* transfer : slots.waiting)
        {
            Transfer::Recycle(transfer);
        }
    }
    if (m_multi != nullptr)
    {
        curl_multi_cleanup(m_multi);
    }
    if (m_wakeFd >= 0)
    {
        close(m_wakeFd);
    }
    if (m_epoll >= 0)
    {
        close(m_epoll);
    }
}

void TransferLoop::Start(Transfer* transfer)
{
    if (transfer->MustNotSend() || !IsValid())
    {
        transfer->Complete(!IsValid() ? CURLE_FAILED_INIT : CURLE_OK, false);
        Transfer::Recycle(transfer);
        return;
    }
    const unsigned limit = GetMaxConnectionsPerHost();
    bool started = false;
    try
    {
        const auto entry = m_hosts.try_emplace(transfer->HostKey()).first;
        HostSlots& slots = entry->second;
        if (limit != 0 && (slots.underWay >= limit || !slots.waiting.empty()))
        {
            slots.waiting.push_back(transfer);
            ++m_waiting;
            return;
        }
        started = Add(transfer);
        if (started)
        {
            ++slots.underWay;
        }
        else if (slots.underWay == 0 && slots.waiting.empty())
        {
            m_hosts.erase(entry);
        }
    }
    catch (const std::bad_alloc&)
    {
    }
    if (!started)
    {
        // Completed only now: its callback may start transfers on this loop, which
        // changes the host records used above.
        Fail(transfer);
    }
}

void TransferLoop::Perform(Transfer* transfer, int maxWaitMs)
{
    if (transfer->MustNotSend() || !IsValid())
    {
        transfer->Complete(!IsValid() ? CURLE_FAILED_INIT : CURLE_OK, false);
        Transfer::Recycle(transfer);
        return;
    }
    if (!Add(transfer))
    {
        Fail(transfer);
        return;
    }
    while (!m_active.empty())
    {
        Run(maxWaitMs, false);
    }
}

bool TransferLoop::Add(Transfer* transfer)
{
    const i64 hostLimit = GetMaxConnectionsPerHost();
    if (hostLimit != m_hostLimit &&
        curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(hostLimit)) == CURLM_OK)
    {
        m_hostLimit = hostLimit;
    }
    try
    {
        m_active.push_back(transfer);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (curl_multi_add_handle(m_multi, transfer->Easy()) != CURLM_OK)
    {
        m_active.pop_back();
        return false;
    }
    return true;
}

void TransferLoop::Fail(Transfer* transfer)
{
    transfer->Complete(CURLE_FAILED_INIT, false);
    Transfer::Recycle(transfer);
}

void TransferLoop::Release(const std::string& hostKey)
{
    const auto found = m_hosts.find(hostKey);
    if (found == m_hosts.end())
    {
        return;
    }
    HostSlots& slots = found->second;
    if (slots.underWay > 0)
    {
        --slots.underWay;
    }
    const unsigned limit = GetMaxConnectionsPerHost();
    std::vector<Transfer*> failed;
    Transfer* unrecorded = nullptr; // failed when there was no room to defer it
    while (!slots.waiting.empty() && (limit == 0 || slots.underWay < limit))
    {
        Transfer* next = slots.waiting.front();
        slots.waiting.pop_front();
        --m_waiting;
        if (Add(next))
        {
            ++slots.underWay;
            continue;
        }
        try
        {
            failed.push_back(next);
        }
        catch (const std::bad_alloc&)
        {
            unrecorded = next;
            break;
        }
    }
    if (slots.underWay == 0 && slots.waiting.empty())
    {
        m_hosts.erase(found);
    }
    // Completions run last: a callback may start or end transfers of this host.
    for (Transfer* transfer : failed)
    {
        Fail(transfer);
    }
    if (unrecorded != nullptr)
    {
        Fail(unrecorded);
    }
}

void TransferLoop::Finish(Transfer* transfer, CURLcode result, bool timedOut)
{
    m_active.erase(std::find(m_active.begin(), m_active.end(), transfer));
    curl_multi_remove_handle(m_multi, transfer->Easy());
    transfer->Complete(result, timedOut);
    // The callback is done with it, but its host key names the records until then.
    Release(transfer->HostKey());
    Transfer::Recycle(transfer);
}

int TransferLoop::WaitLimitMs(int maxWaitMs, u64 nowNs) const
{
    // Rounded up, so a deadline has passed when the wait ends.
    auto untilMs = [nowNs](u64 deadline) {
        return deadline <= nowNs ? i64{0} : static_cast<i64>((deadline - nowNs + 999'999) / 1'000'000);
    };
    i64 limit = maxWaitMs;
    if (m_timerNs != UINT64_MAX)
    {
        limit = std::min(limit, untilMs(m_timerNs));
    }
    for (const Transfer* transfer : m_active)
    {
        const u64 deadline = transfer->Deadline();
        if (deadline == UINT64_MAX)
        {
            continue; // its clock has not started
        }
        limit = std::min(limit, untilMs(deadline));
    }
    return static_cast<int>(std::max<i64>(limit, 0));
}

void TransferLoop::RunDueTimer()
{
    if (m_timerNs == UINT64_MAX || m_timerNs > Time::GetTickNanoseconds())
    {
        return;
    }
    m_timerNs = UINT64_MAX; // libcurl sets it again when it wants
    int running = 0;
    curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
}

bool TransferLoop::DeliverCompletions()
{
    int queued = 0;
    bool finished = false;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued))
    {
        if (message->msg != CURLMSG_DONE)
        {
            continue;
        }
        void* self = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &self);
        // The message is invalid once its handle is removed: read the result first.
        const CURLcode result = message->data.result;
        Finish(static_cast<Transfer*>(self), result, false);
        finished = true;
    }
    return finished;
}

void TransferLoop::WaitAndAct(int waitMs)
{
    epoll_event events[kMaxEvents];
    const int ready = epoll_wait(m_epoll, events, kMaxEvents, waitMs);
    for (int i = 0; i < ready; ++i)
    {
        const int fd = events[i].data.fd;
        const u32 what = events[i].events;
        if (fd == m_wakeFd)
        {
            u64 count = 0;
            (void)!read(m_wakeFd, &count, sizeof count);
            continue;
        }
        // A socket libcurl no longer watches (a kept connection the server closed, say)
        // leaves the set, or it would end every wait at once.
        if (!IsWatched(fd) && static_cast<size_t>(fd) < m_watched.size())
        {
            (void)epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            continue;
        }
        int bits = 0;
        bits |= (what & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) != 0 ? CURL_CSELECT_IN : 0;
        bits |= (what & EPOLLOUT) != 0 ? CURL_CSELECT_OUT : 0;
        bits |= (what & EPOLLERR) != 0 ? CURL_CSELECT_ERR : 0;
        int running = 0;
        curl_multi_socket_action(m_multi, fd, bits, &running);
    }
}

void TransferLoop::Run(int maxWaitMs, bool waitWhenIdle)
{
    if (!IsValid())
    {
        return;
    }
    RunDueTimer();
    bool finished = DeliverCompletions();

    const u64 now = Time::GetTickNanoseconds();
    for (size_t i = 0; i < m_active.size();)
    {
        Transfer* transfer = m_active[i];
        transfer->DateProgress(now);
        if (transfer->Deadline() <= now)
        {
            Finish(transfer, CURLE_OPERATION_TIMEDOUT, true);
            continue; // Finish removed it from m_active
        }
        ++i;
    }

    if (m_active.empty() && !waitWhenIdle)
    {
        return;
    }
    // A finished transfer may have freed the connection that a queued one waits for:
    // the next round comes at once.
    const int waitMs = finished && !m_active.empty() ? 0 : WaitLimitMs(maxWaitMs, now);
    if (waitMs > 0)
    {
        // Until the network has news, the thread is free for work that would otherwise
        // hold up a transfer.
        DoHousekeeping(m_makesSpareHandles);
    }
    WaitAndAct(waitMs);
    (void)DeliverCompletions();
}

namespace
{
// Idle loops beyond this many are closed with their connections.
constexpr size_t kMaxIdleLoops = 8;

struct IdleLoops
{
    std::mutex lock;
    std::vector<TransferLoop*> loops; // the most recently used last
};

IdleLoops& TheIdleLoops()
{
    // Never freed: loops may be returned until the process ends.
    static IdleLoops* const idle = new IdleLoops;
    return *idle;
}
} // namespace

TransferLoop* TakeIdleLoop()
{
    IdleLoops& idle = TheIdleLoops();
    {
        std::lock_guard<std::mutex> guard(idle.lock);
        if (!idle.loops.empty())
        {
            TransferLoop* loop = idle.loops.back();
            idle.loops.pop_back();
            return loop;
        }
    }
    TransferLoop* loop = new (std::nothrow) TransferLoop(true);
    if (loop != nullptr && !loop->IsValid())
    {
        delete loop;
        return nullptr;
    }
    return loop;
}

void ReturnIdleLoop(TransferLoop* loop)
{
    IdleLoops& idle = TheIdleLoops();
    {
        std::lock_guard<std::mutex> guard(idle.lock);
        if (idle.loops.size() < kMaxIdleLoops)
        {
            try
            {
                idle.loops.push_back(loop);
                return;
            }
            catch (const std::bad_alloc&)
            {
            }
        }
    }
    delete loop;
}

void TransferLoop::Wake()
{
    if (m_wakeFd >= 0)
    {
        const u64 one = 1;
        (void)!write(m_wakeFd, &one, sizeof one);
    }
}
} // namespace Halvorne::URL::Detail
