#include "analytics/transport/AnalyticsEventProcessor.h"
#include "analytics/transport/HttpRequest.h"
#include "analytics/transport/HttpTransfer.h"

#include "tests/support/HttpPeerClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using namespace qva::analytics;
using TestSupport::PeerReply;

TEST(AnalyticsEventProcessor, TasksQueuedBeforeDestructionAllRunInOrder)
{
    std::mutex mutex;
    std::vector<int> order;
    {
        AnalyticsEventProcessor processor;
        for (int i = 0; i < 3; ++i)
        {
            processor.Enqueue([&, i] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::lock_guard lock(mutex);
                order.push_back(i);
            });
        }
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(AnalyticsEventProcessor, TasksFromManyThreadsAllRun)
{
    std::atomic<int> ran{0};
    {
        AnalyticsEventProcessor processor;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
        {
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i)
                {
                    processor.Enqueue([&] { ran.fetch_add(1); });
                }
            });
        }
        for (auto& thread : threads)
        {
            thread.join();
        }
    }
    EXPECT_EQ(ran.load(), 200);
}

TEST(AnalyticsEventProcessor, PastTheDeadlineTheTransferIsAbortedAndTheRestDropped)
{
    TestSupport::PrivateHttpPeer peer;
    ASSERT_TRUE(peer.Running());
    ASSERT_TRUE(peer.Client().Script("/slow", PeerReply{.status = 204, .delayMs = 30000}));
    std::atomic<int> codes{-1};
    std::atomic<bool> laterRan{false};
    const auto start = std::chrono::steady_clock::now();
    {
        AnalyticsEventProcessor processor(std::chrono::milliseconds(200));
        auto request = processor.CreateRequest(peer.Client().Url("/slow"), HTTP_METHOD_POST);
        processor.Enqueue([request, &codes] {
            request->Send([&codes](const std::shared_ptr<const http::Response>& response) {
                codes.store(response->GetResultCode());
            });
        });
        processor.Enqueue([&] { laterRan.store(true); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(codes.load(), 0); // no response arrived
    EXPECT_FALSE(laterRan.load());
}

// A post that has already waited the whole grace for its collector when the processor
// goes is not given the grace again: it is aborted, and the rest dropped, at once.
TEST(AnalyticsEventProcessor, ATransferAlreadyStuckForTheGraceIsAbortedAtOnce)
{
    TestSupport::PrivateHttpPeer peer;
    ASSERT_TRUE(peer.Running());
    ASSERT_TRUE(peer.Client().Script("/stuck", PeerReply{.status = 204, .delayMs = 60000}));
    constexpr std::chrono::seconds kGrace{5};
    std::atomic<int> codes{-1};
    std::atomic<bool> laterRan{false};
    auto processor = std::make_unique<AnalyticsEventProcessor>(kGrace);
    auto request = processor->CreateRequest(peer.Client().Url("/stuck"), HTTP_METHOD_POST);
    request->SetBody("event", 5);
    processor->Enqueue([request, &codes] {
        request->Send([&codes](const std::shared_ptr<const http::Response>& response) {
            codes.store(response->GetResultCode());
        });
    });
    processor->Enqueue([&] { laterRan.store(true); });
    ASSERT_EQ(peer.Client().WaitForRequests("/stuck", 1).size(), 1u);
    std::this_thread::sleep_for(kGrace + std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    processor.reset();
    const auto destruction = std::chrono::steady_clock::now() - start;
    // Generous: the suite runs in parallel under the sanitizers; the grace would be 5 s.
    EXPECT_LT(destruction, std::chrono::milliseconds(2500));
    EXPECT_EQ(codes.load(), 0);
    EXPECT_FALSE(laterRan.load());
}
