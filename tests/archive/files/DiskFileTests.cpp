// Files opened from disk through the file functions: reading whole and partial,
// loading, sizes and positions, and the "none" answers of invalid handles.
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/globals/ArchiveGlobals.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ArchiveTest;

namespace
{
// Exercises the file functions on real files written into a temporary directory, with archive
// handle 0 throughout. The main path is to write a file, open it into an HSFILERecord, read or
// query through that record and close it with SFileCloseFile. The position carries over from call
// to call, so many expected values depend on the steps before them. The load functions take a path
// instead of a record, and one test hands null and empty records to the query functions.
HSFILERecord* OpenDisk(const std::string& path)
{
    HSFILERecord* file = nullptr;
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. A
    // failed open is therefore only recorded, and the caller has to test the returned record for
    // null.
    EXPECT_EQ(SFileOpenFile(0, path.c_str(), FILE_SEARCH_DISK_NAME | FILE_SEARCH_DISK_ONLY, &file), OPEN_DISK_FILE);
    return file;
}
} // namespace

TEST(DiskFileTest, ReadsWholePartialAndAtTheEnd)
{
    TestSupport::TempDir dir;
    // 10 digits plus 50 fillers make 60 bytes. In the first ten, the digit equals its own offset,
    // so the text read back shows where a read began.
    TestSupport::WriteFile(dir / "f.bin", std::string("0123456789") + std::string(50, 'z'));
    HSFILERecord* file = OpenDisk(dir / "f.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(SFileGetFileSizeEx(file), 60u);
    char buffer[128] = {};
    Halvorne::u32 read = 0;
    ASSERT_TRUE(SFileReadFile(file, buffer, 10, &read));
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(SFileGetFilePosition(file), 10u);
    // 100 asked with 50 left: true, 50 read, last error 38.
    SFileSetLastError(0);
    // The first read left the position at 10, so 60 - 10 = 50 bytes remain for a request of 100.
    ASSERT_TRUE(SFileReadFile(file, buffer, 100, &read));
    EXPECT_EQ(read, 50u);
    EXPECT_EQ(SFileGetLastError(), 38u);
    EXPECT_EQ(SFileGetFilePosition(file), 60u);
    // At the end: true with 0 when counting, false without a counter.
    SFileSetLastError(0);
    EXPECT_TRUE(SFileReadFile(file, buffer, 1, &read));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(SFileGetLastError(), 38u);
    EXPECT_FALSE(SFileReadFile(file, buffer, 1, nullptr));
    // Seeking: from the end, from the position, below 0.
    EXPECT_EQ(SFileSetFilePointer(file, -5, 2), 55u);
    // Method 1 counts from the position, now 55: 55 - 100 = -45, which is clamped to 0 and not
    // refused.
    EXPECT_EQ(SFileSetFilePointer(file, -100, 1), 0u);
    // Method 0 counts from the start. Offset 3 holds '3', so the two bytes read next are "34".
    EXPECT_EQ(SFileSetFilePointer(file, 3, 0), 3u);
    ASSERT_TRUE(SFileReadFile(file, buffer, 2, &read));
    EXPECT_EQ(std::string(buffer, 2), "34");
    EXPECT_EQ(SFileSetFilePointer(file, 1000, 0), 1000u); // beyond the end is allowed
    EXPECT_EQ(SFileGetOwnerArchive(file), 0u);
    // An exact range read leaves the position alone and fails when short.
    char range[4];
    EXPECT_TRUE(ReadRangeExact({file, nullptr}, range, 6, 4));
    EXPECT_EQ(std::string(range, 4), "6789");
    // 58 + 4 = 62 passes the end at 60, and a range that is only partly there counts as a failure.
    EXPECT_FALSE(ReadRangeExact({file, nullptr}, range, 58, 4));
    // Still the 1000 set by the last seek, so neither range read moved it.
    EXPECT_EQ(SFileGetFilePosition(file), 1000u);
    EXPECT_TRUE(SFileCloseFile(file));
}

TEST(DiskFileTest, DiskFilesOpenedForWritingAreReadWrite)
{
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "w.bin", "0123456789");
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(0, (dir / "w.bin").c_str(), FILE_SEARCH_DISK_NAME | FILE_SEARCH_DISK_ONLY | FILE_OPEN_WRITE,
                            &file),
              OPEN_DISK_FILE);
    // The size is changed on the record's own stream, which works only because the open asked for
    // writing. Cutting to 3 bytes keeps "012".
    EXPECT_TRUE(System_Vorna::StreamSetSize(file->stream, 3));
    EXPECT_TRUE(SFileFlushFile(file));
    EXPECT_TRUE(SFileCloseFile(file));
    // Read back by path after the close, so this checks what reached the disk and not what the
    // record holds.
    EXPECT_EQ(TestSupport::ReadFile(dir / "w.bin"), "012");
}

