// A read that starts inside a missing chunk and goes on into the next ones: the missing
// chunks of the read come in one range request, chunks already local are not asked for
// again, and a range that fails leaves none of its chunks local.
#include "streaming/layer/StreamingLayer.h"

#include "streaming/api/StreamingQueries.h"

#include "tests/streaming/ChunkSpans.h"
#include "tests/streaming/layer/StreamedContent.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::ChunkSpan;
using StreamingTesting::ReadAt;
using StreamingTesting::SpanOf;
using StreamingTesting::StreamedContent;
using TestSupport::PeerReply;
using TestSupport::PeerRequest;

namespace
{
constexpr u64 kChunk = 16384;
constexpr u64 kSize = 6 * kChunk + 1000; // two parts: chunks 0-3 and 4-6
constexpr u64 kBlock = StreamingTesting::kSpanBlock;
constexpr u64 kRecord = StreamingTesting::kSpanRecord;
constexpr u64 kBlocksPerChunk = StreamingTesting::kSpanBlocksPerChunk;

class StreamingReadRunNet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(StreamingTesting::Peer().Port(), 0);
        m_data = HttpPeer::GeneratedBytes(11, kSize);
        for (int i = 0; i < kFiles; ++i)
        {
            m_content.Add(Name(i), m_data);
        }
        m_content.Publish();
        ASSERT_TRUE(m_content.Start());
    }
    void TearDown() override
    {
        if (m_file != nullptr)
        {
            EXPECT_TRUE(File::Close(m_file));
        }
    }

    static constexpr int kFiles = 4;
    static std::string Name(int i) { return "Run" + std::to_string(i) + ".bin"; }
    // Opens file i, closing the one open before.
    void Open(int i)
    {
        if (m_file != nullptr)
        {
            ASSERT_TRUE(File::Close(m_file));
            m_file = nullptr;
        }
        m_name = Name(i);
        ASSERT_TRUE(File::Open(m_content.Local(m_name).c_str(), File::OPEN_READ, &m_file));
    }
    std::string Part(u64 part) const { return m_content.Prefix() + "v1/" + m_name + "." + std::to_string(part); }
    // Reads chunk i whole and waits until the partial file holds it.
    void MakeLocal(u64 chunk)
    {
        ASSERT_EQ(ReadAt(m_file, chunk * kChunk, kChunk), m_data.substr(chunk * kChunk, kChunk));
        ASSERT_TRUE(TestSupport::WaitFor([&] { return Local(chunk) == static_cast<i64>(kChunk); }));
    }
    i64 Local(u64 chunk) const { return GetFileLocalAmountInRange(m_file, chunk * kChunk, kChunk); }
    // Forgets what the peer recorded for the file (its parts stay).
    void ForgetRequests() const
    {
        ASSERT_TRUE(StreamingTesting::Peer().Reset(Part(0)));
        ASSERT_TRUE(StreamingTesting::Peer().Reset(Part(1)));
    }

    StreamedContent m_content;
    std::string m_data;
    File::File* m_file = nullptr;
    std::string m_name;
};

TEST_F(StreamingReadRunNet, ReadsAskOnceForTheMissingChunksOfTheReadAndNeverForLocalOnes)
{
    struct Case
    {
        const char* what;
        int localChunk; // made local before the read; -1: none
        u64 offset;
        u64 count;
        u64 part;
        ChunkSpan asked;
    };
    const Case cases[] = {
        {"an unaligned span over two missing chunks", -1, kChunk + 100, kChunk + 50, 0, {1, 2}},
        {"a span over three missing chunks, ending inside the last", -1, 4 * kChunk + 7, 2 * kChunk, 1, {4, 6}},
        {"a local chunk, then a missing one", 0, 100, kChunk, 0, {1, 1}},
        {"a missing chunk, then a local one", 3, 2 * kChunk + 100, kChunk, 0, {2, 2}},
    };
    static_assert(std::size(cases) <= kFiles);
    int file = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Open(file++); // a file of its own, with nothing local
        ASSERT_EQ(GetFileLocalAmount(m_file), 0);
        if (c.localChunk >= 0)
        {
            MakeLocal(static_cast<u64>(c.localChunk));
        }
        ForgetRequests();
        EXPECT_EQ(ReadAt(m_file, c.offset, static_cast<u32>(c.count)), m_data.substr(c.offset, c.count));
        const std::vector<PeerRequest> asked = StreamingTesting::Peer().Requests(Part(c.part));
        ASSERT_EQ(asked.size(), 1u) << "one range request";
        EXPECT_EQ(SpanOf(asked.front(), c.part), c.asked);
        EXPECT_TRUE(StreamingTesting::Peer().Requests(Part(1 - c.part)).empty()) << "the other part is not asked";
        ASSERT_TRUE(TestSupport::WaitFor([&] {
            for (u64 i = c.asked.first; i <= c.asked.last; ++i)
            {
                if (Local(i) == 0)
                {
                    return false;
                }
            }
            return true;
        })) << "the fetched chunks become local";
    }
}

TEST_F(StreamingReadRunNet, ARangeThatFailsLeavesNoneOfItsChunksLocal)
{
    std::string spoiled = ManifestWriter::RemoteFiles(Name(0), m_data, {static_cast<int>(kBlock), 65536})[0].second;
    ManifestWriter::SpoilDigest(spoiled, static_cast<int>(kBlock), 2 * kBlocksPerChunk + 1); // inside chunk 2
    struct Case
    {
        const char* what;
        PeerReply reply;
    };
    const Case cases[] = {
        // Chunk 1 arrives whole and right before the connection goes.
        {"a cut connection", PeerReply{.resource = true, .ranges = true, .truncateAt = kBlocksPerChunk * kRecord + 100}},
        {"a wrong digest in the second chunk", PeerReply{.body = spoiled, .ranges = true}},
    };
    Open(0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(StreamingTesting::Peer().Script(Part(0), c.reply));
        EXPECT_EQ(ReadAt(m_file, kChunk + 100, kChunk + 50), "<failed>");
        EXPECT_FALSE(StreamingTesting::Peer().Requests(Part(0)).empty());
        // Anything queued for writing would be on disk by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(Local(1), 0) << "the chunk that came right is not kept from a failed range";
        EXPECT_EQ(Local(2), 0);
        EXPECT_EQ(GetFileLocalAmount(m_file), 0);
        ASSERT_TRUE(StreamingTesting::Peer().Reset(Part(0)));
    }
    EXPECT_EQ(ReadAt(m_file, kChunk + 100, kChunk + 50), m_data.substr(kChunk + 100, kChunk + 50))
        << "served right, the read completes";
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Local(1) == static_cast<i64>(kChunk) && Local(2) == static_cast<i64>(kChunk); }));
}
} // namespace
