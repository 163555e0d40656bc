// Finding names across several open archives: priorities, serials, views, deletion
// markers, the disk search flags and directory archives.
#include "archive/files/FileLookup.h"
#include "archive/files/FileOpen.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/handles/ArchiveQueries.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ArchiveTest;
using System_Vorna::Archive;

namespace
{
// Opens small archives, views and folders side by side and checks which of them answers for a
// name. A lookup with archive handle 0 searches the archives that are open, so each test closes
// its own to keep them out of later searches. GetFileBlockEntry gives the most detailed answer: it
// tells deleted from not found and can hand out the owner, the block and a disk path. The locate,
// compare and open functions are held against the same situations. An owner pointer that is handed
// out carries a reference, which ReleaseArchivePtr must give back.
constexpr Halvorne::u32 kDeleted = 0x80000000u | 0x02000000u;

// Builds an archive image, writes it to the directory under the given name and opens it from
// there. Names must differ within one directory, or the second image would replace the first. A
// failed open is recorded but does not stop the test.
ArchiveHandle OpenWith(const TestSupport::TempDir& dir, const std::string& name, const std::vector<FileSpec>& files,
                       Halvorne::u32 priority)
{
    TestSupport::WriteFile(dir / name, AsString(BuildArchive(files, Options{}).bytes));
    ArchiveHandle handle = 0;
    EXPECT_TRUE(SFileOpenArchive((dir / name).c_str(), priority, 0, &handle));
    return handle;
}

// Reduces a lookup to the handle of the archive that holds the name. Every result other than
// LOOKUP_IN_ARCHIVE becomes 0, including a find on disk or in a directory archive, so those cases
// have to check the result code themselves.
ArchiveHandle Where(const char* name, Halvorne::u32 flags = 0, ArchiveHandle archive = 0)
{
    ArchiveHandle found = 0;
    Halvorne::i32 block = -1;
    const int result = SFileLocateFile(archive, name, nullptr, flags, &found, &block, kAnyStoredSize);
    return result == LOOKUP_IN_ARCHIVE ? found : 0;
}
} // namespace

TEST(FileLookupTest, HigherPriorityWinsAndAmongEqualsTheLastOpened)
{
    TestSupport::TempDir dir;
    // The low archive loses both names for different reasons: shared.txt to priority 5 against its
    // 1, and only-low to an archive of equal priority that is opened after it.
    const ArchiveHandle low = OpenWith(dir, "low.vnq", {{"shared.txt", "low"}, {"only-low", "x"}}, 1);
    const ArchiveHandle high = OpenWith(dir, "high.vnq", {{"shared.txt", "high"}}, 5);
    const ArchiveHandle later = OpenWith(dir, "later.vnq", {{"only-low", "later"}}, 1);
    EXPECT_EQ(Where("shared.txt"), high);
    EXPECT_EQ(Where("only-low"), later);
    // Continuing after the high archive finds the lower copy.
    EXPECT_EQ(Where("shared.txt", FILE_SEARCH_CONTINUE, high), low);
    // A handle not in the list searches nothing.
    EXPECT_EQ(Where("shared.txt", FILE_SEARCH_CONTINUE, 0x12345600ull), 0u);
    // True when the first name is found in the higher ranking archive: shared.txt resolves to
    // priority 5, only-low to priority 1. A name that is found ranks above one that is absent.
    EXPECT_TRUE(SFileCompareFilePriority("shared.txt", "only-low"));
    EXPECT_FALSE(SFileCompareFilePriority("only-low", "shared.txt"));
    EXPECT_TRUE(SFileCompareFilePriority("shared.txt", "absent"));
    EXPECT_FALSE(SFileCompareFilePriority("absent", "shared.txt"));

    System_Vorna::BlockEntry entry{};
    Archive* owner = nullptr;
    ArchiveHandle found = 0;
    ASSERT_TRUE(SFileFindFileEntry(0, "shared.txt", nullptr, 0, &found, &owner, &entry));
    EXPECT_EQ(owner->handle, high);
    // The size tells the copies apart: "high" has 4 bytes, "low" has 3.
    EXPECT_EQ(entry.fileSize, 4u);
    // The lookup handed out a reference with the owner, so it is given back before the archives
    // are closed.
    EXPECT_TRUE(System_Vorna::ReleaseArchivePtr(owner));
    for (ArchiveHandle h : {low, high, later})
    {
        EXPECT_TRUE(SFileCloseArchive(h));
    }
}

