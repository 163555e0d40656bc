// FetchRange against the content peer through the built-in storage side: a full chunk
// pool holds a request back without failing it, a server that trickles a byte a second
// ends the fetch within the low-speed limit's bound, or hands it to the next server, the
// stop flag ends a fetch from a stalled server within about a second, so does the
// silence limit once a server has sent nothing for that long (one that keeps sending
// is not cut by it), and the bytes a fetch brings are counted once.
#include "streaming/queue/Queue.h"

#include "streaming/api/StreamingQueries.h"
#include "streaming/storage/ChunkBufferPool.h"
#include "streaming/transport/Transport.h"
#include "streaming/transport/TransportSettings.h"

#include "tests/streaming/layer/StreamedContent.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::StreamedContent;
using TestSupport::PeerReply;

namespace
{
constexpr u64 kChunk = 16384;
constexpr u64 kPart = 65536; // the content layout's part size
constexpr u64 kSize = 40 * kChunk - 300;

class FetchRangeNet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(StreamingTesting::Peer().Port(), 0);
        m_data = HttpPeer::GeneratedBytes(41, kSize);
        m_content.Add("Fetched.bin", m_data);
    }
    void TearDown() override
    {
        if (m_file != nullptr)
        {
            EXPECT_TRUE(File::Close(m_file));
        }
        ShutdownStreaming();
        SetStreamingStopFlag(nullptr);
        SetStreamingSilenceLimit(0);
        SetTransportLowSpeedLimit(kDefaultLowSpeedBytesPerSecond, kDefaultLowSpeedWindowMs);
        Transport::ForgetSlowServers();
    }

    void StartAndOpen()
    {
        ASSERT_TRUE(m_content.Start());
        ASSERT_TRUE(File::Open(m_content.Local("Fetched.bin").c_str(), File::OPEN_READ, &m_file));
    }
    // Every part of the file on the peer's own server answers with reply.
    void ScriptParts(const PeerReply& reply) const
    {
        for (u64 part = 0; part * kPart < kSize; ++part)
        {
            ASSERT_TRUE(StreamingTesting::Peer().Script(
                m_content.Prefix() + "v1/Fetched.bin." + std::to_string(part), reply));
        }
    }

    std::string m_data;
    StreamedContent m_content;
    File::File* m_file = nullptr;
};

TEST_F(FetchRangeNet, AFullChunkPoolHoldsTheRequestBackAndNeverCountsAsAFailedAttempt)
{
    m_content.Publish();
    StartAndOpen();
    Storage::ChunkBufferPool& pool = Storage::GetChunkBufferPool();
    const u32 most = pool.AllocateExact(127);
    const u32 last = pool.AllocateExact(1);
    ASSERT_NE(most, 0u);
    ASSERT_NE(last, 0u);
    const u64 refusedBefore = pool.GetStatistics().refused;
    std::atomic<bool> done{false};
    bool result = false;
    FetchStatus status = FETCH_FAILED;
    std::thread fetch([&] {
        result = FetchRange(m_file, 0, kSize, &status, 0);
        done.store(true);
    });
    // The worker finds the pool full more often than a waiter puts up with failures.
    const bool held = TestSupport::WaitFor([&] {
        return done.load() || pool.GetStatistics().refused >= refusedBefore + 2 * kFetchWakeUps;
    });
    EXPECT_TRUE(held);
    EXPECT_FALSE(done.load()) << "the waiter gave up while the writer still had the slots";
    pool.Release(most);
    pool.Release(last);
    fetch.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(status, FETCH_LOCAL);
    EXPECT_EQ(GetFileLocalAmount(m_file), static_cast<i64>(kSize));
}

TEST_F(FetchRangeNet, AServerThatTricklesEndsTheFetchWithinTheLowSpeedBound)
{
    constexpr unsigned kWindowMs = 1500;
    SetTransportLowSpeedLimit(1024, kWindowMs);
    m_content.Publish();
    ScriptParts(PeerReply{.resource = true, .rate = 1});
    StartAndOpen();
    const auto start = std::chrono::steady_clock::now();
    FetchStatus status = FETCH_LOCAL;
    EXPECT_FALSE(FetchRange(m_file, 0, kSize, &status, 0));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, FETCH_INCOMPLETE);
    // One window per failed attempt, and the waiter's four wake-ups; a server that is
    // too slow is not asked again within an attempt.
    EXPECT_LT(took, std::chrono::milliseconds(kFetchWakeUps * (kWindowMs + 2000)));
    EXPECT_LE(m_content.PartRequests("Fetched.bin.0"), static_cast<std::size_t>(kFetchWakeUps + 1));
    EXPECT_EQ(GetFileLocalAmount(m_file), 0);
}

