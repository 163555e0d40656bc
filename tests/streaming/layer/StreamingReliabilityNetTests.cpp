// Streaming through kills and a full disk: a download killed with SIGKILL at random
// points and started again never keeps a wrong chunk and fetches only what is still
// missing; a disk that refuses writes fails the fetch cleanly and leaves a partial file
// whose every local chunk is right.
#include "streaming/layer/StreamingLayer.h"

#include "streaming/api/StreamingQueries.h"
#include "streaming/partial/PartialFile.h"

#include "tests/streaming/layer/StreamedContent.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::ReadAt;
using StreamingTesting::StreamedContent;

namespace
{
// Checks that a partly streamed file holds only right chunks however its writing was cut short.
// The first test forks a child per round that reads the file in shuffled chunk order, kills it
// after a random delay and checks the partial file before the next round resumes from it. The
// second puts a file layer beneath streaming that can refuse writes, and looks at fetches and
// reads while it does. Both end by reading the whole file through streaming and comparing it with
// the published bytes.
constexpr u64 kChunk = 16384;
constexpr u64 kChunks = 24;
// The last chunk is short: the file has 24 * 16384 - 3000 = 390216 bytes, so chunk 23 holds 13384.
constexpr u64 kSize = kChunks * kChunk - 3000;

u64 CheckLocalChunks(const std::string& path, const std::string& data)
{
    return StreamingTesting::CheckLocalChunks(path, data, kSize, kChunk);
}

// The child: reads the file chunk by chunk in a random order through streaming.
[[noreturn]] void RunReader(StreamedContent& content, unsigned seed)
{
    // The child leaves through _exit with a code per failed step, so the exit handlers and stdio
    // buffers it inherited from the test process do not run or flush a second time.
    if (!content.Start())
    {
        ::_exit(2);
    }
    File::File* file = nullptr;
    if (!File::Open(content.Local("Agent.vnq").c_str(), File::OPEN_READ, &file))
    {
        ::_exit(3);
    }
    std::vector<u64> order(kChunks);
    for (u64 i = 0; i < kChunks; ++i)
    {
        order[i] = i;
    }
    // The seed is the round number, so the order differs between rounds but repeats from run to
    // run.
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    for (u64 chunk : order)
    {
        // Only a failed read ends the child here; the bytes that reached the disk are compared by
        // the parent.
        if (ReadAt(file, chunk * kChunk, static_cast<u32>(kChunk)) == "<failed>")
        {
            ::_exit(4);
        }
    }
    (void)File::Close(file);
    ShutdownStreaming();
    ::_exit(0);
}
} // namespace

TEST(StreamingReliabilityNet, KilledDownloadsResumeWithOnlyRightChunksAndFetchOnlyTheMissingOnes)
{
    ASSERT_GT(StreamingTesting::Peer().Port(), 0);
    StreamedContent content;
    const std::string data = HttpPeer::GeneratedBytes(5, kSize);
    content.Add("Agent.vnq", data);
    content.Publish();
    for (int part = 0; part < 6; ++part)
    {
        // Four chunks make a part, so 24 chunks need parts 0 to 5. The delay on the replies
        // stretches the download so that a kill can land inside it.
        ASSERT_TRUE(StreamingTesting::Peer().Script(content.Prefix() + "v1/Agent.vnq." + std::to_string(part),
                                                    TestSupport::PeerReply{.resource = true, .delayMs = 25}));
    }
    // The fixed seed repeats the same kill delays, from 100 ms to just under 600 ms.
    std::mt19937 random(777);
    u64 localBefore = 0;
    int interrupted = 0;
    for (int round = 0; round < 5; ++round)
    {
        // The parent starts streaming only after the loop, so a child does not inherit a running
        // instance.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            RunReader(content, static_cast<unsigned>(round));
        }
        ::usleep(static_cast<useconds_t>(100000 + random() % 500000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Once the child is reaped nothing writes to the partial file any more, so it can be
        // checked.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const u64 local = CheckLocalChunks(content.Local("Agent.vnq"), data);
        EXPECT_GE(local, localBefore) << "round " << round << ": a flushed chunk is never lost";
        localBefore = local;
        interrupted += local < kChunks ? 1 : 0;
    }
    EXPECT_GT(interrupted, 0) << "no kill landed mid-way: the test proved nothing";

    ASSERT_TRUE(content.Start());
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(content.Local("Agent.vnq").c_str(), File::OPEN_READ, &file));
    const u64 localNow = static_cast<u64>(GetFileLocalAmount(file));
    const u64 missing = kChunks - localBefore;
    // The peer has also recorded what the children asked for; the difference counts this read
    // alone.
    const std::size_t before = content.PartRequests("Agent.vnq");
    EXPECT_EQ(ReadAt(file, 0, static_cast<u32>(kSize)), data);
    const std::size_t fetched = content.PartRequests("Agent.vnq") - before;
    EXPECT_LE(fetched, 2 * missing) << "only missing runs are fetched (a run may span two parts)";
    if (localNow == kSize)
    {
        EXPECT_EQ(fetched, 0u);
    }
    EXPECT_TRUE(File::Close(file));
}

