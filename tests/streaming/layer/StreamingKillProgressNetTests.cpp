// Progress kept across kills: a reader streaming a package from a slow peer is killed
// with SIGKILL at random points and started again; each time, what it fetches again is
// at most what arrived in about its last second and a half (plus the chunks in flight),
// and every chunk the partial file calls local holds the source's bytes. Once with the
// reader alone on one connection, once with the read-ahead threads fetching ahead of it.
// And the same for one FetchRange over the whole file from a peer throttled to a slow
// and a fast link: what a kill loses is about a second and a half of the link, whatever
// its speed.
#include "streaming/layer/StreamingLayer.h"

#include "streaming/queue/Queue.h"

#include "streaming/partial/PartialFile.h"
#include "streaming/storage/ReadAheadThreads.h"

#include "tests/streaming/layer/StreamedContent.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::ReadAt;
using StreamingTesting::StreamedContent;

namespace
{
constexpr u64 kChunk = 16384;
constexpr u64 kChunks = 640;
constexpr u64 kSize = kChunks * kChunk - 1000;
constexpr u64 kPart = 65536; // the content layout's part size
constexpr unsigned kDelayMs = 60; // per range request: about 270 KB/s on one connection
constexpr int kRounds = 20;

u64 CheckLocalChunks(const std::string& path, const std::string& data)
{
    return StreamingTesting::CheckLocalChunks(path, data, kSize, kChunk);
}

// The child: reads the file in order, chunk by chunk, checking every byte.
void RunReader(StreamedContent& content, const std::string& data)
{
    if (!content.Start())
    {
        ::_exit(2);
    }
    File::File* file = nullptr;
    if (!File::Open(content.Local("Agent.vnq").c_str(), File::OPEN_READ, &file))
    {
        ::_exit(3);
    }
    for (u64 offset = 0; offset < kSize; offset += kChunk)
    {
        const u64 length = std::min<u64>(kChunk, kSize - offset);
        if (ReadAt(file, offset, static_cast<u32>(length)) != data.substr(offset, length))
        {
            ::_exit(4);
        }
    }
    (void)File::Close(file);
    ShutdownStreaming();
    ::_exit(0);
}

// The child: one FetchRange over the whole file, as the Setup fetches a package.
void RunFetch(StreamedContent& content, const std::string& /*data*/)
{
    if (!content.Start())
    {
        ::_exit(2);
    }
    File::File* file = nullptr;
    if (!File::Open(content.Local("Agent.vnq").c_str(), File::OPEN_READ, &file))
    {
        ::_exit(3);
    }
    FetchStatus status = FETCH_FAILED;
    if (!FetchRange(file, 0, kSize, &status, 0))
    {
        ::_exit(4);
    }
    (void)File::Close(file);
    ShutdownStreaming();
    ::_exit(0);
}

// Body bytes of the file's range requests from index `from` on.
u64 FetchedBytes(const std::vector<TestSupport::PeerRequest>& requests, std::size_t from)
{
    u64 bytes = 0;
    for (std::size_t i = from; i < requests.size(); ++i)
    {
        unsigned long long first = 0;
        unsigned long long last = 0;
        if (std::sscanf(requests[i].Header("Range").c_str(), "bytes=%llu-%llu", &first, &last) == 2 && last >= first)
        {
            bytes += last - first + 1;
        }
    }
    return bytes;
}

struct KillRounds
{
    u64 local = 0; // chunks local after the last round
    u64 worst = 0;
};

// Kills the child at random points until the file is local or the rounds are out;
// allowed: the bytes a round may fetch again; reply: how the peer serves each part.
KillRounds RunKillRounds(u64 allowed, unsigned seed, int rounds,
                         const TestSupport::PeerReply& reply = {.resource = true, .delayMs = kDelayMs},
                         void (*child)(StreamedContent&, const std::string&) = RunReader)
{
    KillRounds result;
    StreamedContent content;
    const std::string data = HttpPeer::GeneratedBytes(seed, kSize);
    content.Add("Agent.vnq", data);
    content.Publish();
    const std::string parts = content.Prefix() + "v1/Agent.vnq";
    for (u64 part = 0; part * kPart < kSize; ++part)
    {
        EXPECT_TRUE(StreamingTesting::Peer().Script(parts + "." + std::to_string(part), reply));
    }
    std::mt19937 random(seed);
    u64 localBefore = 0;
    std::size_t seen = 0;
    u64 worst = 0;
    u64 totalLost = 0;
    for (int round = 0; round < rounds && localBefore < kChunks; ++round)
    {
        const pid_t pid = ::fork();
        if (pid < 0)
        {
            ADD_FAILURE() << "fork failed";
            break;
        }
        if (pid == 0)
        {
            child(content, data);
            ::_exit(5);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 2700));
        ::kill(pid, SIGKILL);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        const auto requests = StreamingTesting::Peer().Requests(parts);
        const u64 fetched = FetchedBytes(requests, seen);
        seen = requests.size();
        const u64 local = CheckLocalChunks(content.Local("Agent.vnq"), data);
        EXPECT_GE(local, localBefore) << "round " << round << ": a recorded chunk is never lost";
        const u64 kept = (local - localBefore) * kChunk;
        const u64 lost = fetched > kept ? fetched - kept : 0;
        EXPECT_LE(lost, allowed) << "round " << round << ": fetched " << fetched << ", kept " << kept;
        worst = std::max(worst, lost);
        totalLost += lost;
        localBefore = local;
    }
    std::printf("kill rounds: %llu of %llu chunks kept, fetched again at most %llu bytes in a round (allowed %llu), "
                "%llu in all\n",
                static_cast<unsigned long long>(localBefore), static_cast<unsigned long long>(kChunks),
                static_cast<unsigned long long>(worst), static_cast<unsigned long long>(allowed),
                static_cast<unsigned long long>(totalLost));
    result.local = localBefore;
    result.worst = worst;
    return result;
}
} // namespace

