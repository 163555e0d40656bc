// The hang check.
#include "diagnostics/handler/HangCheck.h"

#include "diagnostics/handler/CrashState.h"
#include "diagnostics/inspection/ThreadActivity.h"
#include "diagnostics/inspection/ThreadSuspender.h"

#include <time.h>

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
bool StackStandsStill(pid_t main, const ThreadActivity& before)
{
    Debug::StackFrame first[Debug::kMaxStackFrames];
    Debug::StackFrame again[Debug::kMaxStackFrames];
    // A sample the thread did not answer in time (a busy machine) says nothing: it is
    // neither a change nor the same stack.
    int firstCount = -1;
    for (int round = 0; round < kHangRounds; ++round)
    {
        if (firstCount < 0)
        {
            firstCount = SampleThreadBacktrace(main, first, Debug::kMaxStackFrames, kSampleTimeoutMs);
        }
        else
        {
            const int count = SampleThreadBacktrace(main, again, Debug::kMaxStackFrames, kSampleTimeoutMs);
            if (count >= 0 && !Same(first, firstCount, again, count))
            {
                return false;
            }
        }
        ThreadActivity now{};
        if (!ReadThreadActivity(main, &now) || now.voluntarySwitches != before.voluntarySwitches)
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
    const unsigned long long start = MonotonicNanoseconds();
    ThreadActivity now = first;
    while (MonotonicNanoseconds() - start <= kHangNanoseconds)
    {
        Pause(kWatchStepNanoseconds);
        if (!ReadThreadActivity(main, &now))
        {
            return false; // gone: nothing to report as hung
        }
        if (now.voluntarySwitches != first.voluntarySwitches)
        {
            return false;
        }
    }
    if (now.runNanoseconds == first.runNanoseconds)
    {
        return true;
    }
    return StackStandsStill(main, now);
}
} // namespace Halvorne::Crash
