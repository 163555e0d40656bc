// URL downloads from many threads at once: the first requests racing to start the
// download thread, many concurrent transfers, cancellation at any moment, synchronous
// requests side by side, and multi-server downloads that detach attempts while data
// flows. Runs under ThreadSanitizer.

#include "core/net/MultiServerURL.h"
#include "core/net/UrlDownload.h"

#include "tests/support/HttpPeerClient.h"
#include "tests/support/RecordingDownloadCallback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

using Halvorne::URL::DownloadURL;
using TestSupport::PeerReply;
using TestSupport::RecordingDownloadCallback;

namespace
{
const TestSupport::HttpPeerClient& Peer()
{
    return TestSupport::SharedHttpPeer();
}

class UrlDownloadConcurrencyTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_GT(Peer().Port(), 0); }
    void TearDown() override { EXPECT_TRUE(Peer().Reset(m_prefix)); }
    std::string Url(const std::string& name) const { return Peer().Url(m_prefix + name); }

    const std::string m_prefix = TestSupport::UniquePeerPrefix();
};

// Every thread starts its download at the same moment.
void RunTogether(int threads, const std::function<void(int)>& body)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
    {
        workers.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < threads)
            {
                std::this_thread::yield();
            }
            body(i);
        });
    }
    for (std::thread& worker : workers)
    {
        worker.join();
    }
}

TEST_F(UrlDownloadConcurrencyTest, FirstRequestsFromManyThreadsShareOneDownloadThread)
{
    constexpr int kThreads = 12;
    std::vector<std::unique_ptr<RecordingDownloadCallback>> callbacks;
    for (int i = 0; i < kThreads; ++i)
    {
        callbacks.push_back(std::make_unique<RecordingDownloadCallback>());
    }
    RunTogether(kThreads, [&](int i) {
        EXPECT_TRUE(DownloadURL(Url("_gen/" + std::to_string(1000 + i)).c_str(), callbacks[i].get()));
    });
    for (int i = 0; i < kThreads; ++i)
    {
        ASSERT_TRUE(callbacks[i]->WaitDone());
        EXPECT_EQ(callbacks[i]->Status(), 0);
        EXPECT_EQ(callbacks[i]->Body(), HttpPeer::GeneratedBytes(0, 1000 + i));
        EXPECT_EQ(callbacks[i]->CompleteThread(), callbacks[0]->CompleteThread());
    }
}

TEST_F(UrlDownloadConcurrencyTest, ManyConcurrentTransfersEachCompleteOnceWithTheirBytes)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 7;
    std::vector<std::unique_ptr<RecordingDownloadCallback>> callbacks(kThreads * kPerThread);
    std::vector<std::pair<long long, long long>> ranges(callbacks.size());
    RunTogether(kThreads, [&](int t) {
        std::mt19937 random(static_cast<unsigned>(t));
        for (int n = 0; n < kPerThread; ++n)
        {
            const size_t index = static_cast<size_t>(t * kPerThread + n);
            auto callback = std::make_unique<RecordingDownloadCallback>();
            const long long first = random() % 500'000;
            const long long last = first + random() % 400'000;
            if (n % 3 != 0)
            {
                callback->range = {first, last};
                ranges[index] = {first, last};
            }
            else
            {
                ranges[index] = {0, 999'999};
            }
            callbacks[index] = std::move(callback);
            EXPECT_TRUE(DownloadURL(Url("_gen/1000000").c_str(), callbacks[index].get()));
        }
    });
    for (size_t i = 0; i < callbacks.size(); ++i)
    {
        ASSERT_TRUE(callbacks[i]->WaitDone());
        EXPECT_EQ(callbacks[i]->Status(), 0) << i;
        EXPECT_EQ(callbacks[i]->Completions(), 1);
        const auto [first, last] = ranges[i];
        EXPECT_EQ(callbacks[i]->Body(), HttpPeer::GeneratedBytes(first, static_cast<size_t>(last - first + 1))) << i;
    }
}

