// A writer killed with SIGKILL at random points and started again: after every kill
// each chunk the partial file calls local holds the source's bytes, and each new run
// writes only chunks still missing, until the file is complete.
#include "streaming/partial/PartialFile.h"

#include "tests/streaming/partial/PartialFileTestStack.h"
#include "tests/support/TempDir.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Storage;

namespace
{
constexpr u32 kChunk = 4096;
constexpr u64 kChunks = 3000;
constexpr u64 kSize = kChunks * kChunk - 1000; // a short last chunk

u8 SourceByte(u64 offset)
{
    return static_cast<u8>((offset * 40503u) >> 7);
}

std::string SourceChunk(u64 chunk)
{
    const u64 offset = chunk * kChunk;
    const u64 end = std::min<u64>(offset + kChunk, kSize);
    std::string bytes(end - offset, '\0');
    for (u64 i = offset; i < end; ++i)
    {
        bytes[i - offset] = static_cast<char>(SourceByte(i));
    }
    return bytes;
}

// The writer: fetches the missing chunks in a random order, flushing the bitfield now
// and then as the storage side does.
[[noreturn]] void RunWriter(const std::string& path, unsigned seed)
{
    PartialTesting::HeldStack stack;
    std::unique_ptr<PartialFile> partial(OpenPartialFile(stack.Holder(), path.c_str(), kSize, 3, kChunk, nullptr));
    if (partial == nullptr || partial->IsReadOnly())
    {
        ::_exit(2);
    }
    std::vector<u64> missing;
    for (u64 i = 0; i < kChunks; ++i)
    {
        if (!partial->IsChunkLocal(static_cast<i64>(i)))
        {
            missing.push_back(i);
        }
    }
    std::shuffle(missing.begin(), missing.end(), std::mt19937(seed));
    int sinceFlush = 0;
    for (u64 chunk : missing)
    {
        const std::string bytes = SourceChunk(chunk);
        if (!partial->Write(bytes.data(), chunk * kChunk, static_cast<u32>(bytes.size())))
        {
            ::_exit(3);
        }
        if (++sinceFlush == 7)
        {
            (void)partial->FlushBitfield();
            sinceFlush = 0;
        }
    }
    partial.reset();
    ::_exit(0);
}
} // namespace

TEST(PartialFileKill, EveryLocalChunkIsRightAfterEachKillAndTheFileCompletes)
{
    SetPartialOpenQuickRetries(true);
    TestSupport::TempDir dir;
    const std::string path = dir / "Killed.bin";
    std::mt19937 random(12345);
    u64 localBefore = 0;
    bool complete = false;
    int interrupted = 0; // rounds that ended with chunks still missing
    for (int round = 0; round < 40 && !complete; ++round)
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            RunWriter(path, static_cast<unsigned>(round));
        }
        const bool kill = round < 30; // the last rounds run to the end
        if (kill)
        {
            ::usleep(static_cast<useconds_t>(2000 + random() % 6000));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!kill)
        {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }

        PartialTesting::HeldStack stack;
        std::unique_ptr<PartialFile> partial(
            OpenPartialFile(stack.Holder(), path.c_str(), kSize, 3, kChunk, nullptr));
        ASSERT_NE(partial, nullptr) << "round " << round;
        u64 local = 0;
        for (u64 i = 0; i < kChunks; ++i)
        {
            if (!partial->IsChunkLocal(static_cast<i64>(i)))
            {
                continue;
            }
            ++local;
            const std::string expected = SourceChunk(i);
            std::string buffer(expected.size(), '\0');
            ASSERT_TRUE(partial->Read(buffer.data(), i * kChunk, buffer.size()));
            ASSERT_EQ(buffer, expected) << "chunk " << i << " after round " << round;
        }
        EXPECT_GE(local, localBefore) << "a flushed chunk is never lost";
        localBefore = local;
        complete = partial->IsComplete() || local == kChunks;
        interrupted += complete ? 0 : 1;
    }
    EXPECT_TRUE(complete);
    EXPECT_GT(interrupted, 0) << "no kill landed mid-way: the test proved nothing";
    SetPartialOpenQuickRetries(false);
}
