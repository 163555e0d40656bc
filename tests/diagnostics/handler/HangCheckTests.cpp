// The hang check's bound on its time, for a main thread that never answers a sample.
#include "diagnostics/handler/CrashState.h"
#include "diagnostics/handler/HangCheck.h"
#include "diagnostics/inspection/ThreadSuspender.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Halvorne;
using namespace Halvorne::Crash;

namespace
{
// The main thread runs without a wait and blocks the inspection signal, so every stack
// sample waits its whole time: the check still ends soon after its two hang bounds, and
// with no sample seen it does not call the thread hung.
TEST(HangCheck, AMainThreadThatNeverAnswersASampleIsJudgedWithinTheBound)
{
    ASSERT_TRUE(InstallThreadInspection());
    RecordMainThread();
    sigset_t inspection;
    sigemptyset(&inspection);
    sigaddset(&inspection, InspectionSignal());
    sigset_t previous;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &inspection, &previous), 0);
    std::atomic<bool> done{false};
    bool hung = true;
    std::chrono::steady_clock::duration took{};
    std::thread checker(
        [&]
        {
            const auto start = std::chrono::steady_clock::now();
            hung = IsMainThreadHung();
            took = std::chrono::steady_clock::now() - start;
            done.store(true);
        });
    // Work without a wait (no system call) until the check is done.
    while (!done.load())
    {
    }
    checker.join();
    // The samples the thread never took are not delivered later.
    const timespec none{0, 0};
    while (sigtimedwait(&inspection, nullptr, &none) > 0)
    {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_FALSE(hung) << "no sample was answered: nothing seen stands still";
    const auto bound = std::chrono::nanoseconds(2 * kHangNanoseconds) + std::chrono::seconds(3);
    EXPECT_LT(took, bound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}
} // namespace