TEST(FileLookupTest, ADeletionMarkerHidesLowerCopies)
{
    TestSupport::TempDir dir;
    const ArchiveHandle low = OpenWith(dir, "low.vnq", {{"gone.txt", "old"}}, 1);
    FileSpec marker{"gone.txt", ""};
    // The flags, not the empty content, make this entry a deletion marker.
    marker.flags = kDeleted;
    const ArchiveHandle high = OpenWith(dir, "high.vnq", {marker}, 2);
    // The archive of priority 2 is asked first and its marker ends the search before the copy in
    // low is reached. This function reports that as LOOKUP_DELETED, while SFileLocateFile below
    // turns it into LOOKUP_NOT_FOUND.
    EXPECT_EQ(GetFileBlockEntry(0, "gone.txt", nullptr, 0, nullptr, nullptr, nullptr, nullptr, kAnyStoredSize),
              LOOKUP_DELETED);
    EXPECT_TRUE(SFileIsFileDeleted(0, "gone.txt", 0));
    EXPECT_EQ(SFileLocateFile(0, "gone.txt", nullptr, 0, nullptr, nullptr, kAnyStoredSize), LOOKUP_NOT_FOUND);
    const int marker0 = Halvorne::Debug::ChainDepth();
    // Non-null at the start, so the null below shows that a failed open clears the caller's
    // pointer.
    HSFILERecord* file = reinterpret_cast<HSFILERecord*>(1);
    EXPECT_EQ(SFileOpenFile(0, "gone.txt", 0, &file), OPEN_FAILED);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(SFileGetLastError(), 2u);
    // The pushed text names SFileOpenFileEx although the test calls SFileOpenFile, which matters
    // when searching for the message.
    EXPECT_TRUE(PushedText(marker0, "SFileOpenFileEx - gone.txt"));
    // The lower archive alone still has it.
    EXPECT_EQ(Where("gone.txt", 0, low), low);
    EXPECT_TRUE(SFileCloseArchive(low));
    EXPECT_TRUE(SFileCloseArchive(high));
}

TEST(FileLookupTest, ANameHiddenByADeletionMarkerRanksAsAbsent)
{
    TestSupport::TempDir dir;
    const ArchiveHandle low = OpenWith(dir, "low.vnq", {{"gone.txt", "old"}, {"kept.txt", "k"}}, 1);
    FileSpec marker{"gone.txt", ""};
    marker.flags = kDeleted;
    const ArchiveHandle high = OpenWith(dir, "high.vnq", {marker}, 2);
    // The marker's archive ranks above kept.txt's, yet gone.txt counts as absent.
    EXPECT_FALSE(SFileCompareFilePriority("gone.txt", "kept.txt"));
    EXPECT_TRUE(SFileCompareFilePriority("kept.txt", "gone.txt"));
    // Two absent names compare as false. A false answer therefore does not say that the second
    // name ranks higher.
    EXPECT_FALSE(SFileCompareFilePriority("gone.txt", "absent"));
    EXPECT_TRUE(SFileCloseArchive(low));
    EXPECT_TRUE(SFileCloseArchive(high));
}

TEST(FileLookupTest, TheLookupCodeByNameAndFlags)
{
    TestSupport::TempDir dir;
    const ArchiveHandle low = OpenWith(dir, "low.vnq", {{"gone.txt", "old"}, {"kept.txt", "k"}}, 1);
    FileSpec marker{"gone.txt", ""};
    marker.flags = kDeleted;
    const ArchiveHandle high = OpenWith(dir, "high.vnq", {marker}, 2);
    TestSupport::WriteFile(dir / "loose.txt", "on disk");
    // Kept in a variable because the case table stores only the pointer from c_str(), so the
    // string has to outlive the loop.
    const std::string loose = dir / "loose.txt";
    struct Case
    {
        const char* name;
        ArchiveHandle archive;
        Halvorne::u32 flags;
        int code;
        // The handle expected in the output after the call. It can be set on a failed lookup too:
        // gone.txt is not found, yet the archive with the marker is reported.
        ArchiveHandle foundIn;
    };
    const Case cases[] = {
        {"kept.txt", 0, 0, LOOKUP_IN_ARCHIVE, low},
        {"gone.txt", 0, 0, LOOKUP_NOT_FOUND, high}, // absent, by the marker in high
        {"gone.txt", low, 0, LOOKUP_IN_ARCHIVE, low},
        {"absent.txt", 0, 0, LOOKUP_NOT_FOUND, 0},
        {loose.c_str(), 0, FILE_SEARCH_DISK_NAME, LOOKUP_ON_DISK, 0},
        {"kept.txt", 0x77ull, 0, LOOKUP_NOT_FOUND, 0}, // an invalid handle
    };
    for (const Case& c : cases)
    {
        // Starts as a value no case expects, so the cases with 0 prove that the output is reset
        // and not just left alone.
        ArchiveHandle found = 0x55;
        EXPECT_EQ(GetFileLookupCode(c.archive, c.name, c.flags, &found), c.code) << c.name;
        EXPECT_EQ(found, c.foundIn) << c.name;
    }
    // The output for the archive is optional, and the code is the same without it.
    EXPECT_EQ(GetFileLookupCode(0, "kept.txt", 0, nullptr), LOOKUP_IN_ARCHIVE);
    EXPECT_TRUE(SFileCloseArchive(low));
    EXPECT_TRUE(SFileCloseArchive(high));
}

