// Long reads of one streamed file from several threads at once, each cut into slices
// that the read-ahead threads fetch beside the reader's own: every reader gets its own
// bytes, the slices of one reader never stand in for another's, and every chunk the
// reads touched is local afterwards.
#include "streaming/layer/StreamingLayer.h"

#include "streaming/api/StreamingQueries.h"

#include "tests/streaming/StreamingTesting.h"
#include "tests/streaming/layer/StreamedContent.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using StreamingTesting::ReadAt;
using StreamingTesting::StreamedContent;

namespace
{
constexpr u64 kChunk = 16384;
constexpr u64 kSize = u64{4} << 20;
constexpr int kReaders = 4;
constexpr u64 kReadCount = 20 * kChunk + 777;

TEST(ReadSlicesNetConcurrency, ReadersAtOnceEachGetTheirOwnBytes)
{
    ASSERT_GT(StreamingTesting::Peer().Port(), 0);
    const std::string data = HttpPeer::GeneratedBytes(41, kSize);
    StreamedContent content;
    content.SetLayout({4096, static_cast<int>(u64{1} << 20)});
    content.Add("Wide.bin", data);
    content.Publish();
    ASSERT_TRUE(content.Start());
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(content.Local("Wide.bin").c_str(), File::OPEN_READ, &file));

    // Each reader's reads overlap its neighbour's, so that some slices are in flight for
    // one reader while another comes to them.
    std::atomic<int> right{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
    {
        readers.emplace_back(
            [&, r]
            {
                for (int k = 0; k < 3; ++k)
                {
                    const u64 at = static_cast<u64>(r) * (kSize / kReaders) +
                                   static_cast<u64>(k) * (kReadCount / 2) + 123;
                    right +=
                        ReadAt(file, at, static_cast<u32>(kReadCount)) == data.substr(at, kReadCount) ? 1 : 0;
                }
            });
    }
    for (std::thread& reader : readers)
    {
        reader.join();
    }
    EXPECT_EQ(right, kReaders * 3);
    for (int r = 0; r < kReaders; ++r)
    {
        const u64 first = static_cast<u64>(r) * (kSize / kReaders);
        const u64 last = (first + 123 + kReadCount / 2 * 2 + kReadCount + kChunk - 1) / kChunk * kChunk;
        EXPECT_TRUE(TestSupport::WaitFor(
            [&]
            {
                return Streaming::GetFileLocalAmountInRange(file, first, last - first) ==
                       static_cast<i64>(last - first);
            }))
            << "reader " << r;
    }
    EXPECT_TRUE(File::Close(file));
}
} // namespace
