// The user data of an archive: the region in front of the header that a user-data
// header reserves, read and written as the stream "(user data)", and the file of that
// name that stands for it in directory archives and views.
#include "archive/creation/ArchiveCreate.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/files/UserDataFile.h"
#include "archive/globals/ArchiveErrors.h"
#include "archive/writing/FileCreate.h"
#include "archive/writing/UserDataCreate.h"
#include "tests/archive/creation/CreationTesting.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ArchiveTest;

namespace
{
// Checks that the bytes reserved in front of an archive header can be read and written as a stream
// of their own without touching what lies around them. WithUserData lays out a patterned region, a
// filler gap and a complete archive, and the tests open that image through a temporary file.
// ReadAll and PatternText turn stream contents and expected bytes into comparable strings, while
// ExpectFilesRead confirms that the archive behind the region still works. Refusals are checked
// through the last error and the error chain, whose depth is noted before the call so that earlier
// records do not count.
constexpr std::uint32_t kReserved = 1000;
constexpr std::uint32_t kHeaderAt = 1024;

// Byte i of the reserved region as the fixture lays it out.
std::uint8_t Pattern(std::size_t i)
{
    // The cast wraps at 256: byte 0 is 3, byte 1 is 10, and byte 37 is 262 - 256 = 6. Neighbouring
    // bytes differ, so a read that starts one byte off fails the comparison.
    return static_cast<std::uint8_t>(i * 7 + 3);
}

const std::vector<FileSpec>& Files()
{
    static const std::vector<FileSpec> files = {{"readme.txt", "Read me first.\n"},
                                                {"data.bin", std::string(3000, 'd') + "tail"}};
    return files;
}

// A user-data header reserving kReserved patterned bytes, 12 bytes of 0xEE up to the
// header at kHeaderAt, then the archive.
Bytes WithUserData(std::uint32_t reserved = kReserved)
{
    Bytes bytes = UserDataPrefix(reserved, kHeaderAt);
    // The region starts behind the 12-byte user-data header, so it fills bytes 12 to 1011 and the
    // gap fills 1012 to 1023.
    for (std::size_t i = 0; i < kReserved; ++i)
    {
        bytes[12 + i] = Pattern(i);
    }
    for (std::size_t i = 12 + kReserved; i < kHeaderAt; ++i)
    {
        bytes[i] = 0xEE;
    }
    const Bytes archive = BuildArchive(Files(), Options{}).bytes;
    // Appending puts the archive header at kHeaderAt, which holds as long as the prefix is exactly
    // kHeaderAt bytes long.
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    return bytes;
}

// Tells a failed read, "<failed>", from a successful one that delivers nothing, "". A short read
// is cut to the bytes that arrived, so no padding enters the comparison.
std::string ReadAll(HSFILERecord* file, std::uint32_t amount)
{
    std::string out(amount, '\0');
    Halvorne::u32 got = 0;
    if (!SFileReadFile(file, out.data(), amount, &got))
    {
        return "<failed>";
    }
    out.resize(got);
    return out;
}

std::string PatternText(std::size_t from, std::size_t count)
{
    std::string out;
    for (std::size_t i = from; i < from + count; ++i)
    {
        out.push_back(static_cast<char>(Pattern(i)));
    }
    return out;
}

void ExpectFilesRead(ArchiveHandle handle)
{
    EXPECT_EQ(ArchiveTest::LoadedText(handle, "readme.txt"), "Read me first.\n");
    EXPECT_EQ(ArchiveTest::LoadedText(handle, "data.bin"), std::string(3000, 'd') + "tail");
}
} // namespace

