// A damaged sector offered to the stream's error handler, and SFileReadFile's repair
// and retries, with streaming storage played by a hook that records the ranges it is
// asked to fetch again.
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/index/ArchiveHooks.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

using namespace ArchiveTest;

namespace
{
constexpr std::uint32_t kSector = 4096; // sector shift 3
constexpr std::uint32_t kCompressed = 0x80000000u | 0x200u;

// data.bin: three sectors, the middle one damaged (a block of an unknown method).
ArchiveHandle Damaged(const TestSupport::TempDir& dir)
{
    const std::string damaged = std::string(1, '\xFF') + std::string(99, 'q');
    FileSpec file{"data.bin", SectoredData({std::string(kSector, 'a'), damaged, std::string(1808, 'c')})};
    file.flags = kCompressed;
    const Bytes bytes = BuildArchiveWithFileSizes({file}, {2 * kSector + 1808}, Options{}).bytes;
    return OpenBytes(dir, "p.vnq", bytes, 0);
}

int g_marks = 0;

bool CountMark(Halvorne::File::File*, Halvorne::u64, Halvorne::u32, Halvorne::u32)
{
    ++g_marks;
    return true;
}
} // namespace

TEST(ReadRepairTest, TheStandaloneHandlerLetsTheReadPassBadSectors)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = Damaged(dir);
    ASSERT_NE(h, 0u);
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(h, "data.bin", FILE_OPEN_STANDALONE_REPAIR, &file), OPEN_ARCHIVE_FILE);
    std::string buffer(2 * kSector + 1808, '\0');
    Halvorne::u32 read = 0;
    ASSERT_TRUE(SFileReadFile(file, buffer.data(), static_cast<Halvorne::u32>(buffer.size()), &read));
    EXPECT_EQ(read, buffer.size());
    EXPECT_EQ(buffer.substr(0, kSector), std::string(kSector, 'a'));
    EXPECT_EQ(buffer.substr(2 * kSector), std::string(1808, 'c'));
    std::vector<Halvorne::i32> sectors;
    ASSERT_TRUE(SFileGetFailedSectors(file, &sectors));
    EXPECT_EQ(sectors, std::vector<Halvorne::i32>{1});
    EXPECT_TRUE(SFileCloseFile(file));
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(ReadRepairTest, ThePlainHandlerReportsAndTheReadFails)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = Damaged(dir);
    ASSERT_NE(h, 0u);
    SFileDisableRepair(true);
    SFileSetReadFallback(false);
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(h, "data.bin", 0, &file), OPEN_ARCHIVE_FILE);
    std::string buffer(kSector + 10, '\0');
    Halvorne::u32 read = 7;
    const int marker = Halvorne::Debug::ChainDepth();
    EXPECT_FALSE(SFileReadFile(file, buffer.data(), static_cast<Halvorne::u32>(buffer.size()), &read));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(SFileGetFilePosition(file), 0u);
    const std::string archiveName = dir / "p.vnq";
    EXPECT_TRUE(PushedText(marker, "'HandleNonStreamableFileError' error handler disabled for '" + archiveName +
                                       " # data.bin'."));
    EXPECT_TRUE(PushedText(marker, "SFileReadFile - data.bin - " + archiveName));
    // The sectors before the damaged one still read.
    ASSERT_TRUE(SFileReadFile(file, buffer.data(), 100, &read));
    EXPECT_EQ(read, 100u);
    EXPECT_TRUE(SFileCloseFile(file));
    EXPECT_TRUE(SFileCloseArchive(h));
    SFileDisableRepair(false);
    SFileSetReadFallback(true);
}

TEST(ReadRepairTest, AFailingReadIsRepairedAndRetriedAtMostFiveTimes)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = Damaged(dir);
    ASSERT_NE(h, 0u);
    SFileDisableRepair(false);
    System_Vorna::Hooks::SetRangeRemoteMarker(CountMark);
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(h, "data.bin", 0, &file), OPEN_ARCHIVE_FILE);
    std::string buffer(2 * kSector, '\0');
    Halvorne::u32 read = 0;
    g_marks = 0;
    EXPECT_FALSE(SFileReadFile(file, buffer.data(), static_cast<Halvorne::u32>(buffer.size()), &read));
    // One repair before the first re-read and one after each of the first four pauses.
    EXPECT_EQ(g_marks, 5);
    HSFILERecord* again = nullptr;
    ASSERT_EQ(SFileOpenFile(h, "data.bin", 0, &again), OPEN_ARCHIVE_FILE);
    EXPECT_EQ(again->stream->repaired, 0);
    EXPECT_EQ(file->stream->repaired, 1);
    EXPECT_TRUE(SFileCloseFile(again));
    EXPECT_TRUE(SFileCloseFile(file));
    System_Vorna::Hooks::SetRangeRemoteMarker(nullptr);
    EXPECT_TRUE(SFileCloseArchive(h));
}