TEST(StreamingKillProgressNet, AKilledReaderFetchesAgainOnlyItsLastSecondAndAHalf)
{
    ASSERT_GT(StreamingTesting::Peer().Port(), 0);
    const StreamingTesting::ReadAheadSwitch alone(false); // one reader, reading in order, on one connection
    // What a second and a half brings at most, and the chunk in flight.
    const u64 allowed = (1500 / kDelayMs) * kChunk + kChunk;
    const KillRounds rounds = RunKillRounds(allowed, 11, kRounds);
    EXPECT_GT(rounds.local, 0u) << "no progress was ever recorded";
}

TEST(StreamingKillProgressNet, AKilledReaderWithReadAheadLosesOnlyTheLastSecondAndAHalfOfEveryConnection)
{
    ASSERT_GT(StreamingTesting::Peer().Port(), 0);
    const StreamingTesting::ReadAheadSwitch ahead(true);
    // The read-ahead threads fetch whole parts, each on a connection of its own, beside
    // the reader's chunk: what a second and a half brings on each, and what is in flight.
    const u64 perConnection = (1500 / kDelayMs + 1) * kPart;
    const u64 allowed = Storage::kReadAheadThreads * perConnection + (1500 / kDelayMs + 1) * kChunk;
    const KillRounds rounds = RunKillRounds(allowed, 12, kRounds);
    EXPECT_EQ(rounds.local, kChunks) << "fetching ahead, the file is whole within the rounds";
}

namespace
{
struct LinkCase
{
    const char* name;
    u64 bytesPerSecond;
    unsigned seed;
};

void PrintTo(const LinkCase& link, std::ostream* out)
{
    *out << link.name << " link, " << link.bytesPerSecond << " bytes/s";
}

class StreamingKillProgressLinkNet : public ::testing::TestWithParam<LinkCase>
{
};

TEST_P(StreamingKillProgressLinkNet, AKilledFetchRangeLosesOnlyItsLastSecondAndAHalfOfTheLink)
{
    ASSERT_GT(StreamingTesting::Peer().Port(), 0);
    const LinkCase& link = GetParam();
    // A second and a half of the link, and the part in flight (counted whole as asked).
    const u64 allowed = link.bytesPerSecond * 3 / 2 + kPart + kPart / 4096 * 32;
    const KillRounds rounds = RunKillRounds(allowed, link.seed, 12,
                                            TestSupport::PeerReply{.resource = true, .rate = link.bytesPerSecond},
                                            RunFetch);
    EXPECT_GT(rounds.local, 0u) << "no progress was ever recorded";
    std::printf("%s: worst loss %llu bytes, %.2f s of the link\n", link.name,
                static_cast<unsigned long long>(rounds.worst),
                static_cast<double>(rounds.worst) / static_cast<double>(link.bytesPerSecond));
}

INSTANTIATE_TEST_SUITE_P(Links, StreamingKillProgressLinkNet,
                         ::testing::Values(LinkCase{"Slow", 200 * 1024, 21}, LinkCase{"Fast", 2 * 1024 * 1024, 22}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });
} // namespace
