#pragma once
// The policies under their keys: which are due, how long the handler thread may sleep,
// and the event that wakes it when something became due earlier. Its lock guards the
// map and every policy's times and flags. Lock order: a game resource's lock may be
// held when this one is taken, never the reverse.

#include "agent/policy/Policy.h"
#include "agent/records/PolicyKey.h"

#include "core/sync/Lock.h"

#include <map>
#include <vector>

namespace Agent
{
class PolicyHandler : public Halvorne::Lock::RefCounted
{
public:
    struct Entry
    {
        PolicyKey key;
        Scoped<Policy> policy;
    };

    PolicyHandler();
    ~PolicyHandler() override;

    // The key's entry takes policy (releasing the one it held); wakes the thread.
    void AddPolicy(const PolicyKey& key, const Scoped<Policy>& policy);
    // The key's policy, or null; a missing entry is created empty and stays.
    [[nodiscard]] Scoped<Policy> FindPolicy(const PolicyKey& key);
    void Reschedule(const PolicyKey& key, Halvorne::u32 intervalMs);
    void RunNow(const PolicyKey& key);
    void RemovePolicy(const PolicyKey& key);
    // Lets go of every policy: what holds the handler through a policy's message (the
    // operations, the game resources) is then freed with its last other reference.
    void Clear();
    // Appends every due policy (marked busy), the whole list then in due-time order, and
    // recomputes the wait.
    void CollectDuePolicies(std::vector<Scoped<Policy>>& out);
    // After its message ran, under the lock.
    void MarkRun(const Scoped<Policy>& policy);
    // After MarkRun: a policy that does not repeat runs once more after ms (its run lost
    // its turn, and it has no next one); one that repeats keeps its next turn.
    void RetryIfNoRepeat(const Scoped<Policy>& policy, Halvorne::u32 ms);
    // RunIfOlderThan under the lock, waking the thread when it made the policy due.
    void RunIfOlderThan(const PolicyKey& key, Halvorne::u32 maxAgeMs);

    [[nodiscard]] Halvorne::u32 GetWait() const;
    [[nodiscard]] std::size_t GetEntryCount() const;
    Halvorne::Lock::Event& GetEvent() { return m_event; }
    void Wake() { Halvorne::Lock::Event::Set(&m_event); }
    Halvorne::Lock::RMutex* GetLock() { return &m_lock; }

private:
    Halvorne::u32 m_wait = 100;
    std::map<Halvorne::u64, Entry> m_policies;
    Halvorne::Lock::Event m_event;
    mutable Halvorne::Lock::RMutex m_lock;
};
} // namespace Agent
