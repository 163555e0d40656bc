// The geo-IP lookup asked from several threads at once while its host answers late, and
// stopped from another thread while its host says nothing: one lookup at a time, every
// caller back within the answer wait with the fallback or the answer, the answer kept
// once it came, and a stop that ends the lookup under way while callers keep asking.
#include "analytics/geoip/GeoIp.h"

#include "tests/support/HttpPeerClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using TestSupport::PeerReply;
using Clock = std::chrono::steady_clock;

namespace
{
// Callers on threads of their own, each asking every 50 ms until the time is up; the
// regions they got and the longest call.
struct Askers
{
    std::mutex mutex;
    std::set<std::string> regions;
    std::string last;
    Clock::duration longest{};

    void Run(int threads, Clock::duration during)
    {
        const auto until = Clock::now() + during;
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t)
        {
            running.emplace_back(
                [this, until]
                {
                    while (Clock::now() < until)
                    {
                        const auto asked = Clock::now();
                        const qva::GeoIpInfo info = qva::GetGeoIpInfo();
                        const auto took = Clock::now() - asked;
                        {
                            std::lock_guard lock(mutex);
                            regions.insert(info.region);
                            last = info.region;
                            longest = std::max(longest, took);
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                });
        }
        for (std::thread& thread : running)
        {
            thread.join();
        }
    }
};
} // namespace

TEST(GeoIpConcurrency, CallersOnManyThreadsShareOneLateLookup)
{
    TestSupport::PrivateHttpPeer peer;
    ASSERT_TRUE(peer.Running());
    qva::SetGeoIpHost("127.0.0.1:" + std::to_string(peer.Port()));
    qva::ResetGeoIpCache();
    const unsigned lateMs = static_cast<unsigned>(qva::kGeoIpAnswerWait.count()) + 800;
    ASSERT_TRUE(peer.Client().Script(
        "/geoip", PeerReply{.status = 204, .headers = {{"X-Geoip-Region", "EU"}}, .delayMs = lateMs}));
    Askers askers;
    askers.Run(4, std::chrono::milliseconds(lateMs + 2500));
    EXPECT_EQ(askers.regions, (std::set<std::string>{"US", "EU"}));
    EXPECT_EQ(askers.last, "EU");
    // Generous: the suite runs in parallel under the sanitizers.
    EXPECT_LT(askers.longest, qva::kGeoIpAnswerWait + std::chrono::seconds(3));
    EXPECT_EQ(peer.Client().Requests("/geoip").size(), 1u);
    qva::ResetGeoIpCache();
}

TEST(GeoIpConcurrency, AStopFromAnotherThreadEndsTheLookupWhileCallersAsk)
{
    TestSupport::PrivateHttpPeer peer;
    ASSERT_TRUE(peer.Running());
    qva::SetGeoIpHost("127.0.0.1:" + std::to_string(peer.Port()));
    qva::ResetGeoIpCache();
    ASSERT_TRUE(peer.Client().Script("/geoip", PeerReply{.status = 204, .delayMs = 600000}));
    std::atomic<bool> done{false};
    std::thread stopper(
        [&done]
        {
            while (!done.load())
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                const auto stop = Clock::now();
                qva::StopGeoIpLookup();
                EXPECT_LT(Clock::now() - stop, std::chrono::seconds(2));
            }
        });
    Askers askers;
    askers.Run(3, std::chrono::seconds(3));
    done.store(true);
    stopper.join();
    EXPECT_EQ(askers.regions, (std::set<std::string>{"US"}));
    EXPECT_LT(askers.longest, qva::kGeoIpAnswerWait + std::chrono::seconds(3));
    // Each stop ended a lookup; the next caller began another.
    EXPECT_GE(peer.Client().Requests("/geoip").size(), 2u);
    qva::ResetGeoIpCache();
}
