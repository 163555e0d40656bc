/*
 * Supplies the logging time through one atomic function pointer.
 */
#include "core/log/LogClock.h"

#include "core/time/Time.h"

#include <atomic>

namespace wynd::log
{
namespace
{
constinit std::atomic<ClockFunction> g_clock{nullptr};
} // namespace

void SetClock(ClockFunction clock)
{
    g_clock.store(clock, std::memory_order_release);
}

Halvorne::u64 CurrentTime()
{
    // Loaded once, so a concurrent reset to null cannot slip between test and call.
    const ClockFunction clock = g_clock.load(std::memory_order_acquire);
    return clock != nullptr ? clock() : Halvorne::Time::Now();
}
} // namespace wynd::log
