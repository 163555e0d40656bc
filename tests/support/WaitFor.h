#pragma once
// Polls a condition every millisecond until it holds or a limit passes. The limit is
// one no passing test comes near, so a failure shows as a failed wait, not a hang.

#include <chrono>
#include <thread>

namespace TestSupport
{
constexpr std::chrono::steady_clock::duration kGenerousWait = std::chrono::seconds(20);

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::steady_clock::duration limit = kGenerousWait)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
} // namespace TestSupport
