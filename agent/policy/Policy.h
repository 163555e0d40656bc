#pragma once
// A timed job: one message, when it last ran and after how long it runs again. Its
// times and flags are guarded by the lock of the policy handler that holds it.

#include "agent/messages/BaseMessage.h"
#include "agent/records/Scoped.h"

#include "core/base/Types.h"

namespace Agent
{
class PolicyHandler;

constexpr Halvorne::u32 kMinimumIntervalMs = 100;
constexpr Halvorne::u32 kNoRepeatMs = 0xFFFFFFFFu; // -1 as an interval

class Policy : public Halvorne::Lock::RefCounted
{
public:
    // The interval is read as an unsigned 32-bit count of milliseconds, so -1 means
    // about 49.7 days; none is shorter than 100 ms. A new policy is due at once.
    Policy(Scoped<BaseMessage> message, Halvorne::u32 intervalMs);
    explicit Policy(Scoped<BaseMessage> message);

    // The calls below that change times or flags take lock, the owning handler's.
    void SetHandler(PolicyHandler* handler) { m_handler = handler; }

    // False when it made the policy due (the caller then wakes the handler thread);
    // true when the policy was busy or ran within maxAgeMs.
    bool RunIfOlderThan(Halvorne::u32 maxAgeMs);
    void MakeDue();
    void SetInterval(Halvorne::u32 intervalMs);
    // The due test of a collection: marks the policy busy when due; remainingMs is the
    // wait it asks for.
    bool IsDue(Halvorne::u64 now, Halvorne::u32& remainingMs);
    // After the message ran: idle again, last run now, no retry asked, message restarted.
    void MarkRun();
    void Trigger();

    [[nodiscard]] static bool CompareDueTime(const Scoped<Policy>& a, const Scoped<Policy>& b);

    [[nodiscard]] const Scoped<BaseMessage>& GetMessage() const { return m_message; }
    [[nodiscard]] bool IsBusy() const;
    [[nodiscard]] bool IsTriggered() const;
    [[nodiscard]] Halvorne::u64 GetLastRun() const;
    [[nodiscard]] Halvorne::u64 GetInterval() const;
    // When a retry asked by PolicyHandler::RetryIfNoRepeat is due (0: none).
    [[nodiscard]] Halvorne::u64 GetRetryAt() const;

private:
    friend class PolicyHandler;
    void MakeDueUnlocked(Halvorne::u64 now);
    // The earlier of the interval's due time and the retry's.
    [[nodiscard]] Halvorne::u64 DueTime() const;
    [[nodiscard]] bool RunIfOlderThanUnlocked(Halvorne::u32 maxAgeMs);

    bool m_busy = false;
    bool m_triggered = true;
    Halvorne::u64 m_lastRun = 0;
    Halvorne::u64 m_interval = 0;
    Halvorne::u64 m_retryAt = 0; // one run more at this time, whatever the interval (0: none)
    Scoped<BaseMessage> m_message;
    PolicyHandler* m_handler = nullptr;
};

// max(ms, 100) in microseconds, computed in 64 bits.
[[nodiscard]] Halvorne::u64 IntervalMicroseconds(Halvorne::u32 ms);
} // namespace Agent