TEST(DiskFileTest, LoadAddsZeroBytesAndRefusesWhatDoesNotFit)
{
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "ten.bin", "abcdefghij");
    const std::string path = dir / "ten.bin";
    void* block = nullptr;
    Halvorne::u32 size = 0;
    // With 2 extra bytes the block holds 12: the file at 0 to 9 and zeros at 10 and 11. The
    // reported size stays 10, without the extra bytes.
    ASSERT_TRUE(SFileLoadFile(0, path.c_str(), &block, &size, 2, FILE_SEARCH_DISK_NAME));
    EXPECT_EQ(size, 10u);
    const char* bytes = static_cast<const char*>(block);
    EXPECT_EQ(std::string(bytes, 10), "abcdefghij");
    EXPECT_EQ(bytes[10], 0);
    EXPECT_EQ(bytes[11], 0);
    EXPECT_TRUE(SFileFreeBuffer(block));
    // size + extra that wraps 32 bits fails and leaves no block.
    block = reinterpret_cast<void*>(1);
    // 10 + 0xFFFFFFFF is 0x100000009, which is 9 in 32 bits and would look like a small valid
    // size. The block starts non-null so that the null below proves the call cleared it.
    EXPECT_FALSE(SFileLoadFile(0, path.c_str(), &block, &size, 0xFFFFFFFFu, FILE_SEARCH_DISK_NAME));
    EXPECT_EQ(block, nullptr);
    // Into a buffer: it must hold the file and the extra bytes.
    char small[11];
    // The size goes in as the capacity and comes out as the file size. Here 10 + 2 = 12 bytes are
    // needed and 11 are offered.
    size = sizeof(small);
    EXPECT_FALSE(SFileLoadFileIntoBuffer(0, path.c_str(), small, &size, 2, FILE_SEARCH_DISK_NAME));
    char enough[12];
    // Set again before the second call, since the variable must hold this buffer's capacity and
    // not what the first call left.
    size = sizeof(enough);
    ASSERT_TRUE(SFileLoadFileIntoBuffer(0, path.c_str(), enough, &size, 2, FILE_SEARCH_DISK_NAME));
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(enough[11], 0);
    EXPECT_FALSE(SFileLoadFile(0, (dir / "missing").c_str(), &block, &size, 0, FILE_SEARCH_DISK_NAME));
    EXPECT_TRUE(SFileFreeBuffer(nullptr));
}