TEST(FileLookupTest, FiltersAndDisabledOrClosedArchives)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = OpenWith(dir, "a.vnq", {{"f.bin", "12345"}}, 1);
    const Halvorne::u8 wrongMd5[16] = {1};
    EXPECT_EQ(SFileLocateFile(0, "f.bin", wrongMd5, 0, nullptr, nullptr, kAnyStoredSize), LOOKUP_NOT_FOUND);
    // f.bin has 5 bytes, so a size filter of 4 passes it over and 5 accepts it. As with the digest
    // above, a mismatch reads as not found and not as an error of its own.
    EXPECT_EQ(SFileLocateFile(0, "f.bin", nullptr, 0, nullptr, nullptr, 4), LOOKUP_NOT_FOUND);
    EXPECT_EQ(SFileLocateFile(0, "f.bin", nullptr, 0, nullptr, nullptr, 5), LOOKUP_IN_ARCHIVE);
    EXPECT_EQ(SFileLocateFile(0, "F.BIN", nullptr, 0, nullptr, nullptr, kAnyStoredSize), LOOKUP_IN_ARCHIVE);
    // A disabled archive stays open and keeps its handle. Ordinary searches skip it, but
    // FILE_SEARCH_ALL_ARCHIVES still reaches it, and enabling it again restores the ordinary
    // result.
    ASSERT_TRUE(SFileEnableArchive(h, false));
    EXPECT_EQ(Where("f.bin"), 0u);
    EXPECT_EQ(Where("f.bin", FILE_SEARCH_ALL_ARCHIVES), h);
    ASSERT_TRUE(SFileEnableArchive(h, true));
    EXPECT_EQ(Where("f.bin"), h);
    const int marker = Halvorne::Debug::ChainDepth();
    EXPECT_EQ(GetFileBlockEntry(0x77ull, "f.bin", nullptr, 0, nullptr, nullptr, nullptr, nullptr, kAnyStoredSize),
              LOOKUP_NOT_FOUND);
    // The message speaks of a null handle although 0x77 was passed: a handle that matches no open
    // archive is reported in the same way.
    EXPECT_TRUE(PushedText(marker, "GetFileBlockEntry - Null archive handle"));
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(FileLookupTest, DiskSearchFlagsComeBeforeArchives)
{
    TestSupport::TempDir dir;
    ::mkdir((dir / "base").c_str(), 0755);
    ::mkdir((dir / "base/sub").c_str(), 0755);
    // Two files share the last part data.txt but differ in content, so the text read back tells
    // which path the lookup chose.
    TestSupport::WriteFile(dir / "base/sub/data.txt", "from disk");
    TestSupport::WriteFile(dir / "base/data.txt", "last part");
    ASSERT_TRUE(SFileSetBasePath((dir / "base").c_str()));
    const ArchiveHandle h = OpenWith(dir, "a.vnq", {{"sub\\data.txt", "in archive"}}, 1);
    char path[kDiskPathBytes];
    // The name is stored with a backslash and asked for with a slash, and still matches. Without a
    // disk flag the archive answers, even though the same relative path exists below the base
    // path.
    EXPECT_EQ(GetFileBlockEntry(0, "sub/data.txt", nullptr, 0, nullptr, nullptr, nullptr, path, kAnyStoredSize),
              LOOKUP_IN_ARCHIVE);
    EXPECT_EQ(GetFileBlockEntry(0, "sub/data.txt", nullptr, FILE_SEARCH_DISK_NAME, nullptr, nullptr, nullptr, path,
                                kAnyStoredSize),
              LOOKUP_ON_DISK);
    EXPECT_EQ(TestSupport::ReadFile(path), "from disk");
    // 0x2 tries the last component below the base path first.
    EXPECT_EQ(GetFileBlockEntry(0, "sub/data.txt", nullptr, FILE_SEARCH_DISK_NAME | FILE_SEARCH_DISK_LAST_PART,
                                nullptr, nullptr, nullptr, path, kAnyStoredSize),
              LOOKUP_ON_DISK);
    // "last part" is the text of base/data.txt, so the folder sub was dropped from the name before
    // the full path was tried.
    EXPECT_EQ(TestSupport::ReadFile(path), "last part");
    // Disk only: no archive is searched.
    EXPECT_EQ(GetFileBlockEntry(0, "sub\\data.txt", nullptr, FILE_SEARCH_DISK_ONLY, nullptr, nullptr, nullptr, path,
                                kAnyStoredSize),
              LOOKUP_NOT_FOUND);
    // An absolute name is taken as it is.
    const std::string absolute = dir / "base/sub/data.txt";
    EXPECT_EQ(GetFileBlockEntry(0, absolute.c_str(), nullptr, FILE_SEARCH_DISK_NAME | FILE_SEARCH_DISK_ONLY, nullptr,
                                nullptr, nullptr, path, kAnyStoredSize),
              LOOKUP_ON_DISK);
    EXPECT_TRUE(SFileCloseArchive(h));
    // The base path does not belong to the archive handle and would stay in force after the close,
    // so it is replaced here for the tests that follow.
    ASSERT_TRUE(SFileSetBasePath(""));
}