namespace
{
// A layer beneath streaming whose writes fail while the disk is "full".
std::atomic<bool> g_diskFull{false};

// Refuses the write without passing it down while the flag is set; otherwise hands it to the next
// layer.
bool FullDiskWriteAt(File::StackLayer** holder, File::StackRequest* request)
{
    if (g_diskFull.load())
    {
        return false;
    }
    return File::DispatchRequest(&(*holder)->next, request);
}

File::StackHandlerTable FullDiskTable()
{
    File::StackHandlerTable table{};
    // Handlers are indexed by operation code divided by 4; the other slots stay empty.
    table.handlers[File::STACK_OP_WRITE_AT / 4] = FullDiskWriteAt;
    return table;
}
const File::StackHandlerTable kFullDiskTable = FullDiskTable();
} // namespace

TEST(StreamingReliabilityNet, AFullDiskFailsTheFetchCleanlyAndTheFileStaysConsistent)
{
    ASSERT_GT(StreamingTesting::Peer().Port(), 0);
    StreamedContent content;
    const std::string data = HttpPeer::GeneratedBytes(9, kSize);
    content.Add("Agent.vnq", data);
    content.Publish();
    // Pushed before streaming starts and popped after it shuts down, so the layer stays beneath
    // streaming for its whole run.
    ASSERT_TRUE(File::PushLayer(File::GetFileStack(), &kFullDiskTable));
    ASSERT_TRUE(content.Start());
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(content.Local("Agent.vnq").c_str(), File::OPEN_READ, &file));
    FetchStatus status = FETCH_FAILED;
    // Chunks 0 to 3 reach the disk while writes still work; they are the four the check after the
    // shutdown counts on.
    ASSERT_TRUE(FetchRange(file, 0, 4 * kChunk, &status, 0));
    g_diskFull.store(true);
    EXPECT_FALSE(FetchRange(file, 4 * kChunk, kSize - 4 * kChunk, &status, 0)) << "the writes fail";
    EXPECT_EQ(ReadAt(file, 8 * kChunk, 100), data.substr(8 * kChunk, 100)) << "reads still serve downloaded bytes";
    // Writes work again before the close and the shutdown, so neither meets the refusing layer.
    g_diskFull.store(false);
    EXPECT_TRUE(File::Close(file));
    ShutdownStreaming();
    EXPECT_TRUE(File::PopLayer(File::GetFileStack(), &kFullDiskTable));

    EXPECT_GE(CheckLocalChunks(content.Local("Agent.vnq"), data), 4u);
    ASSERT_TRUE(content.Start());
    ASSERT_TRUE(File::Open(content.Local("Agent.vnq").c_str(), File::OPEN_READ, &file));
    EXPECT_EQ(ReadAt(file, 0, static_cast<u32>(kSize)), data);
    EXPECT_TRUE(File::Close(file));
}