TEST(DiskFileTest, InvalidHandlesAnswerTheirNoneValues)
{
    HSFILERecord empty{nullptr};
    // Both kinds of invalid handle must give the same answers: no record at all, and a record that
    // exists but was built from nullptr.
    for (HSFILERecord* file : {static_cast<HSFILERecord*>(nullptr), &empty})
    {
        // Sizes and positions answer with all bits set, because 0 is a valid size and a valid
        // position.
        EXPECT_EQ(SFileGetFileSize(file), ~0ull);
        EXPECT_EQ(SFileGetFilePosition(file), ~0ull);
        EXPECT_STREQ(SFileGetFileName(file), "");
        EXPECT_EQ(SFileGetFileOffset(file), 0u);
        EXPECT_EQ(SFileGetFileCompressedSize(file), ~0ull);
        EXPECT_EQ(SFileGetFileCompressedSize32(file), 0xFFFFFFFFu);
        EXPECT_EQ(SFileGetFileFlags(file), 0u);
        EXPECT_FALSE(SFileIsFileCompressed(file));
        EXPECT_EQ(SFileGetFileTime(file), 0u);
        Halvorne::u64 value = 1;
        EXPECT_FALSE(SFileQueryFileTime(file, &value));
        EXPECT_EQ(SFileGetFileCRC(file), 0u);
        Halvorne::u8 md5[16];
        // Filled with a non-zero pattern so that the zeros below show the digest is cleared even
        // though the call returns false.
        std::memset(md5, 0xAA, sizeof(md5));
        EXPECT_FALSE(SFileGetFileMD5(file, md5));
        EXPECT_EQ(md5[0], 0);
        EXPECT_EQ(md5[15], 0);
        EXPECT_NE(SFileGetFileMD5Ptr(file), nullptr);
        EXPECT_EQ(SFileGetOwnerArchive(file), 0u);
        EXPECT_FALSE(SFileQueryOwnerArchive(file, &value));
        EXPECT_EQ(SFileGetOpenedThroughArchive(file), 0u);
        EXPECT_EQ(SFileGetFileSectorSize(file), 0u);
        std::vector<Halvorne::i32> sectors;
        EXPECT_FALSE(SFileGetFailedSectors(file, &sectors));
        char name[8] = "x";
        // Copying the name counts as success and writes an empty string; the "x" put there first
        // makes that write visible.
        EXPECT_TRUE(SFileCopyFileName(file, name, sizeof(name)));
        EXPECT_STREQ(name, "");
        EXPECT_FALSE(SFileReadFile(file, name, 1, nullptr));
        EXPECT_TRUE(SFileFlushFile(file));
        EXPECT_FALSE(SFileRepairFile(file));
        // Starts non-null to show that a failed reopen resets the caller's pointer.
        HSFILERecord* again = reinterpret_cast<HSFILERecord*>(1);
        EXPECT_EQ(SFileReopenFile(file, &again), OPEN_FAILED);
        EXPECT_EQ(again, nullptr);
    }
    EXPECT_TRUE(SFileCloseFile(nullptr));
    EXPECT_EQ(SFileGetFileStoredSpan(0, 0), 0u);
    EXPECT_EQ(SFileGetChunkOverhead(0, 100), 0u);
}

TEST(DiskFileTest, ReopenAndEmptyNames)
{
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "r.txt", "again");
    HSFILERecord* file = OpenDisk(dir / "r.txt");
    ASSERT_NE(file, nullptr);
    HSFILERecord* second = nullptr;
    ASSERT_EQ(SFileReopenFile(file, &second), OPEN_DISK_FILE);
    char buffer[5];
    Halvorne::u32 read = 0;
    ASSERT_TRUE(SFileReadFile(second, buffer, 5, &read));
    EXPECT_EQ(std::string(buffer, 5), "again");
    // The reopened record is separate from the first, so each needs its own close.
    EXPECT_TRUE(SFileCloseFile(second));
    EXPECT_TRUE(SFileCloseFile(file));
    // The depth of the error chain before the call. An empty name must fail without adding any
    // archive code after this point.
    const int marker = Halvorne::Debug::ChainDepth();
    HSFILERecord* none = nullptr;
    EXPECT_EQ(SFileOpenFile(0, "", FILE_SEARCH_DISK_NAME, &none), OPEN_FAILED);
    EXPECT_TRUE(ArchiveCodesSince(marker).empty());
}
