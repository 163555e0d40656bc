// The hang check.
#include "diagnostics/handler/HangCheck.h"

#include "diagnostics/handler/CrashState.h"
#include "diagnostics/inspection/ThreadSuspender.h"

#include <time.h>

namespace Halvorne::Crash
{
namespace
{
constexpr int kSampleTimeoutMs = 250;

unsigned long long MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1'000'000'000ull + static_cast<unsigned long long>(now.tv_nsec);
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
} // namespace

bool IsMainThreadHung()
{
    Debug::StackFrame first[Debug::kMaxStackFrames];
    Debug::StackFrame again[Debug::kMaxStackFrames];
    const pid_t main = MainThread();
    const unsigned long long start = MonotonicNanoseconds();
    // A sample the thread did not answer in time (a busy machine) says nothing: it is
    // neither a change nor the same stack.
    int firstCount = -1;
    for (int round = 0; round < kHangRounds; ++round)
    {
        if (MonotonicNanoseconds() - start > kHangNanoseconds)
        {
            return true;
        }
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
        timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
    return true;
}
} // namespace Halvorne::Crash