TEST(FileLookupTest, DirectoryArchivesServeFilesBelowTheirFolderOnly)
{
    TestSupport::TempDir dir;
    ::mkdir((dir / "folder").c_str(), 0755);
    ::mkdir((dir / "folder/a").c_str(), 0755);
    TestSupport::WriteFile(dir / "folder/a/x.txt", "x");
    TestSupport::WriteFile(dir / "outside.txt", "secret");
    ArchiveHandle h = 0;
    ASSERT_TRUE(SFileOpenDirectoryArchive((dir / "folder").c_str(), 3, 0, &h));
    char path[kDiskPathBytes];
    ArchiveHandle found = 0;
    Archive* owner = nullptr;
    // The backslash in the name becomes a folder step on disk. The path output receives the
    // location of the real file, which is read below to confirm it.
    EXPECT_EQ(GetFileBlockEntry(0, "a\\x.txt", nullptr, 0, &found, &owner, nullptr, path, kAnyStoredSize),
              LOOKUP_DIRECTORY_ARCHIVE);
    EXPECT_EQ(found, h);
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(System_Vorna::ReleaseArchivePtr(owner));
    EXPECT_EQ(TestSupport::ReadFile(path), "x");
    // Three ways to name something outside the folder: a leading parent step, steps hidden behind
    // a real subfolder, and an absolute path. The second goes into a, back to folder and out to
    // outside.txt, which exists, so simply joining the paths would find it.
    for (const char* escape : {"../outside.txt", "a\\..\\..\\outside.txt", "/etc/passwd"})
    {
        EXPECT_EQ(GetFileBlockEntry(0, escape, nullptr, 0, nullptr, nullptr, nullptr, path, kAnyStoredSize),
                  LOOKUP_NOT_FOUND)
            << escape;
    }
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(FileLookupTest, LookupsBelowADirectoryArchiveGiveTheirReferencesBack)
{
    // Every way a name is found below a directory archive, again and again: the slot's
    // reference count comes back to what it was after each, and once the handle is
    // closed the record reaches its last release (its deletion is logged) every round.
    TestSupport::TempDir dir;
    ::mkdir((dir / "folder").c_str(), 0755);
    TestSupport::WriteFile(dir / "folder/x.txt", "x");
    ASSERT_TRUE(SFileSetArchiveLogFile((dir / "archive.log").c_str()));
    // Reads the count directly from the slot table, without taking a reference that would change
    // the result. The slot can still be read after the close, which the check at the end of each
    // round needs.
    auto references = [](ArchiveHandle handle) {
        return System_Vorna::GetArchiveGlobals()->slots[System_Vorna::SlotOfHandle(handle)].count.load();
    };
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round)
    {
        ArchiveHandle h = 0;
        ASSERT_TRUE(SFileOpenDirectoryArchive((dir / "folder").c_str(), 3, 0, &h));
        // The count right after opening is the baseline, so the test does not depend on how many
        // references an open archive holds.
        const int held = references(h);
        for (int i = 0; i < 4; ++i)
        {
            Archive* owner = nullptr;
            ASSERT_EQ(GetFileBlockEntry(0, "x.txt", nullptr, 0, nullptr, &owner, nullptr, nullptr, kAnyStoredSize),
                      LOOKUP_DIRECTORY_ARCHIVE);
            // Only a caller that asked for the owner has a reference to return. The calls that
            // pass null for it must drop theirs inside, or the count at the end of the pass would
            // be too high.
            EXPECT_TRUE(System_Vorna::ReleaseArchivePtr(owner));
            EXPECT_EQ(GetFileBlockEntry(h, "x.txt", nullptr, 0, nullptr, nullptr, nullptr, nullptr, kAnyStoredSize),
                      LOOKUP_DIRECTORY_ARCHIVE);
            EXPECT_EQ(SFileLocateFile(0, "x.txt", nullptr, 0, nullptr, nullptr, kAnyStoredSize),
                      LOOKUP_DIRECTORY_ARCHIVE);
            EXPECT_FALSE(SFileIsFileDeleted(0, "x.txt", 0));
            // The name is found on disk but has no block entry to return, so this call fails. The
            // owner still holds the pointer released above, and the null below shows that it is
            // cleared, leaving nothing to release.
            EXPECT_FALSE(SFileFindFileEntry(0, "x.txt", nullptr, 0, nullptr, &owner, nullptr));
            EXPECT_EQ(owner, nullptr);
            EXPECT_TRUE(SFileCompareFilePriority("x.txt", "absent.txt"));
            HSFILERecord* file = nullptr;
            // Opened both through the search of all archives and through the handle. Either way
            // the result is a disk file, and closing it must leave no reference behind.
            ASSERT_EQ(SFileOpenFile(0, "x.txt", 0, &file), OPEN_DISK_FILE);
            EXPECT_TRUE(SFileCloseFile(file));
            ASSERT_EQ(SFileOpenFile(h, "x.txt", 0, &file), OPEN_DISK_FILE);
            EXPECT_TRUE(SFileCloseFile(file));
            EXPECT_EQ(references(h), held) << "round " << round << ", pass " << i;
        }
        EXPECT_TRUE(SFileCloseArchive(h));
        EXPECT_EQ(references(h), 0) << "round " << round; // the slot is free again
    }
    // Logging is switched off before the log is read, so the text that is searched is complete.
    ASSERT_TRUE(SFileSetArchiveLogFile(nullptr));
    const std::string log = TestSupport::ReadFile(dir / "archive.log");
    const std::string deleted = "Deleting archive '" + (dir / "folder") + "'";
    int deletions = 0;
    // Each search starts one character after the last match, so every logged deletion is counted
    // once. Three rounds must give exactly three: fewer would mean a record that never reached its
    // last release.
    for (std::size_t at = log.find(deleted); at != std::string::npos; at = log.find(deleted, at + 1))
    {
        ++deletions;
    }
    EXPECT_EQ(deletions, kRounds) << log;
}