TEST(UserDataTest, OpensExactlyTheReservedBytes)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = OpenBytes(dir, "u.vnq", WithUserData(), 0x800);
    ASSERT_NE(h, 0u);
    HSFILERecord* file = nullptr;
    ASSERT_TRUE(SFileOpenArchiveUserData(h, &file));
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(SFileGetFileName(file), "(user data)");
    EXPECT_EQ(SFileGetFileSize(file), kReserved);
    // A read asking for more than the region gets the region and nothing after it.
    EXPECT_EQ(ReadAll(file, kReserved + 100), PatternText(0, kReserved));
    // Cleared so that the 38 (end of file) below must come from the next read, which succeeds with
    // zero bytes at the end of the region.
    SFileSetLastError(0);
    EXPECT_EQ(ReadAll(file, 10), "");
    EXPECT_EQ(SFileGetLastError(), 38u);
    EXPECT_EQ(SFileSetFilePointer(file, 990, 0), 990u);
    // From position 990 just 1000 - 990 = 10 of the 50 bytes asked for are left.
    EXPECT_EQ(ReadAll(file, 50), PatternText(990, 10));
    EXPECT_EQ(SFileGetLastError(), 38u);
    // Read-only archive: the region cannot be written.
    SFileSetFilePosition(file, 0);
    EXPECT_FALSE(SFileWriteFile(file, "xyz", 3));
    // Looks at the disk file itself: offset 12 is the first region byte, and it must still hold
    // the pattern.
    EXPECT_EQ(TestSupport::ReadFile(dir / "u.vnq").substr(12, 3), PatternText(0, 3));
    ExpectFilesRead(h);
    EXPECT_TRUE(SFileCloseFile(file));
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(UserDataTest, WritesOfAWritableArchiveStayInTheRegion)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "w.vnq";
    const ArchiveHandle h = OpenBytes(dir, "w.vnq", WithUserData(), 0x10);
    ASSERT_NE(h, 0u);
    HSFILERecord* file = nullptr;
    ASSERT_TRUE(SFileOpenArchiveUserData(h, &file));
    const std::string text(kReserved, 'u');
    // The two writes are 400 and 600 bytes, the second continuing where the first stopped, so
    // together they fill the region exactly.
    ASSERT_TRUE(SFileWriteFile(file, text.data(), 400));
    ASSERT_TRUE(SFileWriteFile(file, text.data() + 400, kReserved - 400));
    // Nothing past the region: not by writing on, not by growing the stream first.
    EXPECT_FALSE(SFileWriteFile(file, "!", 1));
    // Two bytes are left from position 998, but three are written. The request has to fail as a
    // whole rather than store the part that fits.
    SFileSetFilePosition(file, kReserved - 2);
    EXPECT_FALSE(SFileWriteFile(file, "!!!", 3));
    // The size asked for, 1012, would take in the gap and end right at the archive header; even
    // that growth is refused.
    EXPECT_FALSE(SFileSetFileSize(file, kReserved + 12));
    EXPECT_EQ(SFileGetFileSize(file), kReserved);
    SFileSetFilePosition(file, kReserved - 4);
    EXPECT_EQ(ReadAll(file, 100), "uuuu");
    EXPECT_TRUE(SFileCloseFile(file));
    EXPECT_TRUE(SFileCloseArchive(h));

    // Read after both handles are closed, so the check sees what really reached the disk.
    const std::string bytes = TestSupport::ReadFile(path);
    EXPECT_EQ(bytes.substr(12, kReserved), text);
    // The 12 gap bytes between region and header must keep their filler, which would show a write
    // running over the end.
    EXPECT_EQ(bytes.substr(12 + kReserved, 12), std::string(12, '\xEE'));
    ArchiveHandle again = 0;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &again));
    ASSERT_TRUE(SFileOpenArchiveUserData(again, &file));
    EXPECT_EQ(ReadAll(file, kReserved), text);
    EXPECT_TRUE(SFileCloseFile(file));
    ExpectFilesRead(again);
    EXPECT_TRUE(SFileCloseArchive(again));
}

