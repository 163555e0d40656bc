// Files stored in archives, read through the Vorna layer: whole and partial reads,
// loads, sizes and MD5s, the name list from "(listfile)", "(attributes)" and
// "(patch_metadata)".
#include "archive/enumerate/Enumerator.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/files/SpecialFiles.h"
#include "archive/globals/ArchiveGlobals.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ArchiveTest;

namespace
{
// Rows for an attributes file, one for each stored file in block order. The index is worked into
// the values, so a test can tell whose row it got: row 1 has CRC 0x1001, a time ending in 1, an
// MD5 starting with 0xA1 and the only patch bit. The last row stays zero.
std::vector<FileAttributes> Columns(std::size_t count)
{
    std::vector<FileAttributes> columns(count);
    for (std::size_t i = 0; i + 1 < count; ++i)
    {
        columns[i].crc = 0x1000u + static_cast<std::uint32_t>(i);
        columns[i].time = 0x01D0000000000000ull + i;
        columns[i].md5[0] = static_cast<std::uint8_t>(0xA0 + i);
        columns[i].md5[15] = 0x5A;
        columns[i].patch = i == 1;
    }
    return columns;
}

// The block order fixes the attribute rows: readme.txt is row 0, bin\tool 1, the list file 2,
// empty 3 and the attributes file 4. Moving a file changes the values the tests expect.
std::vector<FileSpec> Package(std::uint32_t attributeFlags)
{
    std::vector<FileSpec> files = {{"readme.txt", "Read me first.\n"},
                                   {"bin\\tool", std::string(5000, 't') + "end"},
                                   {"(listfile)", ListfileOf({"readme.txt", "bin\\tool", "empty"})},
                                   {"empty", ""}};
    // Four files so far plus this one make five rows. It has to stay last, because a test below
    // changes files.back() as the attributes.
    files.push_back({"(attributes)", AttributesFile(attributeFlags, Columns(files.size() + 1))});
    return files;
}
} // namespace