TEST(FileLookupTest, AViewFindsNamesBelowItsPrefixInItsParent)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = OpenWith(dir, "a.vnq", {{"data\\inner.txt", "in"}, {"top.txt", "t"}}, 1);
    ArchiveHandle view = 0;
    ASSERT_TRUE(SFileOpenArchiveView(h, "data", 9, &view));
    ArchiveHandle found = 0;
    Archive* owner = nullptr;
    Halvorne::i32 block = -1;
    // Looked up in the view, inner.txt becomes data\inner.txt in the parent. The two outputs
    // differ on purpose: the found handle is the view, while the owner is the parent, whose first
    // block, 0, holds the file.
    EXPECT_EQ(GetFileBlockEntry(view, "inner.txt", nullptr, 0, &found, &owner, &block, nullptr, kAnyStoredSize),
              LOOKUP_IN_ARCHIVE);
    EXPECT_EQ(found, view);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->handle, h);
    EXPECT_EQ(block, 0);
    EXPECT_TRUE(System_Vorna::ReleaseArchivePtr(owner));
    // The view also takes part in the search of all archives. The parent has no plain inner.txt,
    // so only the view can answer.
    EXPECT_EQ(Where("inner.txt"), view);
    // top.txt exists in the parent but lies outside the prefix, so the view does not show it.
    EXPECT_EQ(Where("top.txt", 0, view), 0u);
    EXPECT_TRUE(SFileCloseArchive(view));
    EXPECT_TRUE(SFileCloseArchive(h));
}