TEST_F(UrlDownloadConcurrencyTest, CancelingAtAnyMomentCompletesEachDownloadExactlyOnce)
{
    constexpr int kDownloads = 24;
    std::vector<std::unique_ptr<RecordingDownloadCallback>> callbacks;
    for (int i = 0; i < kDownloads; ++i)
    {
        callbacks.push_back(std::make_unique<RecordingDownloadCallback>());
        ASSERT_TRUE(DownloadURL(Url("_gen/20000000").c_str(), callbacks.back().get()));
    }
    // Cancel from several threads, each at its own moment, some before any data came.
    RunTogether(4, [&](int t) {
        for (int i = t; i < kDownloads; i += 4)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(200 * i));
            callbacks[i]->CancelNow();
        }
    });
    for (const auto& callback : callbacks)
    {
        ASSERT_TRUE(callback->WaitDone());
        const int status = callback->Status();
        EXPECT_TRUE(status == 9 || status == 0) << status;
        EXPECT_EQ(callback->Completions(), 1);
        EXPECT_EQ(callback->Events().back(), "complete:" + std::to_string(status)) << "nothing after completion";
        const std::string body = callback->Body();
        EXPECT_EQ(body, HttpPeer::GeneratedBytes(0, body.size()));
    }
}

TEST_F(UrlDownloadConcurrencyTest, SynchronousRequestsRunSideBySideOnTheirOwnThreads)
{
    constexpr int kThreads = 8;
    RunTogether(kThreads, [&](int t) {
        for (int n = 0; n < 4; ++n)
        {
            RecordingDownloadCallback callback;
            callback.synchronous = true;
            const size_t size = 100'000 + static_cast<size_t>(t * 1000 + n);
            EXPECT_TRUE(DownloadURL(Url("_gen/" + std::to_string(size)).c_str(), &callback));
            EXPECT_EQ(callback.Body(), HttpPeer::GeneratedBytes(0, size));
            for (const std::thread::id id : callback.ReportThreads())
            {
                EXPECT_EQ(id, std::this_thread::get_id());
            }
        }
    });
}

TEST_F(UrlDownloadConcurrencyTest, DetachedAttemptsNeverReachTheCallerAfterTheSwitch)
{
    // The slow server answers right around the time-out, so detaching races with its
    // first response and its data; the caller must get one server's body, whole.
    constexpr size_t kSize = 300'000;
    const std::string fastBody(kSize, 'f');
    ASSERT_TRUE(Peer().Script(m_prefix + "slow/file", PeerReply{.generate = kSize, .delayMs = 60}));
    ASSERT_TRUE(Peer().Script(m_prefix + "fast/file", PeerReply{.body = fastBody}));
    Halvorne::Lock::RefPtr<Halvorne::URL::ServerList> list(new Halvorne::URL::ServerList);
    list->AddServer(Peer().Url(m_prefix + "slow/").c_str());
    list->AddServer(Peer().Url(m_prefix + "fast/").c_str());

    constexpr int kThreads = 6;
    constexpr int kPerThread = 8;
    std::vector<std::unique_ptr<RecordingDownloadCallback>> callbacks(kThreads * kPerThread);
    RunTogether(kThreads, [&](int t) {
        for (int n = 0; n < kPerThread; ++n)
        {
            auto& callback = callbacks[static_cast<size_t>(t * kPerThread + n)];
            callback = std::make_unique<RecordingDownloadCallback>();
            callback->synchronous = n % 2 == 0;
            std::set<std::string> tried;
            const bool started =
                Halvorne::URL::DownloadURLFromServers(list.Get(), "file", callback.get(), &tried, 40 + 10 * (n % 3));
            EXPECT_TRUE(started);
            ASSERT_TRUE(callback->WaitDone());
        }
    });
    // Let the abandoned transfers run out, then look at what each caller heard.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string slowBody = HttpPeer::GeneratedBytes(0, kSize);
    for (const auto& callback : callbacks)
    {
        EXPECT_EQ(callback->Completions(), 1);
        EXPECT_EQ(callback->Status(), 0);
        const std::string body = callback->Body();
        EXPECT_TRUE(body == slowBody || body == fastBody) << body.size();
        const std::vector<std::string> events = callback->Events();
        const auto statusCalls =
            std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("status:", 0) == 0; });
        EXPECT_EQ(statusCalls, 1);
    }
    Halvorne::URL::ServerListLock guard(list.Get());
    double attempts = 0;
    for (const auto& server : list->Servers())
    {
        attempts += server.attempts;
    }
    EXPECT_GE(attempts, kThreads * kPerThread);
}
} // namespace
