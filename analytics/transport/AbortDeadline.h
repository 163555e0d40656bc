#pragma once
// A transfer's abort deadline: a steady-clock time (ticks of std::chrono::steady_clock;
// 0: none) another thread may set, after which the transfer and everything it waits
// for (its proxy lookup too) give up at their next look.

#include <atomic>
#include <chrono>

namespace qva::analytics
{
// True once the deadline is set and has passed; false for no deadline (nullptr or 0).
[[nodiscard]] inline bool AbortDeadlinePassed(const std::atomic<long long>* abortAfter)
{
    if (!abortAfter)
    {
        return false;
    }
    const long long after = abortAfter->load();
    return after != 0 && std::chrono::steady_clock::now().time_since_epoch().count() >= after;
}
} // namespace qva::analytics
