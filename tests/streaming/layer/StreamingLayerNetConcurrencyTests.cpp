// One streamed file read by several threads while its chunks arrive, and a file closed
// while a download for it is still in flight.
#include "streaming/layer/StreamingLayer.h"

#include "streaming/api/StreamingQueries.h"

#include "tests/streaming/StorageStub.h"
#include "tests/streaming/layer/StreamedContent.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::ReadAt;
using StreamingTesting::StreamedContent;

namespace
{
// Exercises one streamed file while reads, fetches, closing and shutdown overlap. The fixture
// publishes generated content and starts streaming, and each test opens the local path and
// compares what it reads with m_data. Two tests delay a part on the peer and wait until its
// request has arrived, so that the close or shutdown meets a running download. Streaming is
// stopped by m_content's destructor, after the tests have closed their handles.
constexpr u64 kChunk = 16384;
// The extra 777 bytes give the file a short 25th chunk, 393993 bytes in all, so reads and fetches
// also meet an end that is not on a chunk boundary.
constexpr u64 kSize = 24 * kChunk + 777;

class StreamingLayerNetConcurrency : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(StreamingTesting::Peer().Port(), 0);
        m_data = HttpPeer::GeneratedBytes(3, kSize);
        m_content.Add("Agent.vnq", m_data);
        m_content.Publish();
        ASSERT_TRUE(m_content.Start());
    }

    StreamedContent m_content;
    std::string m_data;
};

TEST_F(StreamingLayerNetConcurrency, SeveralReadersOfOneFileWhileItsChunksArrive)
{
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(m_content.Local("Agent.vnq").c_str(), File::OPEN_READ, &file));
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
    {
        readers.emplace_back([&, t] {
            // Fixed seeds 1 to 4 give each reader its own sequence of ranges, repeated on every
            // run, though the thread timing still varies.
            std::mt19937_64 random(static_cast<u64>(t) + 1);
            for (int i = 0; i < 12; ++i)
            {
                const u64 offset = random() % kSize;
                const u32 count = static_cast<u32>(1 + random() % (3 * kChunk));
                // A read past the end is expected to come back short: at offset 393990 only 3
                // bytes remain, whatever the count.
                const u64 end = std::min<u64>(offset + count, kSize);
                if (ReadAt(file, offset, count) != m_data.substr(offset, end - offset))
                {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    std::thread fetcher([&] {
        // The readers may have made the whole range local before this thread runs: the
        // fetch then succeeds without a wait, which is all that writes the status.
        FetchStatus status = FETCH_LOCAL;
        if (!FetchRange(file, 0, kSize, &status, 0) || status != FETCH_LOCAL)
        {
            // The readers can add at most 4 * 12 = 48, so a total of 100 or more points to the
            // fetcher.
            wrong.fetch_add(100);
        }
    });
    for (std::thread& reader : readers)
    {
        reader.join();
    }
    fetcher.join();
    EXPECT_EQ(wrong.load(), 0);
    // The amount is in bytes, not whole chunks, so the short last chunk counts as 777.
    EXPECT_EQ(GetFileLocalAmount(file), static_cast<i64>(kSize));
    EXPECT_EQ(ReadAt(file, 0, static_cast<u32>(kSize)), m_data);
    EXPECT_TRUE(File::Close(file));
}

TEST_F(StreamingLayerNetConcurrency, ClosingWhileAFetchIsInFlightKeepsTheStorageUntilItEnds)
{
    const std::string path = m_content.Local("Agent.vnq");
    // Parts are 65536 bytes here, so the four chunks fetched below are exactly part 0, and the
    // delay holds that download open long enough to close the file.
    ASSERT_TRUE(StreamingTesting::Peer().Script(m_content.Prefix() + "v1/Agent.vnq.0",
                                                TestSupport::PeerReply{.resource = true, .delayMs = 300}));
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::OPEN_READ, &file));
    // The callback is a local object handed over by address, so the test has to wait for the
    // completion before leaving.
    StreamingTesting::CountingCallback done;
    ASSERT_TRUE(FetchRangeAsync(file, 0, 4 * kChunk, &done, 0));
    // Without this wait the close could come before the download has started.
    ASSERT_FALSE(StreamingTesting::Peer().WaitForRequests(m_content.Prefix() + "v1/Agent.vnq.0", 1).empty());
    EXPECT_TRUE(File::Close(file)) << "the last open goes while the download runs";
    ASSERT_TRUE(TestSupport::WaitFor([&] { return done.completions.load() == 1; }));
    EXPECT_TRUE(done.lastSuccess.load());

    ASSERT_TRUE(File::Open(path.c_str(), File::OPEN_READ, &file));
    EXPECT_EQ(ReadAt(file, 0, static_cast<u32>(4 * kChunk)), m_data.substr(0, 4 * kChunk));
    EXPECT_TRUE(File::Close(file));
}
} // namespace

namespace
{
TEST_F(StreamingLayerNetConcurrency, ShutdownWaitsForAReadWhoseDownloadIsRunning)
{
    // Offset 5 * 16384 = 81920 lies in part 1, which covers 65536 to 131071, so this is the part
    // to delay.
    ASSERT_TRUE(StreamingTesting::Peer().Script(m_content.Prefix() + "v1/Agent.vnq.1",
                                                TestSupport::PeerReply{.resource = true, .delayMs = 300}));
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(m_content.Local("Agent.vnq").c_str(), File::OPEN_READ, &file));
    std::string read;
    std::thread reader([&] { read = ReadAt(file, 5 * kChunk, 100); });
    ASSERT_FALSE(StreamingTesting::Peer().WaitForRequests(m_content.Prefix() + "v1/Agent.vnq.1", 1).empty());
    ShutdownStreaming();
    // The join comes before read is looked at, since the other thread writes it.
    reader.join();
    EXPECT_EQ(read, m_data.substr(5 * kChunk, 100)) << "the download that was running delivers";
    // The handle outlives streaming: reads through it fail from here on, even for bytes delivered
    // a moment ago, but it still has to be closed.
    EXPECT_EQ(ReadAt(file, 5 * kChunk, 100), "<failed>") << "the record is orphaned now";
    EXPECT_TRUE(File::Close(file));
}
} // namespace