TEST(ArchiveFileTest, ReadsLoadsAndAnswersFromTheEntry)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = OpenBytes(dir, "p.vnq", BuildArchive(Package(1 | 2 | 4), Options{}).bytes, 0x800);
    ASSERT_NE(h, 0u);
    HSFILERecord* file = nullptr;
    // The lookup ignores case and takes either slash. SFileGetFileName then returns the name as it
    // was asked for, not as stored.
    ASSERT_EQ(SFileOpenFile(h, "BIN/TOOL", 0, &file), OPEN_ARCHIVE_FILE);
    EXPECT_EQ(SFileGetFileSizeEx(file), 5003u);
    EXPECT_EQ(SFileGetFileCompressedSize(file), 5003u);
    EXPECT_EQ(SFileGetOwnerArchive(file), h);
    EXPECT_EQ(SFileGetOpenedThroughArchive(file), h);
    EXPECT_STREQ(SFileGetFileName(file), "BIN/TOOL");
    // The CRC, time and MD5 come from row 1 of the attributes, not from the file's bytes.
    EXPECT_EQ(SFileGetFileCRC(file), 0x1001u);
    EXPECT_EQ(SFileGetFileTime(file), 0x01D0000000000001ull);
    Halvorne::u8 md5[16];
    ASSERT_TRUE(SFileGetFileMD5(file, md5));
    EXPECT_EQ(md5[0], 0xA1);
    char buffer[6000];
    Halvorne::u32 read = 0;
    // Five of the 5003 bytes are left after 4998. A read of 100 still succeeds and reports the 5
    // it got.
    ASSERT_TRUE(SFileSetFilePointer(file, 4998, 0) == 4998u);
    ASSERT_TRUE(SFileReadFile(file, buffer, 100, &read));
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(std::string(buffer, 5), "ttend");
    EXPECT_TRUE(SFileCloseFile(file));

    void* block = nullptr;
    Halvorne::u32 size = 0;
    // The 1 asks for one extra byte, which ends the text so that it can be read as a C string
    // below. The reported size stays 15, without that byte.
    ASSERT_TRUE(SFileLoadFile(h, "readme.txt", &block, &size, 1, 0));
    EXPECT_EQ(std::string(static_cast<const char*>(block)), "Read me first.\n");
    EXPECT_EQ(size, 15u);
    EXPECT_TRUE(SFileFreeBuffer(block));
    ASSERT_TRUE(SFileLoadFile(h, "empty", &block, &size, 0, 0));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(SFileFreeBuffer(block));
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(ArchiveFileTest, TheListfileNamesEveryFileForTheEnumerators)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = OpenBytes(dir, "p.vnq", BuildArchive(Package(1), Options{}).bytes, 0);
    ASSERT_NE(h, 0u);
    Halvorne::Vorna::Enumerator* e = nullptr;
    ASSERT_TRUE(SFileOpenArchiveEnumerator(h, "", 7, &e));
    std::vector<std::string> names;
    char buffer[256];
    int code = 0;
    // Stops at the first code other than 2. The 0 expected below means a complete list: the list
    // file and the attributes are not named in it, but do not count as missing.
    while ((code = SFileEnumerateNext(e, buffer, sizeof buffer)) == 2)
    {
        names.push_back(buffer);
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(names, (std::vector<std::string>{"bin\\tool", "empty", "readme.txt"}));
    EXPECT_TRUE(SFileCloseEnumerator(e));
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(ArchiveFileTest, AttributesOfTheRightSizeFillTheColumns)
{
    // The size has to match the columns exactly. Only with flag 0x100 does one extra byte pass;
    // one byte too few is refused like one too many.
    const struct
    {
        std::uint32_t flags;
        int extraBytes;
        bool accepted;
    } cases[] = {
        {1 | 2 | 4 | 8, 0, true},
        {1 | 2 | 4 | 8, 1, false},
        {1 | 2 | 4 | 0x100, 1, true},
        {1 | 2 | 4, 1, false},
        {4, 0, true},
        {1, -1, false},
    };
    for (const auto& c : cases)
    {
        TestSupport::TempDir dir;
        std::vector<FileSpec> files = Package(c.flags);
        std::string& attributes = files.back().data;
        if (c.extraBytes > 0)
        {
            attributes.append(static_cast<std::size_t>(c.extraBytes), '\0');
        }
        else if (c.extraBytes < 0)
        {
            attributes.pop_back();
        }
        // A refusal shows only as a message on stderr, since the archive still opens without its
        // attributes.
        testing::internal::CaptureStderr();
        const ArchiveHandle h = OpenBytes(dir, "a.vnq", BuildArchive(files, Options{}).bytes, 0x800);
        const std::string errors = testing::internal::GetCapturedStderr();
        ASSERT_NE(h, 0u);
        EXPECT_EQ(errors.find("Unable to read extra attributes") == std::string::npos, c.accepted) << c.flags;
        System_Vorna::BlockEntry entry{};
        System_Vorna::Archive* owner = nullptr;
        // The lookup also hands out the owning archive, which is released before the handle is
        // closed.
        ASSERT_TRUE(SFileFindFileEntry(h, "readme.txt", nullptr, 0, nullptr, &owner, &entry));
        (void)System_Vorna::ReleaseArchivePtr(owner);
        // 0xA0 marks row 0, which is readme.txt. It arrives only if the size was accepted and flag
        // 4 included the MD5 column.
        EXPECT_EQ(entry.md5[0] == 0xA0, c.accepted && (c.flags & 4) != 0) << c.flags;
        // This follows flag 8 alone: the second case is refused for its size and still expects
        // patch bits.
        EXPECT_EQ(SFileArchiveHasPatchBits(h), (c.flags & 8) != 0) << c.flags;
        EXPECT_TRUE(SFileCloseArchive(h));
    }
}

TEST(ArchiveFileTest, PatchMetadataIsKeptWithItsTerminator)
{
    TestSupport::TempDir dir;
    std::vector<FileSpec> files = {{"(patch_metadata)", "base=1"}};
    const ArchiveHandle h = OpenBytes(dir, "m.vnq", BuildArchive(files, Options{}).bytes, 0);
    ASSERT_NE(h, 0u);
    std::vector<Halvorne::u8> text;
    ASSERT_TRUE(SFileGetPatchMetadata(h, &text));
    // "base=1" has six characters; the length 7 takes in the literal's terminating zero, which
    // must be part of the kept text.
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string("base=1", 7));
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(ArchiveFileTest, AListfileClaimingAHugeSizeIsRefusedWithoutSizingMemory)
{
    // Found by fuzzing: the listfile's entry declared 2 GiB behind a few stored bytes.
    TestSupport::TempDir dir;
    FileSpec listfile{"(listfile)", SectoredData({"\xFF" + std::string(20, 'x')})};
    listfile.flags = 0x80000000u | 0x200u;
    // The second list sets the declared sizes file by file, and 0 leaves a file's own size.
    const Bytes bytes =
        BuildArchiveWithFileSizes({{"a.txt", "a"}, listfile}, {0, 0x80000000ull}, Options{}).bytes;
    const ArchiveHandle h = OpenBytes(dir, "big.vnq", bytes, 0);
    ASSERT_NE(h, 0u);
    Halvorne::Vorna::Enumerator* e = nullptr;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(SFileOpenArchiveEnumerator(h, "", 3, &e));
    char buffer[64];
    // With the list file refused, a.txt has no name to report, so the first step already says the
    // list is incomplete.
    EXPECT_EQ(SFileEnumerateNext(e, buffer, sizeof buffer), 1);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_TRUE(SFileCloseEnumerator(e));
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(ArchiveFileTest, ViewsReopeningAndEntriesThatCannotBeStoredFiles)
{
    TestSupport::TempDir dir;
    // "odd" declares more bytes than it stores without any storage method: not a file.
    const Bytes bytes =
        BuildArchiveWithFileSizes({{"sub\\in.txt", "inside"}, {"odd", "12"}}, {0, 50}, Options{}).bytes;
    const ArchiveHandle h = OpenBytes(dir, "v.vnq", bytes, 0);
    ASSERT_NE(h, 0u);
    ArchiveHandle view = 0;
    // Names in the view are relative to "sub", so in.txt is the stored sub\in.txt. The file still
    // belongs to h and remembers the view only as the way it was opened.
    ASSERT_TRUE(SFileOpenArchiveView(h, "sub", 2, &view));
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(view, "in.txt", 0, &file), OPEN_ARCHIVE_FILE);
    EXPECT_EQ(SFileGetOwnerArchive(file), h);
    EXPECT_EQ(SFileGetOpenedThroughArchive(file), view);
    HSFILERecord* again = nullptr;
    // Gives a second handle to the same file, and each of the two is closed on its own.
    ASSERT_EQ(SFileReopenFile(file, &again), OPEN_ARCHIVE_FILE);
    char text[6];
    Halvorne::u32 read = 0;
    ASSERT_TRUE(SFileReadFile(again, text, 6, &read));
    EXPECT_EQ(std::string(text, 6), "inside");
    EXPECT_TRUE(SFileCloseFile(again));
    EXPECT_TRUE(SFileCloseFile(file));

    const int marker = Halvorne::Debug::ChainDepth();
    EXPECT_EQ(SFileOpenFile(h, "odd", 0, &file), OPEN_FAILED);
    // The variable still held the handle closed above, so this shows that a failed open clears it.
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(SFileGetLastError(), 1006u);
    EXPECT_EQ(ArchiveCodesSince(marker), std::vector<int>{1006});
    EXPECT_TRUE(SFileCloseArchive(view));
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(ArchiveFileTest, PurgingClosesWithoutTheCloseCallback)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = OpenBytes(dir, "c.vnq", BuildArchive({{"x", "1"}}, Options{}).bytes, 0);
    ASSERT_NE(h, 0u);
    // Static, so the callback can count without capturing anything.
    static int calls = 0;
    {
        // The block ends the lock before the archive is flushed, opened and closed below.
        System_Vorna::ArchiveLock lock(h);
        lock->closeCallback = [](System_Vorna::Archive*) {
            ++calls;
            return true;
        };
    }
    EXPECT_TRUE(SFileFlushArchive(h));
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(h, "x", 0, &file), OPEN_ARCHIVE_FILE);
    EXPECT_TRUE(SFileCloseFilePurge(file));
    EXPECT_TRUE(SFileCloseArchivePurge(h));
    EXPECT_EQ(calls, 0);
    // The purge closed the archive, so its handle is no longer accepted.
    EXPECT_FALSE(SFileFlushArchive(h));
}

TEST(ArchiveFileTest, AnInPlaceOpenFailsWhenTheModificationCannotBegin)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = OpenBytes(dir, "i.vnq", BuildArchive({{"x", "1"}}, Options{}).bytes, 0);
    ASSERT_NE(h, 0u);
    static int starts = 0;
    // The starter is global; the one in place is put back at the end for the other tests.
    const ModificationStarter installed = GetModificationStarter();
    SetModificationStarter([](System_Vorna::Archive*) {
        ++starts;
        return false;
    });
    // A value that is not null, so the check below proves that the failed open wrote to it.
    HSFILERecord* file = reinterpret_cast<HSFILERecord*>(1);
    EXPECT_EQ(SFileOpenFile(h, "x", FILE_OPEN_IN_PLACE, &file), OPEN_FAILED);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(SFileGetLastError(), 104u);
    EXPECT_EQ(starts, 1);
    // An ordinary open does not ask the starter, so the count stays at 1 and the refusal does not
    // matter.
    ASSERT_EQ(SFileOpenFile(h, "x", 0, &file), OPEN_ARCHIVE_FILE);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(SFileCloseFile(file));
    SetModificationStarter(installed);
    EXPECT_TRUE(SFileCloseArchive(h));
}
