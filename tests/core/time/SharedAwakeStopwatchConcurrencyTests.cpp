// Several threads looking at and restarting one watch at once: each look is judged
// against the latest look before it, so no thread's look is taken for a gap backwards
// in time (which would count as the program standing still) and no time is lost.
#include "core/time/SharedAwakeStopwatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Halvorne::u32;
using Halvorne::u64;
using Halvorne::Time::SharedAwakeStopwatch;

namespace
{
// Every read moves the clock on by 1 ms: a look that read its time before another's and
// was judged after it would see the clock go backwards.
std::atomic<u32> g_clockMs{0};
u32 CountingClock()
{
    return g_clockMs.fetch_add(1) + 1;
}

TEST(SharedAwakeStopwatchConcurrency, LooksFromManyThreadsNeverSeeAGapBackwards)
{
    g_clockMs.store(0xFFFFF000u); // the tick wraps on the way
    SharedAwakeStopwatch watch(5000, &CountingClock);
    constexpr int kThreads = 8;
    constexpr int kLooks = 20000;
    std::atomic<bool> backwards{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&watch, &backwards, t]
            {
                u32 last = 0;
                for (int look = 0; look < kLooks; ++look)
                {
                    const u32 elapsed = watch.ElapsedMs();
                    if (elapsed < last)
                    {
                        backwards.store(true);
                    }
                    last = elapsed;
                    if (t == 0 && look % 1000 == 0)
                    {
                        (void)watch.StoodStillMs();
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_FALSE(backwards.load()) << "a thread's looks went backwards";
    EXPECT_EQ(watch.StoodStillMs(), 0u) << "a gap backwards was taken for a stop";
    // Every read but the start's was one millisecond of a look.
    EXPECT_EQ(u64{watch.ElapsedMs()}, u64{kThreads} * kLooks + 1);
}
} // namespace
