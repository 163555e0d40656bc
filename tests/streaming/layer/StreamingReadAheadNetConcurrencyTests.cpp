// Read-ahead under several readers: files read in order by threads of their own, each
// with its fetches ahead in flight at once, while other files close and streaming stops.
#include "streaming/layer/StreamingLayer.h"

#include "streaming/api/StreamingQueries.h"

#include "tests/streaming/layer/StreamedContent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::ReadAt;
using StreamingTesting::StreamedContent;

namespace
{
constexpr u64 kChunk = 16384;
constexpr u64 kSize = 96 * kChunk + 333;
constexpr int kFiles = 4;

std::string Name(int i)
{
    return "Ahead" + std::to_string(i) + ".bin";
}

class StreamingReadAheadNetConcurrency : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(StreamingTesting::Peer().Port(), 0);
        for (int i = 0; i < kFiles; ++i)
        {
            m_data.push_back(HttpPeer::GeneratedBytes(40 + static_cast<unsigned>(i), kSize));
            m_content.Add(Name(i), m_data.back());
        }
        m_content.Publish();
        ASSERT_TRUE(m_content.Start());
    }

    // Reads file i in order in pieces of step bytes up to limit; the pieces that came back wrong.
    int ReadInOrder(int i, u64 step, u64 limit)
    {
        File::File* file = nullptr;
        if (!File::Open(m_content.Local(Name(i)).c_str(), File::OPEN_READ, &file))
        {
            return 1;
        }
        int wrong = 0;
        for (u64 offset = 0; offset < limit; offset += step)
        {
            const u64 length = std::min(step, kSize - offset);
            wrong += ReadAt(file, offset, static_cast<u32>(length)) != m_data[static_cast<size_t>(i)].substr(offset, length);
        }
        return wrong + (File::Close(file) ? 0 : 1);
    }

    StreamedContent m_content;
    std::vector<std::string> m_data;
};
} // namespace

TEST_F(StreamingReadAheadNetConcurrency, FilesReadInOrderAtOnceEachComeWholeAndRight)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kFiles; ++i)
    {
        // Two of them stop a third of the way: their last close ends their fetches ahead
        // while the others read on.
        const u64 limit = i % 2 == 0 ? kSize : kSize / 3;
        readers.emplace_back([&, i, limit] { wrong += ReadInOrder(i, 4096 + 1024 * static_cast<u64>(i), limit); });
    }
    for (std::thread& reader : readers)
    {
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    ShutdownStreaming();
    for (int i = 0; i < kFiles; ++i)
    {
        (void)StreamingTesting::CheckLocalChunks(m_content.Local(Name(i)), m_data[static_cast<size_t>(i)], kSize,
                                                 kChunk);
    }
}

TEST_F(StreamingReadAheadNetConcurrency, StreamingStopsWhileFetchesAheadAreInFlight)
{
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(m_content.Local(Name(0)).c_str(), File::OPEN_READ, &file));
    for (u64 offset = 0; offset < 4 * 4096; offset += 4096)
    {
        ASSERT_EQ(ReadAt(file, offset, 4096), m_data[0].substr(offset, 4096));
    }
    ShutdownStreaming(); // the file stays open: its fetches are dropped or end, its reads fail
    std::string buffer(4096, '\0');
    u32 got = 4096;
    (void)File::ReadAt(file, buffer.data(), kSize - 4096, &got, 0);
    (void)File::Close(file);
    (void)StreamingTesting::CheckLocalChunks(m_content.Local(Name(0)), m_data[0], kSize, kChunk);
}