TEST_F(FetchRangeNet, AServerThatTricklesHandsTheFetchToTheNextServer)
{
    SetTransportLowSpeedLimit(1024, 1500);
    m_content.Publish({{"mirror", StreamingTesting::Peer().Url(m_content.Prefix() + "mirror/")}});
    m_content.Mirror("mirror/");
    ScriptParts(PeerReply{.resource = true, .rate = 1});
    StartAndOpen();
    FetchStatus status = FETCH_FAILED;
    EXPECT_TRUE(FetchRange(m_file, 0, kSize, &status, 0));
    EXPECT_EQ(status, FETCH_LOCAL);
    // Found too slow once, it is asked last by the parts and fetches that follow.
    EXPECT_LE(StreamingTesting::Peer().Requests(m_content.Prefix() + "v1/").size(), 1u);
    EXPECT_EQ(GetFileLocalAmount(m_file), static_cast<i64>(kSize));
    EXPECT_EQ(StreamingTesting::ReadAt(m_file, 0, static_cast<u32>(kSize)), m_data);
}

TEST_F(FetchRangeNet, TheStopFlagEndsAFetchFromAStalledServerAndStreamingStopsAtOnce)
{
    m_content.Publish();
    ScriptParts(PeerReply{.resource = true, .ranges = true, .delayMs = 30000});
    StartAndOpen();
    std::atomic<bool> stop{false};
    SetStreamingStopFlag(&stop);
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        stop.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    FetchStatus status = FETCH_LOCAL;
    EXPECT_FALSE(FetchRange(m_file, 0, kSize, &status, 0));
    const auto fetched = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_EQ(status, FETCH_INCOMPLETE);
    // Generous: the suite runs in parallel under the sanitizers.
    EXPECT_LT(fetched - start, std::chrono::seconds(5)) << "the stall or the retries were waited out";
    // The queue's worker was in the download: it is out of it as soon.
    EXPECT_TRUE(File::Close(m_file));
    m_file = nullptr;
    ShutdownStreaming();
    EXPECT_LT(std::chrono::steady_clock::now() - fetched, std::chrono::seconds(5));
    EXPECT_EQ(m_content.PartRequests("Fetched.bin.0"), 1u) << "no attempt after the stop";
    SetStreamingStopFlag(nullptr);
}

TEST_F(FetchRangeNet, TheSilenceLimitEndsAFetchFromAServerThatNeverAnswers)
{
    constexpr unsigned kSilenceMs = 1500;
    m_content.Publish();
    ScriptParts(PeerReply{.resource = true, .ranges = true, .delayMs = 60000});
    StartAndOpen();
    // Streaming idle for longer than the limit before the fetch: no silence of the server.
    SetStreamingSilenceLimit(kSilenceMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs + 300));
    const auto start = std::chrono::steady_clock::now();
    FetchStatus status = FETCH_LOCAL;
    EXPECT_FALSE(FetchRange(m_file, 0, kSize, &status, 0));
    const auto fetched = std::chrono::steady_clock::now();
    EXPECT_EQ(status, FETCH_INCOMPLETE);
    EXPECT_TRUE(IsStreamingSilent());
    EXPECT_GE(fetched - start, std::chrono::milliseconds(kSilenceMs - 100)) << "the wait began the count";
    // Generous: the suite runs in parallel under the sanitizers.
    EXPECT_LT(fetched - start, std::chrono::milliseconds(kSilenceMs + 4000));
    // The queue's worker was in the download: it is out of it as soon.
    EXPECT_TRUE(File::Close(m_file));
    m_file = nullptr;
    ShutdownStreaming();
    EXPECT_LT(std::chrono::steady_clock::now() - fetched, std::chrono::seconds(5));
    EXPECT_EQ(m_content.PartRequests("Fetched.bin.0"), 1u) << "no attempt after the silence";
}

TEST_F(FetchRangeNet, AServerThatKeepsSendingOutlastsTheSilenceLimit)
{
    constexpr unsigned kSilenceMs = 1000;
    m_content.Publish();
    // Above the low-speed limit, yet the first part takes about three silence limits.
    ScriptParts(PeerReply{.resource = true, .ranges = true, .rate = 24000});
    StartAndOpen();
    SetStreamingSilenceLimit(kSilenceMs);
    const auto start = std::chrono::steady_clock::now();
    FetchStatus status = FETCH_FAILED;
    EXPECT_TRUE(FetchRange(m_file, 0, 4 * kChunk, &status, 0));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * kSilenceMs));
    EXPECT_EQ(status, FETCH_LOCAL);
    EXPECT_FALSE(IsStreamingSilent());
    EXPECT_EQ(StreamingTesting::ReadAt(m_file, 0, static_cast<u32>(4 * kChunk)),
              m_data.substr(0, 4 * kChunk));
}

TEST_F(FetchRangeNet, TheBytesAFetchBringsAreCountedOnce)
{
    m_content.Publish();
    StartAndOpen();
    const u64 before = GetDownloadStatistics().Received();
    FetchStatus status = FETCH_FAILED;
    ASSERT_TRUE(FetchRange(m_file, 3 * kChunk, 5 * kChunk, &status, 0));
    EXPECT_EQ(status, FETCH_LOCAL);
    EXPECT_EQ(GetDownloadStatistics().Received() - before, 5 * kChunk);
}
} // namespace
