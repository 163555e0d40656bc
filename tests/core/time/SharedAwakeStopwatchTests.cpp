#include "core/time/SharedAwakeStopwatch.h"

#include <gtest/gtest.h>

#include <thread>

using Halvorne::u32;
using Halvorne::Time::SharedAwakeStopwatch;

namespace
{
u32 g_nowMs = 0;
u32 FakeClock()
{
    return g_nowMs;
}

// Looks from other threads are looks of the one watch: a thread that slept through a long
// real wait loses nothing of it while another looked in between, and a gap nobody looked
// into counts as one largest step.
TEST(SharedAwakeStopwatch, LooksOfEveryThreadJudgeTheGaps)
{
    g_nowMs = 1000;
    SharedAwakeStopwatch watch(5000, &FakeClock);
    // The waiter looks every 4 s of a 20 s wait, from a thread of its own each time.
    for (int look = 0; look < 5; ++look)
    {
        g_nowMs += 4000;
        std::thread([&watch] { (void)watch.ElapsedMs(); }).join();
    }
    EXPECT_EQ(watch.ElapsedMs(), 20000u) << "a real wait is counted whole";
    EXPECT_EQ(watch.StoodStillMs(), 0u);
    // Then the process stands still for 130 s: the first look after it, on any thread.
    g_nowMs += 130000;
    u32 afterStop = 0;
    std::thread([&watch, &afterStop] { afterStop = watch.ElapsedMs(); }).join();
    EXPECT_EQ(afterStop, 25000u);
    EXPECT_EQ(watch.StoodStillMs(), 125000u);
    g_nowMs += 700;
    EXPECT_EQ(watch.ElapsedMs(), 25700u);
}

TEST(SharedAwakeStopwatch, RestartCountsAfreshFromItsOwnMoment)
{
    g_nowMs = 0;
    SharedAwakeStopwatch watch(5000, &FakeClock);
    g_nowMs += 3000;
    std::thread([&watch] { watch.Restart(); }).join();
    EXPECT_EQ(watch.ElapsedMs(), 0u);
    g_nowMs += 4000;
    EXPECT_EQ(watch.ElapsedMs(), 4000u);
    // A restart after a stop nobody looked into: the stop is behind it, not in it.
    g_nowMs += 90000;
    watch.Restart();
    g_nowMs += 200;
    EXPECT_EQ(watch.ElapsedMs(), 200u);
    EXPECT_EQ(watch.StoodStillMs(), 0u);
}
} // namespace
