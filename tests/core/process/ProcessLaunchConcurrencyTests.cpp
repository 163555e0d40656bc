/*
 * Launches probe programs from several threads at once and stops monitors from threads other than
 * the launching one. In the first test each launch has a number that serves as both exit code and
 * report name, so a result that reached the wrong record shows as a wrong code. Watched launches
 * are checked through their own record and a shared exit counter, unwatched ones through the
 * report they leave. Both tests end by polling until no program is left to reap.
 */
#include "core/process/ProcessLaunch.h"

#include "core/process/ProcessMonitor.h"
#include "tests/core/process/helpers/LaunchProbeReport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne::Process;
using namespace TestSupport;

namespace
{
// Six threads with four launches each give the numbers 0 to 23. They are used as exit statuses, so
// the product must not pass 256.
constexpr int kThreads = 6;
constexpr int kPerThread = 4;

// Several monitors may call this at the same time, so user has to point to an atomic counter.
void CountExit(void* user)
{
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

// Launches from many threads at once: each monitor reports its own program's end, and
// the reaper takes every program nobody watches.
TEST(ProcessLaunchConcurrency, MonitorsAndReaperAcrossThreads)
{
    TempDir dir;
    std::atomic<int> exits{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kPerThread; ++i)
                {
                    // Unique over all threads: thread 2 with i = 3 gets 2 * 4 + 3 = 11.
                    const int code = t * kPerThread + i;
                    LaunchParams params;
                    params.arguments = {"--probe-exit=" + std::to_string(code),
                                        "--probe-out=" + (dir / ("r" + std::to_string(code)))};
                    // Together with the test of i % 3 below, four rounds cover both forms with and
                    // without a monitor: 0 is independent and unwatched, 1 a watched task, 2
                    // independent and watched, 3 an unwatched task.
                    params.flags = (i % 2) ? static_cast<Halvorne::u32>(LAUNCH_FLAG_TASK) : 0u;
                    if (i % 3 == 0)
                    {
                        // Unwatched: left to the reaper.
                        if (!LaunchProcess(LaunchProbePath(), &params, nullptr))
                        {
                            failures.fetch_add(1);
                        }
                        continue;
                    }
                    // The call then returns only after the program's end, so the record can be
                    // read at once.
                    params.wait = 1;
                    params.onExit = CountExit;
                    params.user = &exits;
                    LaunchResult result;
                    if (!LaunchProcess(LaunchProbePath(), &params, &result) ||
                        result.state.load() != LAUNCH_STATE_ENDED || result.exitCode.load() != code)
                    {
                        failures.fetch_add(1);
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    int watched = 0;
    for (int i = 0; i < kPerThread; ++i)
    {
        // Counts i = 1 and i = 2, so 2 * 6 = 12 exits are expected.
        watched += i % 3 != 0;
    }
    EXPECT_EQ(exits.load(), watched * kThreads);
    for (int code = 0; code < kThreads * kPerThread; ++code)
    {
        ProbeReport report;
        EXPECT_TRUE(WaitForProbeReport(dir / ("r" + std::to_string(code)), &report)) << code;
    }
    EXPECT_TRUE(WaitUntil([] { return PendingReapCount() == 0 && ZombieChildren() == 0; }));
}

// The owner stops monitors from other threads while they wait.
TEST(ProcessLaunchConcurrency, StopFromAnotherThread)
{
    std::vector<std::unique_ptr<LaunchResult>> results;
    for (int i = 0; i < kThreads; ++i)
    {
        LaunchParams params;
        params.arguments = {"--probe-sleep=200"};
        params.flags = LAUNCH_FLAG_TASK;
        results.push_back(std::make_unique<LaunchResult>());
        ASSERT_TRUE(LaunchProcess(LaunchProbePath(), &params, results.back().get()));
    }
    std::vector<std::thread> stoppers;
    for (auto& result : results)
    {
        // The captured reference names the vector's element and outlasts the loop step; results
        // must not grow while the stoppers run.
        stoppers.emplace_back([&result] { result->stop.store(1); });
    }
    for (std::thread& thread : stoppers)
    {
        thread.join();
    }
    for (auto& result : results)
    {
        // Either outcome is right: the monitor may not have noticed the stop yet, or the program's
        // 200 ms may have run out first.
        const int error = result->error.load();
        const int state = result->state.load();
        EXPECT_TRUE(error == LAUNCH_ERROR_STOPPED || error == LAUNCH_ERROR_NONE) << error;
        EXPECT_TRUE(state == LAUNCH_STATE_RUNNING || state == LAUNCH_STATE_ENDED) << state;
        result.reset();
    }
    EXPECT_TRUE(WaitUntil([] { return PendingReapCount() == 0 && ZombieChildren() == 0; }));
}
} // namespace