TEST(UserDataTest, ANewArchiveTakesItsUserDataBesideItsFiles)
{
    struct Case
    {
        const char* name;
        Halvorne::u8 extended;
        Halvorne::i32 chunk;
    };
    const Case cases[] = {{"version 1", 0, 0}, {"version 3 with chunk digests", 1, 512}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const std::string path = dir / "new.vnq";
        System_Vorna::ArchiveCreateParams params;
        params.sectorSize = 4096;
        params.extendedFormat = c.extended;
        params.rawChunkSize = c.chunk;
        ArchiveHandle h = 0;
        // The 600 bytes are reserved here, when the archive is created. That is why a file can be
        // stored first and the user data written afterwards.
        ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 600, &h, &params));
        ASSERT_TRUE(CreationTest::Store(h, "inside.txt", "stored after the user data"));
        HSFILERecord* file = nullptr;
        ASSERT_TRUE(SFileCreateArchiveUserData(h, 600, &file));
        // The first line is 18 characters long, so the filler brings the text to exactly 600.
        const std::string text = "launcher settings\n" + std::string(600 - 18, '#');
        ASSERT_TRUE(SFileWriteFile(file, text.data(), static_cast<Halvorne::u32>(text.size())));
        EXPECT_TRUE(SFileCloseFile(file));
        EXPECT_TRUE(SFileCloseArchive(h));

        ArchiveHandle again = 0;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &again));
        ASSERT_TRUE(SFileOpenArchiveUserData(again, &file));
        EXPECT_GE(SFileGetFileSize(file), 600u); // with chunk digests the header reserves their room too
        // Reads 600 bytes instead of the whole stream, since the region may be larger than what
        // was written.
        EXPECT_EQ(ReadAll(file, 600), text);
        EXPECT_TRUE(SFileCloseFile(file));
        EXPECT_EQ(ArchiveTest::LoadedText(again, "inside.txt"), "stored after the user data");
        EXPECT_TRUE(SFileCloseArchive(again));
    }
}

