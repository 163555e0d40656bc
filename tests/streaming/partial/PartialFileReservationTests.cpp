// Opening a partial file larger than the disk can hold, on a small file system of its
// own: the open fails at once with the disk-full reason, and neither the file nor the
// free space is left worse than it was found.
#include "streaming/partial/PartialFile.h"
#include "streaming/partial/SplitPartialFile.h"

#include "core/base/ErrorChain.h"

#include "tests/streaming/StreamingTesting.h"
#include "tests/streaming/partial/PartialFileTestStack.h"
#include "tests/support/LoopMount.h"
#include "tests/support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Storage;
using TestSupport::LoopMount;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace
{
constexpr u32 kChunk = 16384;
constexpr const char* kDiskFull = "22/11/Failed to create data archive - Insufficient disk space";

u64 LengthOf(const std::string& path)
{
    struct stat data;
    return ::stat(path.c_str(), &data) == 0 ? static_cast<u64>(data.st_size) : ~0ull;
}

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

enum class Kind
{
    Partial,
    Split,
};

struct Case
{
    const char* name;
    Kind kind;
    std::string found; // the data file's bytes before the open; none when empty
    u64 size;
};

class PartialFileReservation : public ::testing::TestWithParam<Case>
{
};

TEST_P(PartialFileReservation, FailsAtOnceAndLeavesFileAndFreeSpaceAsFound)
{
    LoopMount disk(32);
    if (!disk.Unavailable().empty())
    {
        GTEST_SKIP() << disk.Unavailable();
    }
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "the fast reservation needs root";
    }
    const Case& c = GetParam();
    const std::string path = disk / "Data.bin";
    if (!c.found.empty())
    {
        WriteFile(path, c.found);
    }
    const u64 freeBefore = disk.FreeBytes();
    const u64 size = c.size == 0 ? freeBefore + (2u << 20) : c.size;
    const int marker = static_cast<int>(Debug::ChainDepth());
    const auto started = std::chrono::steady_clock::now();
    {
        PartialTesting::HeldStack stack;
        if (c.kind == Kind::Partial)
        {
            std::unique_ptr<PartialFile> partial(OpenPartialFile(stack.Holder(), path.c_str(), size, 7, kChunk, nullptr));
            EXPECT_EQ(partial, nullptr);
        }
        else
        {
            std::unique_ptr<SplitPartialFile> partial(
                OpenSplitPartialFile(stack.Holder(), path.c_str(), size, 7, kChunk, nullptr));
            EXPECT_EQ(partial, nullptr);
        }
    }
    // No retries: waiting cannot make room.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    const auto records = StreamingTesting::RecordsSince(marker);
    EXPECT_NE(std::find(records.begin(), records.end(), kDiskFull), records.end()) << testing::PrintToString(records);
    EXPECT_EQ(Debug::GetLastError(), 11);
    EXPECT_EQ(LengthOf(path), c.found.size());
    EXPECT_EQ(ReadFile(path), c.found);
    EXPECT_FALSE(Exists(path + ".lock"));
    // The empty meta file a split open creates may stay; nothing else takes room.
    EXPECT_GE(disk.FreeBytes() + 8192, freeBefore);
}

INSTANTIATE_TEST_SUITE_P(
    OnASmallDisk, PartialFileReservation,
    ::testing::Values(Case{"NewPartialOf2TiB", Kind::Partial, "", 2ull << 40},
                      Case{"NewPartialJustPastTheFreeSpace", Kind::Partial, "", 0},
                      Case{"OldContentOfAnotherSize", Kind::Partial, std::string(1u << 20, 'o'), 2ull << 40},
                      Case{"NewSplitOf2TiB", Kind::Split, "", 2ull << 40},
                      Case{"SplitOverOldContent", Kind::Split, std::string(1u << 20, 'o'), 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
} // namespace
