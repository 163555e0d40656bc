#pragma once
// A transfer's abort deadline: a steady-clock time (ticks of std::chrono::steady_clock;
// 0: none) another thread may set, after which the transfer and everything it waits
// for (its proxy lookup too) give up at their next look.

#include <curl/curl.h>

#include <atomic>
#include <chrono>

namespace Halvorne::Proxy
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

// Makes the transfer on handle stop at its next progress call once abortAfter has passed
// (nothing for nullptr).
void WatchAbortDeadline(CURL* handle, const std::atomic<long long>* abortAfter);
} // namespace Halvorne::Proxy
