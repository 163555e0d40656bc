// The hang check.
#include "diagnostics/handler/HangCheck.h"

#include "diagnostics/handler/CrashState.h"
#include "diagnostics/inspection/ThreadActivity.h"
#include "diagnostics/inspection/ThreadSuspender.h"

#include <time.h>

#include <algorithm>

namespace Halvorne::Crash
{
namespace
{
constexpr int kSampleTimeoutMs = 250;
constexpr long kWatchStepNanoseconds = 2'000'000;

unsigned long long MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1'000'000'000ull +
           static_cast<unsigned long long>(now.tv_nsec);
}

void Pause(long nanoseconds)
{
    timespec pause{0, nanoseconds};
    nanosleep(&pause, nullptr);
}

bool Same(const Debug::StackFrame* a, int countA, const Debug::StackFrame* b, int countB)
{
    if (countA != countB)
    {
        return false;
    }
    for (int i = 0; i < countA; ++i)
    {
        if (a[i].returnAddress != b[i].returnAddress)
        {
            return false;
        }
    }
    return true;
}

// A thread that ran through the whole interval without waiting: hung when its stack
// stays the same through the samples. The samples signal it, but a running thread
// takes them without waiting, so a switch still means that it went to a wait itself.
// The rounds end at the hang bound too, even when samples go unanswered (a thread that
// blocks the signal makes each one wait its whole time): what was seen by then decides.
bool StackStandsStill(pid_t main, const ThreadActivity& before)
{
    Debug::StackFrame first[Debug::kMaxStackFrames];
    Debug::StackFrame again[Debug::kMaxStackFrames];
    const unsigned long long deadline = MonotonicNanoseconds() + kHangNanoseconds;
    // A sample the thread did not answer in time (a busy machine) says nothing: it is
    // neither a change nor the same stack.
    int firstCount = -1;
    for (int round = 0; round < kHangRounds; ++round)
    {
        const unsigned long long now = MonotonicNanoseconds();
        if (now >= deadline)
        {
            break;
        }
        const int timeoutMs = static_cast<int>(
            std::min<unsigned long long>(kSampleTimeoutMs, (deadline - now) / 1'000'000 + 1));
        if (firstCount < 0)
        {
            firstCount = SampleThreadBacktrace(main, first, Debug::kMaxStackFrames, timeoutMs);
        }
        else
        {
            const int count = SampleThreadBacktrace(main, again, Debug::kMaxStackFrames, timeoutMs);
            if (count >= 0 && !Same(first, firstCount, again, count))
            {
                return false;
            }
        }
        u64 switches = 0;
        if (!ReadVoluntarySwitches(main, &switches) || switches != before.voluntarySwitches)
        {
            return false;
        }
        Pause(1'000'000);
    }
    return firstCount >= 0;
}
} // namespace

bool IsMainThreadHung()
{
    const pid_t main = MainThread();
    ThreadActivity first{};
    if (main == 0 || !ReadThreadActivity(main, &first))
    {
        return false;
    }
    // Each step looks at the switches alone; the running time counts only at the ends.
    const unsigned long long start = MonotonicNanoseconds();
    while (MonotonicNanoseconds() - start <= kHangNanoseconds)
    {
        Pause(kWatchStepNanoseconds);
        u64 switches = 0;
        if (!ReadVoluntarySwitches(main, &switches))
        {
            return false; // gone: nothing to report as hung
        }
        if (switches != first.voluntarySwitches)
        {
            return false;
        }
    }
    ThreadActivity now{};
    if (!ReadThreadActivity(main, &now) || now.voluntarySwitches != first.voluntarySwitches)
    {
        return false;
    }
    if (now.runNanoseconds == first.runNanoseconds)
    {
        return true;
    }
    return StackStandsStill(main, now);
}
} // namespace Halvorne::Crash
