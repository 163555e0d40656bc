// Read-ahead: a reader going through a streamed file in order finds the chunks ahead of
// it fetched by the read-ahead threads, whole and checked, and local as they arrive; a
// fetch ahead that fails leaves its chunks to the reader, and the last close of the file
// ends the fetches.
#include "streaming/layer/StreamingLayer.h"

#include "streaming/api/StreamingQueries.h"
#include "streaming/storage/ReadAheadTracker.h"

#include "tests/streaming/ChunkSpans.h"
#include "tests/streaming/layer/StreamedContent.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::ChunkSpan;
using StreamingTesting::ReadAt;
using StreamingTesting::StreamedContent;
using TestSupport::PeerReply;

namespace
{
constexpr u64 kChunk = 16384;
constexpr u64 kPart = 65536; // the content layout's part size
constexpr u64 kParts = 40;
constexpr u64 kSize = kParts * kPart - 1000;
constexpr u64 kRange = Storage::ReadAheadTracker::kRangeBytes;

class StreamingReadAheadNet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(StreamingTesting::Peer().Port(), 0);
        m_data = HttpPeer::GeneratedBytes(23, kSize);
        m_content.Add("Ahead.bin", m_data);
        m_content.Publish();
    }
    void TearDown() override { CloseFile(); }

    void OpenFile()
    {
        ASSERT_TRUE(m_content.Start());
        ASSERT_TRUE(File::Open(m_content.Local("Ahead.bin").c_str(), File::OPEN_READ, &m_file));
    }
    void CloseFile()
    {
        if (m_file != nullptr)
        {
            EXPECT_TRUE(File::Close(m_file));
            m_file = nullptr;
        }
    }
    std::string Part(u64 part) const { return m_content.Prefix() + "v1/Ahead.bin." + std::to_string(part); }
    // Three small reads in order: the third starts read-ahead.
    void StartReadingInOrder()
    {
        for (u64 offset = 0; offset < 3 * 4096; offset += 4096)
        {
            ASSERT_EQ(ReadAt(m_file, offset, 4096), m_data.substr(offset, 4096));
        }
    }
    // The rest of the file in order, every byte checked.
    void ReadToTheEnd(u64 from)
    {
        for (u64 offset = from; offset < kSize; offset += kChunk)
        {
            const u64 length = std::min<u64>(kChunk, kSize - offset);
            ASSERT_EQ(ReadAt(m_file, offset, static_cast<u32>(length)), m_data.substr(offset, length))
                << "offset " << offset;
        }
    }

    // Chunks the reader fetched itself are local once the storage thread has written
    // them, which may come after the read returned.
    bool BecomesWhole() const
    {
        return TestSupport::WaitFor([this] { return GetFileLocalAmount(m_file) == static_cast<i64>(kSize); });
    }

    StreamedContent m_content;
    std::string m_data;
    File::File* m_file = nullptr;
};
} // namespace

TEST_F(StreamingReadAheadNet, ReadingInOrderFindsTheChunksAheadFetchedWholeAndRight)
{
    OpenFile();
    StartReadingInOrder();
    // Chunks the reader has not come to become local without it, a range's worth ahead.
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] { return GetFileLocalAmountInRange(m_file, kRange - 4 * kChunk, 4 * kChunk) == static_cast<i64>(4 * kChunk); }));
    ReadToTheEnd(3 * 4096);
    EXPECT_TRUE(BecomesWhole());
    // Each part was asked for about once: fetching ahead adds no request of its own.
    const std::size_t requests = StreamingTesting::Peer().Requests(m_content.Prefix() + "v1/Ahead.bin.").size();
    EXPECT_LE(requests, kParts + 2);
    CloseFile();
    ShutdownStreaming();
    EXPECT_EQ(StreamingTesting::CheckLocalChunks(m_content.Local("Ahead.bin"), m_data, kSize, kChunk),
              (kSize + kChunk - 1) / kChunk);
}

