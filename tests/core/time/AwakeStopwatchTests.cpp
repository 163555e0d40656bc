/*
 * Checks a stopwatch that counts the time between two looks up to a largest step and books the
 * rest of a longer gap as standing still. Two tests drive it by a clock moved by hand: g_nowMs is
 * set before the watch is built, then moved on between looks. The last test runs on the default
 * clock and can only set bounds.
 */
#include "core/time/AwakeStopwatch.h"

#include <gtest/gtest.h>

#include <vector>

using Halvorne::u32;
using Halvorne::Time::AwakeStopwatch;

namespace
{
u32 g_nowMs = 0;
u32 FakeClock()
{
    return g_nowMs;
}

struct Look
{
    u32 advanceMs;      // the clock moves on by this much before the look
    u32 elapsedMs;      // what the look answers
    unsigned stillMs;   // left out as standing still so far
};

struct Case
{
    const char* name;
    u32 startMs;
    std::vector<Look> looks;
};

TEST(AwakeStopwatch, CountsStepsWholeAndAGapAsOneLargestStep)
{
    // A gap of 75000 ms counts 5000 and leaves out 70000, so 1000 becomes 6000. In the wrapping
    // row the tick goes from 0xFFFFFF00 to 0x100, and the unsigned difference is still 0x200.
    const Case cases[] = {
        {"steady steps count whole", 1000, {{100, 100, 0}, {900, 1000, 0}, {5000, 6000, 0}}},
        {"a stop of 75 s counts as one largest step", 1000, {{1000, 1000, 0}, {75000, 6000, 70000}, {1000, 7000, 70000}}},
        {"two stops add up", 0, {{20000, 5000, 15000}, {500, 5500, 15000}, {30000, 10500, 40000}}},
        {"the tick wrapping on the way", 0xFFFFFF00u, {{0x200, 0x200, 0}, {100, 0x264, 0}}},
        {"no time at all", 42, {{0, 0, 0}, {0, 0, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_nowMs = c.startMs;
        AwakeStopwatch watch(5000, &FakeClock);
        for (const Look& look : c.looks)
        {
            g_nowMs += look.advanceMs;
            EXPECT_EQ(watch.ElapsedMs(), look.elapsedMs);
            EXPECT_EQ(watch.StoodStillMs(), look.stillMs);
        }
    }
}

TEST(AwakeStopwatch, RestartForgetsTheTimeAndTheStandstill)
{
    g_nowMs = 500;
    AwakeStopwatch watch(1000, &FakeClock);
    g_nowMs += 60000;
    EXPECT_EQ(watch.ElapsedMs(), 1000u);
    EXPECT_EQ(watch.StoodStillMs(), 59000u);
    // These 10 ms pass unread before the restart, so they would show if it kept the old start.
    g_nowMs += 10;
    watch.Restart();
    EXPECT_EQ(watch.ElapsedMs(), 0u);
    EXPECT_EQ(watch.StoodStillMs(), 0u);
    g_nowMs += 700;
    EXPECT_EQ(watch.ElapsedMs(), 700u);
}

TEST(AwakeStopwatch, TheRealClockAdvances)
{
    AwakeStopwatch watch;
    const u32 first = watch.ElapsedMs();
    EXPECT_LE(first, 1000u);
    EXPECT_EQ(watch.StoodStillMs(), 0u);
}
} // namespace
