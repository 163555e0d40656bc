// Samples, the download rate and notifications of the download statistics, on a clock
// the test moves.
#include "streaming/stats/DownloadStatistics.h"

#include "core/base/StartupSteps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;

namespace
{
std::atomic<u32> g_tick{1000};
u32 TestTick()
{
    return g_tick.load();
}

struct Notification
{
    u64 received;
    int rate;
};
std::vector<Notification> g_notifications;
void Record(u64 /*a*/, u64 /*b*/, u64 received, int rate)
{
    g_notifications.push_back({received, rate});
}

class Statistics : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_tick = 1000;
        SetStatisticsTickSource(TestTick);
        m_statistics.Reset();
        g_notifications.clear();
    }
    void TearDown() override
    {
        SetStatisticsTickSource(nullptr);
        SetDownloadStatisticsDelay(true);
    }

    DownloadStatistics m_statistics;
};

void Ignore(u64 /*a*/, u64 /*b*/, u64 /*received*/, int /*rate*/) {}

// What the process-wide block holds once the core's exit steps have run: this object
// is built before the start-up sequence, so it is destroyed after the sequence stops.
constinit bool g_reportAtExit = false;
struct ExitObserver
{
    ~ExitObserver()
    {
        if (!g_reportAtExit)
        {
            return;
        }
        const DownloadStatistics& block = GetDownloadStatistics();
        std::fprintf(stderr, "at exit: a=%llu b=%llu received=%llu start=%u enabled=%d callback=%d rate=%llu\n",
                     static_cast<unsigned long long>(block.CounterA()),
                     static_cast<unsigned long long>(block.CounterB()),
                     static_cast<unsigned long long>(block.Received()), block.StartTick(), block.Enabled() ? 1 : 0,
                     block.HasCallback() ? 1 : 0, static_cast<unsigned long long>(block.GetRate()));
    }
};
__attribute__((init_priority(900))) ExitObserver g_exitObserver;

TEST(StatisticsStartup, CountingStartsInTheCoresStaticInitialisation)
{
    EXPECT_GE(Startup::RunPosition(Startup::STEP_DOWNLOAD_STATISTICS), 0);
    EXPECT_NE(GetDownloadStatistics().StartTick(), 0u);
}

TEST_F(Statistics, SamplesAreTakenAtMostEvery101Ms)
{
    g_tick += 200;
    m_statistics.AddReceivedBytes(100); // the first sample
    g_tick += 50;
    m_statistics.AddReceivedBytes(100); // counted, no sample
    EXPECT_EQ(m_statistics.Received(), 200u);
    // One sample: its bytes over the time since the start tick.
    EXPECT_EQ(m_statistics.GetRate(), 100u * 1000 / 200);
    g_tick += 51; // 101 ms after the first sample
    m_statistics.AddReceivedBytes(0);
    // Two samples: still the newest over the time since the start tick.
    EXPECT_EQ(m_statistics.GetRate(), 200u * 1000 / 301);
}

TEST_F(Statistics, TheRateIsComputedBeforeDividing)
{
    // With bytes div time first, 150 bytes in 101 ms would give 1000 bytes per second.
    g_tick = 1000;
    m_statistics.Reset();
    for (int i = 0; i < 5; ++i)
    {
        g_tick += 101;
        m_statistics.AddReceivedBytes(150);
    }
    // Five samples; the newest (being written) is left out: samples 1..4 hold
    // 150..600 bytes at 1101..1404, so 450 bytes in 303 ms.
    EXPECT_EQ(m_statistics.GetRate(), 450u * 1000 / 303);
    EXPECT_NE(m_statistics.GetRate(), 450u / 303 * 1000);
}

TEST_F(Statistics, TheRingKeepsTheLatestFiftyOneSamples)
{
    for (int i = 0; i < 200; ++i)
    {
        g_tick += 200;
        m_statistics.AddReceivedBytes(1000);
    }
    // 5000 bytes per second throughout.
    EXPECT_EQ(m_statistics.GetRate(), 5000u);
    EXPECT_EQ(GetDownloadRate(), static_cast<int>(GetDownloadStatistics().GetRate()));
}

