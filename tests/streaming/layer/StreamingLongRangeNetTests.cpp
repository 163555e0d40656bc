// A read longer than the chunk pool, which the reading thread writes into the partial
// file while the rest of it still arrives, against faults in one of its middle parts:
// the read fails or delivers the right bytes, and no chunk the partial file calls local
// ever holds a byte that was not checked.
#include "streaming/layer/StreamingLayer.h"

#include "streaming/api/StreamingQueries.h"

#include "tests/streaming/StreamingTesting.h"
#include "tests/streaming/layer/StreamedContent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::ReadAt;
using StreamingTesting::StreamedContent;
using TestSupport::PeerReply;

namespace
{
constexpr u64 kChunk = 16384;
constexpr u64 kChunks = 200; // more than the pool's 128 slots
constexpr u64 kSize = kChunks * kChunk;
constexpr u64 kPartBytes = 65536; // the content's layout: blocks of 4096 bytes
constexpr u64 kBlock = 4096;
constexpr u64 kRecord = kBlock + 32;
constexpr u64 kBadPart = 20;
constexpr u64 kBadBlockInPart = 5; // in the part's second chunk

struct FaultCase
{
    const char* name;
    const char* what;
    bool spoiled;   // a wrong digest, else the connection cut
    unsigned times; // replies with the fault before right ones; 0: for ever
};

class StreamingLongRangeNet : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(StreamingLongRangeNet, AFaultInAMiddlePartNeverLeavesAnUncheckedByteLocal)
{
    const FaultCase& c = GetParam();
    ASSERT_GT(StreamingTesting::Peer().Port(), 0);
    const std::string data = HttpPeer::GeneratedBytes(21, kSize);
    StreamedContent content;
    content.Add("Big.bin", data);
    content.Publish();
    std::string spoiled = ManifestWriter::RemoteFiles("Big.bin", data, {static_cast<int>(kBlock), static_cast<int>(kPartBytes)})[kBadPart].second;
    ManifestWriter::SpoilDigest(spoiled, static_cast<int>(kBlock), kBadBlockInPart);
    const PeerReply fault = c.spoiled ? PeerReply{.body = spoiled, .ranges = true, .times = c.times}
                                      : PeerReply{.resource = true, .ranges = true,
                                                  .truncateAt = kBadBlockInPart * kRecord + 100, .times = c.times};
    std::vector<PeerReply> replies{fault};
    if (c.times > 0)
    {
        replies.push_back(PeerReply{.resource = true, .ranges = true});
    }
    const std::string part = content.Prefix() + "v1/Big.bin." + std::to_string(kBadPart);
    ASSERT_TRUE(StreamingTesting::Peer().Script(part, replies));
    ASSERT_TRUE(content.Start());
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(content.Local("Big.bin").c_str(), File::OPEN_READ, &file));

    const std::string got = ReadAt(file, 0, static_cast<u32>(kSize));
    const u64 badByte = kBadPart * kPartBytes + kBadBlockInPart * kBlock;
    const u64 badChunk = badByte / kChunk;
    if (c.times > 0)
    {
        EXPECT_EQ(got, data) << c.what << ": the retry brings the part";
        EXPECT_EQ(GetFileLocalAmount(file), static_cast<i64>(kSize)) << c.what;
    }
    else
    {
        EXPECT_EQ(got, "<failed>") << c.what;
        EXPECT_EQ(GetFileLocalAmountInRange(file, badChunk * kChunk, kChunk), 0) << c.what << ": the bad chunk";
        // The read's slices past the fault came meanwhile: what is local is checked below.
        for (u64 i = 0; i < kChunks; ++i)
        {
            if (GetFileLocalAmountInRange(file, i * kChunk, kChunk) != 0)
            {
                EXPECT_EQ(ReadAt(file, i * kChunk, static_cast<u32>(kChunk)), data.substr(i * kChunk, kChunk))
                    << c.what << ": local chunk " << i;
            }
        }
        // A short read asks for the bad block's chunk alone: a cut reply still brings it whole.
        EXPECT_EQ(ReadAt(file, badByte, 10), c.spoiled ? "<failed>" : data.substr(badByte, 10))
            << c.what << ": the bad block is never read back";
        ASSERT_TRUE(StreamingTesting::Peer().Reset(part));
        EXPECT_EQ(ReadAt(file, 0, static_cast<u32>(kSize)), data) << c.what << ": served right, the read completes";
    }
    EXPECT_TRUE(File::Close(file));
}

INSTANTIATE_TEST_SUITE_P(Faults, StreamingLongRangeNet,
                         ::testing::Values(FaultCase{"WrongDigest", "a wrong digest", true, 0},
                                           FaultCase{"WrongDigestOnce", "a wrong digest, once", true, 1},
                                           FaultCase{"CutConnection", "a cut connection", false, 0},
                                           FaultCase{"CutConnectionOnce", "a cut connection, once", false, 1}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });
} // namespace
