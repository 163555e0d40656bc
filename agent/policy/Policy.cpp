/*
 * Decides when a policy's message may run, from its last run, its interval, a trigger flag and an
 * optional retry time. IsDue claims a due policy by marking it busy, and MarkRun gives it back
 * with the times reset, so one run cannot be collected twice. Public calls that read or change
 * these fields take the owning handler's lock. The Unlocked variants serve callers that already
 * hold it.
 */
#include "agent/policy/Policy.h"

#include "agent/policy/PolicyClock.h"
#include "agent/policy/PolicyHandler.h"

#include <algorithm>

namespace Agent
{
namespace
{
// The owning handler's lock, when the policy has one.
class HandlerGuard
{
public:
    // The mutex is fetched once, so the destructor unlocks the one that was locked. Without a
    // handler nothing is locked.
    explicit HandlerGuard(PolicyHandler* handler) : m_mutex(handler != nullptr ? handler->GetLock() : nullptr)
    {
        if (m_mutex != nullptr)
        {
            Halvorne::Lock::Mutex::Lock(m_mutex);
        }
    }
    ~HandlerGuard()
    {
        if (m_mutex != nullptr)
        {
            Halvorne::Lock::Mutex::Unlock(m_mutex);
        }
    }
    HandlerGuard(const HandlerGuard&) = delete;
    HandlerGuard& operator=(const HandlerGuard&) = delete;

private:
    Halvorne::Lock::Mutex* m_mutex;
};
} // namespace

Halvorne::u64 IntervalMicroseconds(Halvorne::u32 ms)
{
    // Widened before multiplying: 0xFFFFFFFF ms becomes 4,294,967,295,000, beyond 32 bits. An
    // input of 50 is raised to 100 and gives 100,000.
    return static_cast<Halvorne::u64>(ms < kMinimumIntervalMs ? kMinimumIntervalMs : ms) * 1000u;
}

Policy::Policy(Scoped<BaseMessage> message, Halvorne::u32 intervalMs)
    : m_lastRun(PolicyNow()), m_interval(IntervalMicroseconds(intervalMs)), m_message(std::move(message))
{
}

Policy::Policy(Scoped<BaseMessage> message) : Policy(std::move(message), kMinimumIntervalMs) {}

bool Policy::RunIfOlderThan(Halvorne::u32 maxAgeMs)
{
    HandlerGuard guard(m_handler);
    return RunIfOlderThanUnlocked(maxAgeMs);
}

bool Policy::RunIfOlderThanUnlocked(Halvorne::u32 maxAgeMs)
{
    if (m_busy)
    {
        return true;
    }
    const Halvorne::u64 now = PolicyNow();
    // A last run later than now counts as age 0 instead of wrapping to a huge age.
    const Halvorne::u64 age = now >= m_lastRun ? now - m_lastRun : 0;
    if (age <= static_cast<Halvorne::u64>(maxAgeMs) * 1000u)
    {
        return true;
    }
    MakeDueUnlocked(now);
    m_triggered = true;
    return false;
}

void Policy::MakeDue()
{
    HandlerGuard guard(m_handler);
    MakeDueUnlocked(PolicyNow());
}

// Only ever moves the last run back. With interval 1,000,000, now 5,000,000 and last run 4,500,000
// it becomes 4,000,000. Elapsed then equals the interval, while IsDue wants more, so callers
// needing a run at this very moment also set m_triggered. When the clock is younger than the
// interval, the last run can go no lower than 0.
void Policy::MakeDueUnlocked(Halvorne::u64 now)
{
    if (now < m_interval)
    {
        m_lastRun = 0;
    }
    else if (now - m_interval < m_lastRun)
    {
        m_lastRun = now - m_interval;
    }
}

void Policy::SetInterval(Halvorne::u32 intervalMs)
{
    HandlerGuard guard(m_handler);
    const Halvorne::u64 interval = IntervalMicroseconds(intervalMs);
    // Shortening may leave the last run already too old: from an hour to 200 ms with a run 5 s ago
    // triggers at once. A busy policy is not triggered and only takes the new interval.
    if (interval < m_interval)
    {
        (void)RunIfOlderThanUnlocked(intervalMs < kMinimumIntervalMs ? kMinimumIntervalMs : intervalMs);
    }
    m_interval = interval;
}

bool Policy::IsDue(Halvorne::u64 now, Halvorne::u32& remainingMs)
{
    HandlerGuard guard(m_handler);
    const Halvorne::u64 ms = m_interval / 1000u;
    const Halvorne::u32 intervalMs = ms > kNoRepeatMs ? kNoRepeatMs : static_cast<Halvorne::u32>(ms);
    if (m_busy)
    {
        remainingMs = intervalMs;
        return false;
    }
    const Halvorne::u64 elapsed = now >= m_lastRun ? now - m_lastRun : 0;
    if (m_triggered || elapsed > m_interval || (m_retryAt != 0 && now >= m_retryAt))
    {
        // Claimed here; further collections pass it over until MarkRun clears the flag.
        m_busy = true;
        remainingMs = intervalMs;
        return true;
    }
    // Not due means elapsed is at most the interval, and now is before any retry time, so neither
    // subtraction can wrap.
    Halvorne::u64 remaining = (m_interval - elapsed) / 1000u;
    if (m_retryAt != 0)
    {
        remaining = std::min(remaining, (m_retryAt - now) / 1000u);
    }
    remainingMs = remaining > kNoRepeatMs ? kNoRepeatMs : static_cast<Halvorne::u32>(remaining);
    return false;
}

void Policy::MarkRun()
{
    {
        HandlerGuard guard(m_handler);
        m_lastRun = PolicyNow();
        m_busy = false;
        m_triggered = false;
        m_retryAt = 0;
    }
    if (m_message)
    {
        m_message->Restart();
    }
}

void Policy::Trigger()
{
    HandlerGuard guard(m_handler);
    MakeDueUnlocked(PolicyNow());
    m_triggered = true;
}

Halvorne::u64 Policy::DueTime() const
{
    // An unsigned sum, as the due times are compared.
    const Halvorne::u64 due = m_lastRun + m_interval;
    return m_retryAt != 0 && m_retryAt < due ? m_retryAt : due;
}

// Takes no lock, so the caller must hold the handler's, as the sort in CollectDuePolicies does.
bool Policy::CompareDueTime(const Scoped<Policy>& a, const Scoped<Policy>& b)
{
    return a->DueTime() < b->DueTime();
}

bool Policy::IsBusy() const
{
    HandlerGuard guard(m_handler);
    return m_busy;
}

bool Policy::IsTriggered() const
{
    HandlerGuard guard(m_handler);
    return m_triggered;
}

Halvorne::u64 Policy::GetLastRun() const
{
    HandlerGuard guard(m_handler);
    return m_lastRun;
}

Halvorne::u64 Policy::GetInterval() const
{
    HandlerGuard guard(m_handler);
    return m_interval;
}

Halvorne::u64 Policy::GetRetryAt() const
{
    HandlerGuard guard(m_handler);
    return m_retryAt;
}
} // namespace Agent
