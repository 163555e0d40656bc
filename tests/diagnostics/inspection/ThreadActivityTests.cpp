// What the kernel counts for a thread: its waits and its running time.
#include "diagnostics/inspection/ThreadActivity.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <thread>

using namespace Halvorne;
using namespace Halvorne::Crash;

namespace
{
TEST(ThreadActivity, StatusNumbersAreFoundByTheirKey)
{
    const char* status = "Name:\tx\nvoluntary_ctxt_switches:\t12\nnonvoluntary_ctxt_switches:  7\n";
    const struct
    {
        const char* text;
        const char* key;
        bool found;
        u64 value;
    } cases[] = {
        {status, "voluntary_ctxt_switches:", true, 12},
        {status, "nonvoluntary_ctxt_switches:", true, 7},
        {status, "Missing:", false, 0},
        {"Key:\tabc\n", "Key:", false, 0},
        {"Key:\t99999999999999999999999\n", "Key:", false, 0}, // does not fit
        {"", "Key:", false, 0},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.key);
        u64 value = 0;
        EXPECT_EQ(FindStatusNumber(test.text, test.key, &value), test.found);
        if (test.found)
        {
            EXPECT_EQ(value, test.value);
        }
    }
}

TEST(ThreadActivity, AWaitCountsASwitchAndWorkCountsRunningTime)
{
    ThreadActivity before{};
    ASSERT_TRUE(ReadThreadActivity(gettid(), &before));
    (void)poll(nullptr, 0, 20);
    ThreadActivity waited{};
    ASSERT_TRUE(ReadThreadActivity(gettid(), &waited));
    EXPECT_GT(waited.voluntarySwitches, before.voluntarySwitches);

    // 30 ms of work on the processor: clock ticks count it too.
    timespec start{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    for (timespec now = start; now.tv_sec * 1'000'000'000ll + now.tv_nsec <
                               start.tv_sec * 1'000'000'000ll + start.tv_nsec + 30'000'000;)
    {
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    }
    ThreadActivity worked{};
    ASSERT_TRUE(ReadThreadActivity(gettid(), &worked));
    EXPECT_GT(worked.runNanoseconds, waited.runNanoseconds);

    // Another thread of the process is read the same way; a thread that is gone is not.
    pid_t other = 0;
    std::thread thread([&] { other = gettid(); });
    thread.join();
    ThreadActivity gone{};
    EXPECT_FALSE(ReadThreadActivity(other, &gone));
}
} // namespace
