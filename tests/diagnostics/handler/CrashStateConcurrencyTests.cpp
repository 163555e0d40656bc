// Threads that crash at once: exactly one of them handles its crash.
#include "diagnostics/handler/CrashState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Halvorne::Crash;

namespace
{
TEST(CrashStateConcurrency, OneOfManyCrashingThreadsGoesOn)
{
    for (int round = 0; round < 50; ++round)
    {
        // Needed in each round, because the winner's BeginCrashHandling gives the reserve up.
        ASSERT_TRUE(AllocateReserve());
        std::atomic<bool> go{false};
        std::atomic<int> winners{0};
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
        {
            threads.emplace_back(
                [&]
                {
                    // Holds the threads back until all six have been created, so that their calls
                    // can overlap.
                    while (!go.load())
                    {
                    }
                    (BeginCrashHandling() == 0 ? winners : refused).fetch_add(1);
                });
        }
        go = true;
        for (std::thread& thread : threads)
        {
            thread.join();
        }
        ASSERT_EQ(winners.load(), 1);
        ASSERT_EQ(refused.load(), 5);
        EXPECT_FALSE(HoldsReserve());
        // The winning thread has already been joined, so this one ends the handling in its place;
        // otherwise the next round would have no winner.
        EndCrashHandling();
    }
}
} // namespace
