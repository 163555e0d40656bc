// Driving transfers through a libcurl multi handle.
#include "core/net/UrlTransferLoop.h"

#include "core/time/AwakeStopwatch.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace Halvorne::URL::Detail
{
TransferLoop::TransferLoop(bool makesSpareHandles) : m_makesSpareHandles(makesSpareHandles)
{
    if (EnsureCurl())
    {
        m_multi = curl_multi_init();
    }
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
}

bool TransferLoop::EndedUnsent(Transfer* transfer)
{
    if (!transfer->MustNotSend() && m_multi != nullptr)
    {
        return false;
    }
    transfer->Complete(m_multi == nullptr ? CURLE_FAILED_INIT : CURLE_OK, false);
    Transfer::Recycle(transfer);
    return true;
}

void TransferLoop::Start(Transfer* transfer)
{
    if (EndedUnsent(transfer))
    {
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
    if (EndedUnsent(transfer))
    {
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
    long curlMs = -1;
    curl_multi_timeout(m_multi, &curlMs);
    i64 limit = maxWaitMs;
    if (curlMs >= 0)
    {
        limit = std::min<i64>(limit, curlMs);
    }
    for (const Transfer* transfer : m_active)
    {
        const u64 deadline = transfer->Deadline();
        if (deadline == UINT64_MAX)
        {
            continue; // its clock has not started
        }
        // Rounded up, so the deadline has passed when the wait ends.
        const i64 untilMs = deadline <= nowNs ? 0 : static_cast<i64>((deadline - nowNs + 999'999) / 1'000'000);
        limit = std::min(limit, untilMs);
    }
    return static_cast<int>(std::max<i64>(limit, 0));
}

void TransferLoop::Run(int maxWaitMs, bool waitWhenIdle)
{
    if (m_multi == nullptr)
    {
        return;
    }
    int running = 0;
    curl_multi_perform(m_multi, &running);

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

    // Awake time: rounds come at least once a second while transfers run, so a longer
    // gap is the program standing still, and no limit runs out for it.
    const u64 now = m_awake.ElapsedMs64() * 1'000'000u;
    for (size_t i = 0; i < m_active.size();)
    {
        Transfer* transfer = m_active[i];
        transfer->DateProgress(now);
        if (transfer->Deadline() <= now && transfer->LimitRanOut(now))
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
    if (finished && !m_active.empty())
    {
        // A finished transfer may have freed the connection that a queued one waits
        // for; libcurl sets no timer for that one, so the next round comes at once.
        return;
    }
    // Until the network has news, the thread is free for work that would otherwise hold
    // up a transfer.
    DoHousekeeping(m_makesSpareHandles);
    curl_multi_poll(m_multi, nullptr, 0, WaitLimitMs(maxWaitMs, now), nullptr);
}

namespace
{
// Idle loops beyond this many are closed with their connections: enough for every
// read-ahead thread and the readers besides, so none of their connections is dropped.
constexpr size_t kMaxIdleLoops = 24;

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
    if (m_multi != nullptr)
    {
        curl_multi_wakeup(m_multi);
    }
}
} // namespace Halvorne::URL::Detail
