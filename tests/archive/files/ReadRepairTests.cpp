// A damaged sector offered to the stream's error handler, and SFileReadFile's repair
// and retries, with streaming storage played by a hook that records the ranges it is
// asked to fetch again.
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/creation/ArchiveCreate.h"
#include "archive/handles/ArchiveQueries.h"
#include "archive/index/ArchiveHooks.h"
#include "archive/writing/FileCreate.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <fstream>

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

namespace
{
// An archive made by the library with one compressed file of several sectors (its MD5
// kept in the attributes).
void MakeArchiveWith(const std::string& path, const std::string& name, const std::string& data)
{
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    HSFILERecord* file = nullptr;
    ASSERT_TRUE(SFileCreateFile(handle, name.c_str(), static_cast<Halvorne::u32>(data.size()), 0x200, &file));
    ASSERT_TRUE(SFileWriteFile(file, data.data(), static_cast<Halvorne::u32>(data.size())));
    ASSERT_TRUE(SFileCloseFile(file));
    ASSERT_TRUE(SFileCloseArchive(handle));
}

// Overwrites 64 bytes in the middle of the file's stored data on disk.
void DamageStoredData(const std::string& path, const char* name)
{
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(handle, name, 0, &file), OPEN_ARCHIVE_FILE);
    Halvorne::u64 header = 0;
    ASSERT_TRUE(SFileGetArchiveHeaderPosition(handle, &header));
    const Halvorne::u64 at = header + SFileGetFileOffset(file) + SFileGetFileCompressedSize(file) / 2;
    EXPECT_TRUE(SFileCloseFile(file));
    ASSERT_TRUE(SFileCloseArchive(handle));
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(at));
    const std::string junk(64, '\x5A');
    out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    ASSERT_TRUE(out.good());
}
} // namespace

// A cache archive opened writable, as the program opens one, holds a damaged copy of a
// file that a lower archive also holds: the read purges the cached copy and reads on
// from the lower archive, found by the file's MD5.
TEST(ReadRepairTest, ADamagedFileOfAWritableCacheArchiveIsPurgedAndReadFromTheNextArchive)
{
    TestSupport::TempDir dir;
    std::string data;
    for (int line = 0; data.size() < 3 * kSector; ++line)
    {
        data += "line " + std::to_string(line) + " of the cached file\n";
    }
    const std::string cachePath = dir / "cache.vnq";
    const std::string basePath = dir / "base.vnq";
    MakeArchiveWith(cachePath, "data.txt", data);
    MakeArchiveWith(basePath, "data.txt", data);
    DamageStoredData(cachePath, "data.txt");
    SFileDisableRepair(false);
    SFileSetReadFallback(false);
    ArchiveHandle base = 0;
    ArchiveHandle cache = 0;
    ASSERT_TRUE(SFileOpenArchive(basePath.c_str(), 1, 0, &base));
    ASSERT_TRUE(SFileOpenArchive(cachePath.c_str(), 2, 0x10, &cache));
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(0, "data.txt", 0, &file), OPEN_ARCHIVE_FILE);
    ASSERT_EQ(SFileGetOwnerArchive(file), cache);
    std::string buffer(data.size(), '\0');
    Halvorne::u32 read = 0;
    ASSERT_TRUE(SFileReadFile(file, buffer.data(), static_cast<Halvorne::u32>(buffer.size()), &read));
    EXPECT_EQ(read, data.size());
    EXPECT_TRUE(buffer == data);
    EXPECT_EQ(SFileGetOwnerArchive(file), base);
    EXPECT_EQ(file->stream->repaired, 1);
    EXPECT_TRUE(SFileCloseFile(file));
    // The damaged copy is gone from the cache archive, and stays gone once it is written.
    EXPECT_EQ(LoadedText(cache, "data.txt"), "<missing>");
    EXPECT_TRUE(SFileCloseArchive(cache));
    ASSERT_TRUE(SFileOpenArchive(cachePath.c_str(), 2, 0, &cache));
    EXPECT_EQ(LoadedText(cache, "data.txt"), "<missing>");
    EXPECT_TRUE(LoadedText(0, "data.txt") == data);
    EXPECT_TRUE(SFileCloseArchive(cache));
    EXPECT_TRUE(SFileCloseArchive(base));
    SFileSetReadFallback(true);
}

// A read-only archive is no cache: nothing is purged and the read fails.
TEST(ReadRepairTest, ADamagedFileOfAReadOnlyArchiveIsNotPurged)
{
    TestSupport::TempDir dir;
    const std::string data(3 * kSector, 'r');
    const std::string path = dir / "only.vnq";
    MakeArchiveWith(path, "data.txt", data);
    DamageStoredData(path, "data.txt");
    SFileDisableRepair(false);
    SFileSetReadFallback(false);
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(handle, "data.txt", 0, &file), OPEN_ARCHIVE_FILE);
    std::string buffer(data.size(), '\0');
    Halvorne::u32 read = 0;
    EXPECT_FALSE(SFileReadFile(file, buffer.data(), static_cast<Halvorne::u32>(buffer.size()), &read));
    EXPECT_EQ(file->stream->repaired, 0);
    EXPECT_TRUE(SFileCloseFile(file));
    EXPECT_TRUE(SFileCloseArchive(handle));
    SFileSetReadFallback(true);
}