TEST(UserDataTest, MissingOrTooSmallRegionsAreRefused)
{
    struct Case
    {
        const char* name;
        bool userData;
        bool create;
        Halvorne::u32 size;
        bool opens;
        int code;
        const char* text;
    };
    // Creating with size 0 on an archive without user data acts like opening and reports code 2. A
    // size above the reserved one gives 87, and with nothing reserved even 1 is too large. Smaller
    // sizes open the existing region.
    const Case cases[] = {
        {"no user data, open", false, false, 0, false, 2, "SFileOpenArchiveUserData - SFILE_ERROR_FILE_NOT_FOUND"},
        {"no user data, create 0", false, true, 0, false, 2, "SFileOpenArchiveUserData - SFILE_ERROR_FILE_NOT_FOUND"},
        {"no user data, create 1", false, true, 1, false, 87,
         "SFileCreateArchiveUserData - SFILE_ERROR_INVALID_PARAMETER"},
        {"create past the reserved size", true, true, kReserved + 1, false, 87,
         "SFileCreateArchiveUserData - SFILE_ERROR_INVALID_PARAMETER"},
        {"create the reserved size", true, true, kReserved, true, 0, nullptr},
        {"create less", true, true, 10, true, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const Bytes bytes = c.userData ? WithUserData() : BuildArchive(Files(), Options{}).bytes;
        const ArchiveHandle h = OpenBytes(dir, "a.vnq", bytes, 0x10);
        ASSERT_NE(h, 0u);
        // A non-null start value proves that a refused call sets the pointer to null itself. It is
        // never dereferenced.
        HSFILERecord* file = reinterpret_cast<HSFILERecord*>(1);
        const int marker = Halvorne::Debug::ChainDepth();
        SFileSetLastError(0);
        const bool opened = c.create ? SFileCreateArchiveUserData(h, c.size, &file) : SFileOpenArchiveUserData(h, &file);
        EXPECT_EQ(opened, c.opens);
        if (c.opens)
        {
            ASSERT_NE(file, nullptr);
            // The region keeps its reserved length whatever size was asked for.
            EXPECT_EQ(SFileGetFileSize(file), kReserved);
            EXPECT_EQ(ReadAll(file, 5), PatternText(0, 5));
            EXPECT_TRUE(SFileCloseFile(file));
        }
        else
        {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(SFileGetLastError(), static_cast<Halvorne::u32>(c.code));
            // The whole list is compared, so a refusal must push exactly one archive code and not
            // a second one from a deeper layer.
            EXPECT_EQ(ArchiveCodesSince(marker), std::vector<int>{c.code});
            EXPECT_TRUE(PushedText(marker, c.text));
        }
        EXPECT_TRUE(SFileCloseArchive(h));
    }
}

TEST(UserDataTest, RegionsThatDoNotEndByTheHeaderAreRefusedWithoutIO)
{
    struct Case
    {
        const char* name;
        std::uint32_t claimed;     // the user-data header's size field
        std::uint64_t startMoveTo; // 0: as found; else the record's start moved to header + this - 1
        bool refused;
    };
    // The region starts at 12, so a claim of 1012 ends at 1024, right at the header, and is
    // accepted; 1013 ends one byte inside it. In the last case the start becomes the largest
    // 64-bit value, and adding 16 wraps to 15. A check of the end alone would accept that, so the
    // start has to be compared as well.
    const Case cases[] = {
        {"up to the header exactly", kHeaderAt - 12, 0, false},
        {"one byte into the header", kHeaderAt - 12 + 1, 0, true},
        {"all of the u32", 0xFFFFFFFFu, 0, true},
        {"a start at the header", 16, 1, true},
        {"a start behind the header", 16, 17, true},
        {"a start at the top of the offsets", 16, ~0ull - kHeaderAt + 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const Bytes bytes = WithUserData(c.claimed);
        const ArchiveHandle h = OpenBytes(dir, "h.vnq", bytes, 0x10);
        ASSERT_NE(h, 0u);
        if (c.startMoveTo != 0)
        {
            // The inner block releases the lock before the user data is opened below.
            System_Vorna::ArchiveLock lock(h);
            // The table stores the distance plus one because 0 means "leave it": 1 puts the start
            // at the header and 17 puts it 16 bytes behind.
            lock->userDataPosition = lock->headerPosition + c.startMoveTo - 1;
        }
        const int marker = Halvorne::Debug::ChainDepth();
        HSFILERecord* file = nullptr;
        EXPECT_EQ(SFileOpenArchiveUserData(h, &file), !c.refused);
        if (c.refused)
        {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(SFileGetLastError(), 104u);
            EXPECT_TRUE(PushedText(marker, "OpenUserDataFile - SFILE_ERROR_FILE_IO_ERROR"));
            // Creating must refuse the same region, even for a size of 1 that lies within every
            // claimed size in the table.
            EXPECT_FALSE(SFileCreateArchiveUserData(h, 1, &file));
            EXPECT_EQ(file, nullptr);
        }
        else
        {
            EXPECT_EQ(SFileGetFileSize(file), c.claimed);
            // Asks for 1024 bytes and gets the claimed 1012: the 1000 patterned ones and then the
            // 12 filler bytes, which this claim includes.
            EXPECT_EQ(ReadAll(file, kHeaderAt), PatternText(0, kReserved) + std::string(12, '\xEE'));
            EXPECT_TRUE(SFileCloseFile(file));
        }
        // A bad region must not spoil the archive: its files stay readable in the refused cases
        // too.
        ExpectFilesRead(h);
        EXPECT_TRUE(SFileCloseArchive(h));
        EXPECT_EQ(TestSupport::ReadFile(dir / "h.vnq"), AsString(bytes)); // nothing written
    }
}

TEST(UserDataTest, DirectoryArchivesAndViewsKeepAFile)
{
    TestSupport::TempDir dir;
    ArchiveHandle folder = 0;
    ASSERT_TRUE(SFileOpenDirectoryArchive(dir.Path().c_str(), 0, 0, &folder));
    HSFILERecord* file = nullptr;
    const int marker = Halvorne::Debug::ChainDepth();
    // A directory archive has no header to reserve a region, so the lookup is an ordinary file
    // open and fails with code 2 until the file has been created.
    EXPECT_FALSE(SFileOpenArchiveUserData(folder, &file));
    EXPECT_EQ(SFileGetLastError(), 2u);
    EXPECT_TRUE(PushedText(marker, "SFileOpenFileEx - (user data)"));
    ASSERT_TRUE(SFileCreateArchiveUserData(folder, 5, &file));
    ASSERT_TRUE(SFileWriteFile(file, "hello", 5));
    EXPECT_TRUE(SFileCloseFile(file));
    EXPECT_EQ(TestSupport::ReadFile(dir / "(user data)"), "hello");
    ASSERT_TRUE(SFileOpenArchiveUserData(folder, &file));
    EXPECT_EQ(ReadAll(file, 100), "hello");
    EXPECT_TRUE(SFileCloseFile(file));
    EXPECT_TRUE(SFileCloseArchive(folder));

    // A view answers with its own "(user data)", not the region of the archive below it.
    std::vector<FileSpec> files = Files();
    files.push_back({"sub\\(user data)", "the view's own"});
    Bytes bytes = WithUserData();
    const Bytes archive = BuildArchive(files, Options{}).bytes;
    // Cuts off the archive that WithUserData appended, keeping the prefix, so that the one with
    // the extra file can take its place at the same offset.
    bytes.resize(kHeaderAt);
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    const ArchiveHandle h = OpenBytes(dir, "v.vnq", bytes, 0);
    ASSERT_NE(h, 0u);
    ArchiveHandle view = 0;
    ASSERT_TRUE(SFileOpenArchiveView(h, "sub", 0, &view));
    ASSERT_TRUE(SFileOpenArchiveUserData(view, &file));
    EXPECT_EQ(ReadAll(file, 100), "the view's own");
    EXPECT_TRUE(SFileCloseFile(file));
    // The archive below still answers with its region while the view is open, so the two lookups
    // do not affect each other.
    ASSERT_TRUE(SFileOpenArchiveUserData(h, &file));
    EXPECT_EQ(ReadAll(file, 4), PatternText(0, 4));
    EXPECT_TRUE(SFileCloseFile(file));
    EXPECT_TRUE(SFileCloseArchive(view));
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(UserDataTest, AnArchiveStreamWithChunkedWritingHasNoRegionStream)
{
    // Its write layers keep their own view of the archive's positions and cannot carry a
    // request in front of the header: the region is refused rather than written astray.
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "c.vnq", AsString(WithUserData()));
    HSFILERecord* disk = nullptr;
    ASSERT_EQ(SFileOpenFile(0, (dir / "c.vnq").c_str(), FILE_SEARCH_DISK_ONLY | FILE_SEARCH_DISK_NAME | FILE_OPEN_CHUNKED,
                            &disk),
              OPEN_DISK_FILE);
    ArchiveHandle h = 0;
    ASSERT_TRUE(SFileOpenArchiveFromFile(disk, "c.vnq", 0, 0, &h));
    // The archive is used after its disk handle is closed here, so it must not depend on the
    // caller keeping that handle open.
    EXPECT_TRUE(SFileCloseFile(disk));
    HSFILERecord* file = nullptr;
    const int marker = Halvorne::Debug::ChainDepth();
    EXPECT_FALSE(SFileOpenArchiveUserData(h, &file));
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(ArchiveCodesSince(marker), std::vector<int>{104});
    EXPECT_TRUE(PushedText(marker, "OpenUserDataFile - SFILE_ERROR_FILE_IO_ERROR"));
    ExpectFilesRead(h);
    EXPECT_TRUE(SFileCloseArchive(h));
}
