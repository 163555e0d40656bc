// An archive opened over a disk file that was opened for chunked writing: its stream
// carries the aligned-unit cache and the chunked-write layer, which only learn the
// archive's base position once the header has been found.
#include "archive/files/FileOpen.h"
#include "archive/files/FileRead.h"
#include "archive/handles/ArchiveQueries.h"
#include "archive/writing/FileCreate.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ArchiveTest;

namespace
{
constexpr std::uint32_t kHeaderAt = 1024;

const std::vector<FileSpec>& Files()
{
    static const std::vector<FileSpec> files = {{"readme.txt", "Read me first.\n"},
                                                {"data.bin", std::string(3000, 'd') + "tail"},
                                                {"(listfile)", ListfileOf({"readme.txt", "data.bin"})}};
    return files;
}

// The archive alone, or behind a user-data header whose region runs up to the header.
Bytes ArchiveBytes(bool behindUserData)
{
    Bytes bytes = behindUserData ? UserDataPrefix(kHeaderAt - 12, kHeaderAt) : Bytes{};
    const Bytes archive = BuildArchive(Files(), Options{}).bytes;
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    return bytes;
}

void ExpectFilesRead(ArchiveHandle handle)
{
    EXPECT_EQ(ArchiveTest::LoadedText(handle, "readme.txt"), "Read me first.\n");
    EXPECT_EQ(ArchiveTest::LoadedText(handle, "data.bin"), std::string(3000, 'd') + "tail");
}

// The archive in path opened over a disk stream with chunked writing; 0 on failure.
ArchiveHandle OpenChunked(const std::string& path, bool writable)
{
    const Halvorne::u32 fileFlags = FILE_SEARCH_DISK_ONLY | FILE_SEARCH_DISK_NAME | FILE_OPEN_CHUNKED |
                                    (writable ? FILE_OPEN_WRITE : 0u);
    HSFILERecord* disk = nullptr;
    if (SFileOpenFile(0, path.c_str(), fileFlags, &disk) != OPEN_DISK_FILE)
    {
        return 0;
    }
    ArchiveHandle handle = 0;
    const bool opened = SFileOpenArchiveFromFile(disk, path.c_str(), 0, writable ? 0x10 : 0, &handle);
    EXPECT_TRUE(SFileCloseFile(disk)); // the archive keeps its own reference
    return opened ? handle : 0;
}

struct Case
{
    const char* name;
    bool behindUserData;
};

const Case kCases[] = {{"header at 0", false}, {"header behind user data", true}};
} // namespace

TEST(ChunkedArchiveStreamTest, ReadsTheArchiveFiles)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const std::string path = dir / "c.vnq";
        TestSupport::WriteFile(path, AsString(ArchiveBytes(c.behindUserData)));
        const ArchiveHandle h = OpenChunked(path, false);
        ASSERT_NE(h, 0u);
        Halvorne::u64 headerAt = 0;
        ASSERT_TRUE(SFileGetArchiveHeaderPosition(h, &headerAt));
        EXPECT_EQ(headerAt, c.behindUserData ? kHeaderAt : 0u);
        ExpectFilesRead(h);
        EXPECT_TRUE(SFileCloseArchive(h));
    }
}

TEST(ChunkedArchiveStreamTest, AFileWrittenThroughItIsThereOnReopen)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const std::string path = dir / "w.vnq";
        const std::string original = AsString(ArchiveBytes(c.behindUserData));
        TestSupport::WriteFile(path, original);
        const ArchiveHandle h = OpenChunked(path, true);
        ASSERT_NE(h, 0u);
        const std::string text = "written through chunked layers\n" + std::string(5000, 'w');
        HSFILERecord* file = nullptr;
        ASSERT_TRUE(SFileCreateFile(h, "added.txt", static_cast<Halvorne::u32>(text.size()), 0, &file));
        ASSERT_TRUE(SFileWriteFile(file, text.data(), static_cast<Halvorne::u32>(text.size())));
        EXPECT_TRUE(SFileCloseFile(file));
        EXPECT_EQ(ArchiveTest::LoadedText(h, "added.txt"), text);
        ExpectFilesRead(h);
        EXPECT_TRUE(SFileCloseArchive(h));

        // The bytes in front of the header are left as they were.
        const std::size_t prefix = c.behindUserData ? kHeaderAt : 0;
        EXPECT_EQ(TestSupport::ReadFile(path).substr(0, prefix), original.substr(0, prefix));
        ArchiveHandle again = 0;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &again));
        EXPECT_EQ(ArchiveTest::LoadedText(again, "added.txt"), text);
        ExpectFilesRead(again);
        EXPECT_TRUE(SFileCloseArchive(again));
    }
}
