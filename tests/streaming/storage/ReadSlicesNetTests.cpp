// A long read of a streamed file that misses goes out as several range requests at once
// (its slices) and still delivers its own bytes, checked: with every slice answered,
// with slices whose connections drop (they are asked for again), and as one request
// when read-ahead is off.
#include "streaming/layer/StreamingLayer.h"

#include "core/net/EarlyConnections.h"
#include "streaming/api/StreamingQueries.h"
#include "streaming/storage/ReadSlices.h"

#include "tests/streaming/StreamingTesting.h"
#include "tests/streaming/layer/StreamedContent.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Halvorne;
using StreamingTesting::ReadAt;
using StreamingTesting::StreamedContent;
using TestSupport::PeerReply;

namespace
{
constexpr u64 kChunk = 16384;
constexpr u64 kSize = u64{2} << 20;      // long enough to open connections early
constexpr u64 kPartBytes = u64{4} << 20; // one part: a range is one request
constexpr u64 kReadAt = 40 * kChunk + 300;
constexpr u64 kReadCount = 16 * kChunk; // touches 17 chunks: cut into slices

struct SliceCase
{
    const char* what;
    bool readAhead;
    std::vector<PeerReply> replies; // scripted for the part, then its own bytes
    size_t leastRequests;
    size_t mostRequests;
};

TEST(ReadSlicesNet, ALongMissingReadGoesOutInSlicesAndDeliversItsBytes)
{
    ASSERT_GT(StreamingTesting::Peer().Port(), 0);
    const std::string data = HttpPeer::GeneratedBytes(31, kSize);
    const size_t slices = Storage::CutIntoSlices(kReadAt, kReadCount, kSize, static_cast<u32>(kChunk)).size();
    ASSERT_GE(slices, 3u);
    const std::vector<SliceCase> cases = {
        {"every slice answered", true, {}, slices, slices},
        {"two slices' connections dropped", true, {PeerReply{.drop = true, .times = 2}}, slices, slices + 4},
        {"read-ahead off: one request", false, {}, 1, 1},
    };
    for (const SliceCase& c : cases)
    {
        StreamingTesting::ReadAheadSwitch readAhead(c.readAhead);
        StreamedContent content;
        content.SetLayout({4096, static_cast<int>(kPartBytes)});
        content.Add("Long.bin", data);
        content.Publish();
        const std::string part = content.Prefix() + "v1/Long.bin.0";
        std::vector<PeerReply> replies = c.replies;
        replies.push_back(PeerReply{.resource = true, .ranges = true});
        ASSERT_TRUE(StreamingTesting::Peer().Script(part, replies)) << c.what;
        ASSERT_TRUE(content.Start()) << c.what;
        File::File* file = nullptr;
        ASSERT_TRUE(File::Open(content.Local("Long.bin").c_str(), File::OPEN_READ, &file)) << c.what;

        EXPECT_EQ(ReadAt(file, kReadAt, static_cast<u32>(kReadCount)), data.substr(kReadAt, kReadCount))
            << c.what;
        const std::vector<TestSupport::PeerRequest> requests = StreamingTesting::Peer().Requests(part);
        EXPECT_GE(requests.size(), c.leastRequests) << c.what;
        EXPECT_LE(requests.size(), c.mostRequests) << c.what;
        std::set<std::string> ranges;
        for (const TestSupport::PeerRequest& request : requests)
        {
            ranges.insert(request.Header("Range"));
        }
        if (c.replies.empty())
        {
            EXPECT_EQ(ranges.size(), c.readAhead ? slices : 1) << c.what << ": every slice asked for once";
        }
        const u64 first = kReadAt / kChunk * kChunk;
        const u64 last = (kReadAt + kReadCount + kChunk - 1) / kChunk * kChunk;
        // The storage thread may still be writing what the reader fetched itself.
        EXPECT_TRUE(TestSupport::WaitFor(
            [&]
            {
                return Streaming::GetFileLocalAmountInRange(file, first, last - first) ==
                       static_cast<i64>(last - first);
            }))
            << c.what << ": the read's chunks become local";
        // Read again, the bytes are local: nothing more is asked for.
        EXPECT_EQ(ReadAt(file, kReadAt, static_cast<u32>(kReadCount)), data.substr(kReadAt, kReadCount))
            << c.what;
        EXPECT_EQ(StreamingTesting::Peer().Requests(part).size(), requests.size()) << c.what;
        (void)File::Close(file);
        // The connections opened early that no slice took end with the streaming.
        Streaming::ShutdownStreaming();
        EXPECT_EQ(URL::CountEarlyConnections(StreamingTesting::Peer().Url(content.Prefix())), 0u) << c.what;
    }
}
} // namespace
