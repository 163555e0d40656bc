// The stall watchdog: hands watched threads whose heartbeat is too old to the handler.
#include "core/thread/Thread.h"

#include "core/time/Time.h"

namespace Halvorne::Thread
{
namespace
{
// A stall is noticed up to about one pass after its limit has run out.
constexpr unsigned kPassMilliseconds = 250;

std::atomic<StallHandler> g_handler{nullptr};
std::atomic<bool> g_running{false};

// Runs on the watchdog thread; user points to the one time that the whole pass is measured
// against.
void CheckRecord(ThreadRecord* record, void* user)
{
    const u64 now = *static_cast<const u64*>(user);
    const u64 limit = record->m_stallTimeout.load(std::memory_order_acquire);
    if (limit == 0)
    {
        return;
    }
    const u64 beat = record->m_lastHeartbeat.load(std::memory_order_acquire);
    // A heartbeat taken after now (by another thread meanwhile) is no stall.
    if (now < beat || now - beat < limit)
    {
        return;
    }
    // An age equal to the limit already counts as a stall. Nothing is marked as reported, so the
    // handler is called again on each pass until a heartbeat arrives or the limit becomes 0.
    if (StallHandler handler = g_handler.load(std::memory_order_acquire))
    {
        handler(record, &now);
    }
}

// Runs until the process ends.
int RunWatchdog(void*)
{
    for (;;)
    {
        u64 now = Time::Now();
        ForEachThread(CheckRecord, &now);
        Sleep(kPassMilliseconds);
    }
}
} // namespace

void Heartbeat(ThreadRecord* record)
{
    if (!record)
    {
        record = GetCurrent();
    }
    if (record)
    {
        record->m_lastHeartbeat.store(Time::Now(), std::memory_order_release);
    }
}

void SetStallTimeout(ThreadRecord* record, u64 nanoseconds)
{
    if (!record)
    {
        record = GetCurrent();
    }
    if (!record)
    {
        return;
    }
    // The heartbeat is renewed before the limit is stored; the other way round, a pass in between
    // could judge an old heartbeat by the new limit.
    if (nanoseconds != 0)
    {
        Heartbeat(record);
    }
    record->m_stallTimeout.store(nanoseconds, std::memory_order_release);
    if (nanoseconds != 0)
    {
        StartWatchdog();
    }
}

void SetStallHandler(StallHandler handler)
{
    g_handler.store(handler, std::memory_order_release);
}

void StartWatchdog()
{
    bool expected = false;
    // Only the caller that turns the flag from false to true creates the thread.
    if (!g_running.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
    {
        return;
    }
    ThreadRecord* record = nullptr;
    if (!CreateWithSystemName(RunWatchdog, nullptr, &record, "", "Halvorne Watch"))
    {
        // Clearing the flag lets a later call try again.
        g_running.store(false, std::memory_order_release);
        return;
    }
    Release(record);
}
} // namespace Halvorne::Thread
