/*
 * Supplies policy time from a replaceable function, or the monotonic clock when none is set.
 */
#include "agent/policy/PolicyClock.h"

#include "core/time/Time.h"

#include <atomic>

namespace Agent
{
namespace
{
std::atomic<PolicyClockFunction> g_clock{nullptr};
}

Halvorne::u64 PolicyNow()
{
    // Loaded once, so the null test and the call see the same pointer.
    PolicyClockFunction clock = g_clock.load(std::memory_order_acquire);
    return clock != nullptr ? clock() : Halvorne::Time::GetMicroseconds();
}

void SetPolicyClock(PolicyClockFunction clock) { g_clock.store(clock, std::memory_order_release); }
} // namespace Agent