TEST_F(StreamingReadAheadNet, ARangeAheadIsLocalAsItArrivesNotOnlyOnceItIsWhole)
{
    // Part 3 lies in the first range fetched ahead; its reply stalls after its first
    // eight blocks (one group of checked records).
    constexpr u64 kRecord = 4096 + 32;
    constexpr u64 kStallMs = 5000;
    ASSERT_TRUE(StreamingTesting::Peer().Script(
        Part(3), PeerReply{.resource = true, .stallAfter = 8 * kRecord + 100, .stallMs = kStallMs}));
    OpenFile();
    StartReadingInOrder();
    // The blocks before the stall are written while the rest of the range waits.
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] { return GetFileLocalAmountInRange(m_file, 3 * kPart, 2 * kChunk) == static_cast<i64>(2 * kChunk); },
        std::chrono::milliseconds(kStallMs / 2)));
    ReadToTheEnd(3 * 4096);
    EXPECT_TRUE(BecomesWhole());
}

TEST_F(StreamingReadAheadNet, APartThatFailsAheadIsLeftToTheReaderWhichFetchesItItself)
{
    // Part 5 lies in the first range fetched ahead; it fails every attempt of that
    // fetch (five), then serves again.
    ASSERT_TRUE(StreamingTesting::Peer().Script(
        Part(5), std::vector<PeerReply>{PeerReply{.status = 500, .times = 5}, PeerReply{.resource = true}}));
    OpenFile();
    StartReadingInOrder();
    ReadToTheEnd(3 * 4096);
    EXPECT_TRUE(BecomesWhole());
    // Five failed fetches ahead of the whole part, then the reader's own requests for
    // the chunks it reads (a read waits for the queued writes of its chunks rather than
    // asking for them again).
    const std::vector<TestSupport::PeerRequest> asked = StreamingTesting::Peer().Requests(Part(5));
    const std::vector<ChunkSpan> spans = StreamingTesting::SpansOf(asked, 5);
    const ChunkSpan wholePart{5 * kPart / kChunk, 6 * kPart / kChunk - 1};
    EXPECT_EQ(std::count(spans.begin(), spans.end(), wholePart), 5) << "the reader never asks for the whole part again";
    EXPECT_GE(asked.size(), 6u);
    EXPECT_LE(asked.size(), 5 + kPart / kChunk);
}

TEST_F(StreamingReadAheadNet, WithoutReadAheadOnlyTheReaderFetches)
{
    const StreamingTesting::ReadAheadSwitch off(false);
    OpenFile();
    StartReadingInOrder();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(GetFileLocalAmountInRange(m_file, kChunk, kSize - kChunk), 0) << "nothing past the first chunk";
}

TEST_F(StreamingReadAheadNet, TheLastCloseEndsTheFetchesAheadAfterThePartsUnderWay)
{
    for (u64 part = 1; part < kParts; ++part)
    {
        ASSERT_TRUE(
            StreamingTesting::Peer().Script(Part(part), PeerReply{.resource = true, .delayMs = 300}));
    }
    OpenFile();
    StartReadingInOrder();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    CloseFile();
    const auto closing = std::chrono::steady_clock::now() - start;
    // A range fetched ahead is 8 parts of 300 ms: the close waits for one at most.
    EXPECT_LT(closing, std::chrono::milliseconds(1500));
    const std::size_t asked = StreamingTesting::Peer().Requests(m_content.Prefix() + "v1/Ahead.bin.").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(StreamingTesting::Peer().Requests(m_content.Prefix() + "v1/Ahead.bin.").size(), asked)
        << "nothing is fetched after the close";
    ShutdownStreaming();
    const u64 local = StreamingTesting::CheckLocalChunks(m_content.Local("Ahead.bin"), m_data, kSize, kChunk);
    EXPECT_LT(local, (kSize + kChunk - 1) / kChunk);
}
