/*
 * Lets eight threads race to use the clock for the first time and checks that they end up with one
 * calibrated timebase. Each thread writes just its own slot of the result vectors, so they need no
 * lock, and the main thread reads them after the joins.
 */
#include "core/time/Time.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

using namespace Halvorne;

namespace
{
// Each test runs in a process of its own, so this is the clock's first use.
TEST(TimeConcurrency, FirstUseFromManyThreadsCalibratesOnce)
{
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<const Time::Timebase*> bases(kThreads);
    std::vector<u64> baseTicks(kThreads);
    std::vector<u64> nows(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            // Holds each thread until the last has arrived, so that the first calls of Now overlap
            // as far as possible.
            start.arrive_and_wait();
            nows[t] = Time::Now();
            bases[t] = &Time::GetTimebase();
            baseTicks[t] = bases[t]->baseTicks;
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(bases[t], bases[0]);
        EXPECT_NE(baseTicks[t], 0u);
        EXPECT_EQ(baseTicks[t], baseTicks[0]);
        EXPECT_GE(nows[t], bases[0]->baseWallTime);
    }
}
} // namespace