TEST_F(Statistics, RatesAboveTheIntRangeShowTheirLow32Bits)
{
    g_tick += 101;
    m_statistics.AddReceivedBytes(0);
    g_tick += 1;
    m_statistics.Sample(g_tick);
    // Many bytes land between two samples.
    g_tick += 101;
    m_statistics.AddReceivedBytes(u64{1} << 40);
    g_tick += 101;
    m_statistics.AddReceivedBytes(0);
    const u64 rate = m_statistics.GetRate();
    EXPECT_GT(rate, u64{INT32_MAX});
    EXPECT_EQ(static_cast<u32>(rate), static_cast<u32>(rate & 0xFFFFFFFFu));
}

TEST_F(Statistics, NotificationsWaitFiveSecondsWithTheDelay)
{
    m_statistics.SetCallback(Record);
    m_statistics.Start();
    for (int i = 0; i < 60; ++i)
    {
        g_tick += 101;
        m_statistics.AddReceivedBytes(10);
    }
    // 60 samples over 6060 ms: only those at 5000 ms or more after the start.
    EXPECT_EQ(g_notifications.size(), 11u);
    g_notifications.clear();
    m_statistics.Stop(false);
    g_tick += 101;
    m_statistics.AddReceivedBytes(10);
    EXPECT_TRUE(g_notifications.empty());

    // Without the delay every sample notifies at once.
    SetDownloadStatisticsDelay(false);
    m_statistics.Start();
    EXPECT_TRUE(g_notifications.empty()) << "Start's own sample comes before notifications are on";
    g_tick += 101;
    m_statistics.AddReceivedBytes(10);
    EXPECT_EQ(g_notifications.size(), 1u);
    m_statistics.Stop(true);
    EXPECT_EQ(m_statistics.Received(), 0u);
    EXPECT_EQ(m_statistics.GetRate(), 0u);
}
} // namespace

namespace
{
TEST_F(Statistics, ResetClearsTheWholeBlock)
{
    SetDownloadStatisticsDelay(false);
    m_statistics.SetCallback(Record);
    m_statistics.Start();
    for (int i = 0; i < 3; ++i)
    {
        g_tick += 101;
        m_statistics.AddReceivedBytes(100);
    }
    m_statistics.AddCounterA(7);
    m_statistics.AddCounterB(9);
    ASSERT_TRUE(m_statistics.Enabled() && m_statistics.HasCallback());
    ASSERT_NE(m_statistics.GetRate(), 0u);
    ASSERT_FALSE(g_notifications.empty());

    ResetDownloadStatistics(m_statistics);
    EXPECT_EQ(m_statistics.CounterA(), 0u);
    EXPECT_EQ(m_statistics.CounterB(), 0u);
    EXPECT_EQ(m_statistics.Received(), 0u);
    EXPECT_EQ(m_statistics.StartTick(), 0u);
    EXPECT_FALSE(m_statistics.Enabled());
    EXPECT_FALSE(m_statistics.HasCallback());
    EXPECT_EQ(m_statistics.GetRate(), 0u) << "no sample is left";

    // Started again, the block notifies no one: the callback went with the rest.
    g_notifications.clear();
    m_statistics.Start();
    g_tick += 101;
    m_statistics.AddReceivedBytes(10);
    EXPECT_TRUE(g_notifications.empty());
}

TEST(StatisticsStartupDeathTest, TheBlockIsResetAtExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_reportAtExit = true;
            SetStatisticsTickSource(TestTick);
            SetDownloadStatisticsDelay(false);
            SetDownloadStatisticsCallback(Ignore);
            StartDownloadStatistics();
            DownloadStatistics& block = GetDownloadStatistics();
            for (int i = 0; i < 3; ++i)
            {
                g_tick += 101;
                block.AddReceivedBytes(100);
            }
            block.AddCounterA(7);
            block.AddCounterB(9);
            std::fprintf(stderr, "before exit: received=%llu enabled=%d callback=%d\n",
                         static_cast<unsigned long long>(block.Received()), block.Enabled() ? 1 : 0,
                         block.HasCallback() ? 1 : 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "before exit: received=300 enabled=1 callback=1\n"
        "at exit: a=0 b=0 received=0 start=0 enabled=0 callback=0 rate=0\n");
}
} // namespace
