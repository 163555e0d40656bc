/*
 * Keeps policies in a map by key hash and serves two sides: callers that add, hurry or reschedule
 * them, and the thread that collects and runs what is due. A turn goes through CollectDuePolicies,
 * the message's run, MarkRun and, where wanted, RetryIfNoRepeat. Collecting also works out how
 * long the thread may sleep, and changes that may shorten that sleep set the event. The lock must
 * be recursive, since methods holding it call others that take it again.
 */
#include "agent/policy/PolicyHandler.h"

#include "agent/policy/PolicyClock.h"

#include <algorithm>

namespace Agent
{
using Halvorne::Lock::ScopedLock;

PolicyHandler::PolicyHandler() { Halvorne::Lock::Mutex::Init(&m_lock); }

PolicyHandler::~PolicyHandler()
{
    // Clear takes the lock, so it has to come before the lock is destroyed.
    Clear();
    Halvorne::Lock::Mutex::Destroy(&m_lock);
}

void PolicyHandler::Clear()
{
    std::map<Halvorne::u64, Entry> policies;
    {
        ScopedLock lock(&m_lock);
        // A collected list may still hold a policy: it must not reach for this lock.
        for (auto& [hash, entry] : m_policies)
        {
            if (entry.policy)
            {
                entry.policy->SetHandler(nullptr);
            }
        }
        policies.swap(m_policies);
    }
    // Released outside the lock: a message's last reference may free a resource.
}

void PolicyHandler::AddPolicy(const PolicyKey& key, const Scoped<Policy>& policy)
{
    {
        ScopedLock lock(&m_lock);
        Entry& entry = m_policies[key.Hash()];
        if (entry.policy && entry.policy != policy)
        {
            // The replaced policy may live on in a collected list, so it must stop using this
            // handler's lock.
            entry.policy->SetHandler(nullptr);
        }
        entry.key = key;
        entry.policy = policy;
        if (policy)
        {
            policy->SetHandler(this);
        }
    }
    // Set after the lock is released, so the woken thread need not wait for this one.
    Wake();
}

Scoped<Policy> PolicyHandler::FindPolicy(const PolicyKey& key)
{
    ScopedLock lock(&m_lock);
    // Indexing creates a missing entry, whose key is then filled in below. Callers must still
    // expect a null policy.
    Entry& entry = m_policies[key.Hash()];
    if (entry.key.Hash() == 0)
    {
        entry.key = key;
    }
    return entry.policy;
}

void PolicyHandler::Reschedule(const PolicyKey& key, Halvorne::u32 intervalMs)
{
    bool wake = false;
    {
        ScopedLock lock(&m_lock);
        Scoped<Policy> policy = FindPolicy(key);
        if (!policy)
        {
            return;
        }
        const Halvorne::u32 ms = intervalMs < kMinimumIntervalMs ? kMinimumIntervalMs : intervalMs;
        const Halvorne::u64 interval = static_cast<Halvorne::u64>(ms) * 1000u;
        // Tested against the old interval, which must therefore be overwritten only afterwards.
        if (interval < policy->m_interval)
        {
            (void)policy->RunIfOlderThanUnlocked(ms);
        }
        policy->m_interval = interval;
        // Wakes only if the thread would oversleep: with a wait of 5000 ms, an interval of 200 ms
        // wakes it and one of 6000 ms does not.
        wake = interval < static_cast<Halvorne::u64>(m_wait) * 1000u;
    }
    if (wake)
    {
        Wake();
    }
}

void PolicyHandler::RunNow(const PolicyKey& key)
{
    {
        ScopedLock lock(&m_lock);
        Scoped<Policy> policy = FindPolicy(key);
        if (!policy)
        {
            return;
        }
        // Moving the last run back gives the policy an earlier place in the due order; the flag is
        // what makes IsDue accept it at once.
        policy->MakeDueUnlocked(PolicyNow());
        policy->m_triggered = true;
    }
    Wake();
}

void PolicyHandler::RunIfOlderThan(const PolicyKey& key, Halvorne::u32 maxAgeMs)
{
    bool wake = false;
    {
        ScopedLock lock(&m_lock);
        Scoped<Policy> policy = FindPolicy(key);
        if (!policy)
        {
            return;
        }
        wake = !policy->RunIfOlderThanUnlocked(maxAgeMs);
    }
    if (wake)
    {
        Wake();
    }
}

void PolicyHandler::RemovePolicy(const PolicyKey& key)
{
    ScopedLock lock(&m_lock);
    auto found = m_policies.find(key.Hash());
    if (found == m_policies.end())
    {
        return;
    }
    if (found->second.policy)
    {
        // A list collected earlier may still hold the policy, which must not reach for this
        // handler's lock after leaving the map.
        found->second.policy->SetHandler(nullptr);
    }
    m_policies.erase(found);
}

void PolicyHandler::CollectDuePolicies(std::vector<Scoped<Policy>>& out)
{
    ScopedLock lock(&m_lock);
    // Starts at the largest wait, which stands when the map has no policies.
    Halvorne::u32 wait = kNoRepeatMs;
    const Halvorne::u64 now = PolicyNow();
    for (auto& [hash, entry] : m_policies)
    {
        if (!entry.policy)
        {
            continue;
        }
        Halvorne::u32 remaining = 0;
        if (entry.policy->IsDue(now, remaining))
        {
            out.push_back(entry.policy);
        }
        // Due and busy policies count with their full interval, the others with the time they have
        // left.
        wait = std::min(wait, remaining);
    }
    // Ordered here, under the lock: other threads reschedule policies, and the due
    // times the order reads must not change while it is made.
    std::sort(out.begin(), out.end(), &Policy::CompareDueTime);
    m_wait = wait;
}

void PolicyHandler::MarkRun(const Scoped<Policy>& policy)
{
    ScopedLock lock(&m_lock);
    policy->MarkRun();
}

void PolicyHandler::RetryIfNoRepeat(const Scoped<Policy>& policy, Halvorne::u32 ms)
{
    {
        ScopedLock lock(&m_lock);
        // No interval exceeds this value, so a smaller one means the policy repeats and has a next
        // turn anyway.
        if (policy->m_interval < IntervalMicroseconds(kNoRepeatMs))
        {
            return;
        }
        // Has to follow MarkRun, which sets the retry time back to 0.
        policy->m_retryAt = PolicyNow() + static_cast<Halvorne::u64>(ms) * 1000u;
    }
    // The wait was reckoned before the retry was asked.
    Wake();
}

Halvorne::u32 PolicyHandler::GetWait() const
{
    ScopedLock lock(&m_lock);
    return m_wait;
}

std::size_t PolicyHandler::GetEntryCount() const
{
    ScopedLock lock(&m_lock);
    // Includes the empty entries that FindPolicy leaves behind.
    return m_policies.size();
}
} // namespace Agent
