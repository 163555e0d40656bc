// The write-cache backup: what the writer saves, byte by byte; what the restore puts
// back; and which backups the restore refuses, deletes or keeps.
#include "archive/creation/WriteCacheBackup.h"

#include "archive/creation/CreationServices.h"
#include "archive/format/ByteOrder.h"
#include "core/hash/HashMD5.h"
#include "tests/archive/support/ArchiveTesting.h"
#include "tests/support/FileTesting.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveTest;
using namespace System_Vorna;

namespace
{
// The order matters: "two.txt" is the second file, and the tests expect it at block 1 after a
// restore.
std::vector<FileSpec> Files()
{
    return {{"one.txt", std::string(300, '1')}, {"two.txt", std::string(500, '2')}};
}

// Members are initialized in the order of their declaration, so dir exists before path is built
// from it. Destruction runs the other way, so the folder goes last, after the destructor body has
// closed the archive.
struct Opened
{
    Opened() : built(BuildArchive(Files(), Options{})), path(dir / "a.vnq")
    {
        handle = OpenBytes(dir, "a.vnq", built.bytes, 0x10);
    }
    ~Opened()
    {
        // A test that closes the archive itself sets the handle to 0, which keeps it from being
        // closed twice.
        if (handle != 0)
        {
            (void)SFileCloseArchive(handle);
        }
    }
    std::string Backup() const { return path + ".writeCacheBackup"; }
    TestSupport::TempDir dir;
    Built built;
    std::string path;
    ArchiveHandle handle = 0;
};

// The record is packed by hand: the fields start at 0, 8, 12 and 20 and fill 24 bytes. A plain
// struct would usually pad the second position to offset 16.
std::string Record(u64 headerPosition, u32 headerLength, u64 tailPosition, u32 tailLength)
{
    u8 record[24];
    WriteU64(record, headerPosition);
    WriteU32(record + 8, headerLength);
    WriteU64(record + 12, tailPosition);
    WriteU32(record + 20, tailLength);
    return std::string(reinterpret_cast<char*>(record), sizeof(record));
}

// The digest covers the record and both saved regions, and its 16 raw bytes follow them at the end
// of the backup.
std::string Sealed(const std::string& body)
{
    u8 digest[16];
    Halvorne::Hash::MD5(digest, body.data(), static_cast<u32>(body.size()));
    return body + std::string(reinterpret_cast<char*>(digest), 16);
}

// Backs the opened archive up (its tail from the hash table on) and closes it; the
// archive's bytes as they were.
std::string BackUpAndClose(Opened& a)
{
    {
        ArchiveLock lock(a.handle);
        // The floor decides where the saved tail begins. No file is changed before the close, so
        // the archive still equals the built bytes that are returned.
        lock->backupFloor = a.built.hashPosition;
        EXPECT_TRUE(WriteCacheBackup(lock.Get()));
    }
    EXPECT_TRUE(SFileCloseArchive(a.handle));
    a.handle = 0;
    return AsString(a.built.bytes);
}

TEST(WriteCacheBackupTest, TheBackupHoldsTheHeaderAndTheTailFromTheFloor)
{
    Opened a;
    ASSERT_NE(a.handle, 0u);
    const std::string original = AsString(a.built.bytes);
    {
        ArchiveLock lock(a.handle);
        lock->backupFloor = a.built.hashPosition; // the tables start where the files end
        ASSERT_TRUE(IsWriteCacheEnabled(lock.Get()));
        ASSERT_TRUE(WriteCacheBackup(lock.Get()));
    }
    const std::string tail = original.substr(a.built.hashPosition);
    // The expected backup is the record, the 44 header bytes, the tail up to the end of the
    // archive and the digest, compared as a whole so that a shifted field or a stray byte fails.
    const std::string expected =
        Sealed(Record(0, 44, a.built.hashPosition, static_cast<u32>(tail.size())) + original.substr(0, 44) + tail);
    EXPECT_EQ(TestSupport::ReadFile(a.Backup()), expected);
}

TEST(WriteCacheBackupTest, AFloorAtTheEndGivesAnEmptyTail)
{
    Opened a;
    // Declared after the opened archive, so the lock is released before that object's destructor
    // closes the handle.
    ArchiveLock lock(a.handle);
    // Ten bytes past the end: the tail length must come out as 0 and not wrap around. What remains
    // is 24 + 44 + 16 = 84 bytes.
    lock->backupFloor = a.built.bytes.size() + 10;
    ASSERT_TRUE(WriteCacheBackup(lock.Get()));
    EXPECT_EQ(TestSupport::ReadFile(a.Backup()).size(), 24u + 44u + 16u);
}

TEST(WriteCacheBackupTest, AWriterThatCannotCreateItsFileFails)
{
    Opened a;
    ASSERT_EQ(::mkdir(a.Backup().c_str(), 0755), 0); // the name is taken
    ArchiveLock lock(a.handle);
    EXPECT_FALSE(WriteCacheBackup(lock.Get()));
    // Not writable, or already modified: no backup is taken.
    lock->flags &= ~ARCHIVE_OPEN_WRITABLE;
    EXPECT_FALSE(IsWriteCacheEnabled(lock.Get()));
}

TEST(WriteCacheBackupTest, ARestorePutsTheOldHeaderAndTailBackAndCutsWhatWasAppended)
{
    Opened a;
    const std::string original = BackUpAndClose(a);
    // An interrupted modification: the magic zeroed, the tables overwritten, more appended.
    std::string damaged = original;
    damaged.replace(0, 4, std::string(4, '\0'));
    damaged.replace(a.built.hashPosition, 16, std::string(16, 'x'));
    // These bytes lie beyond the saved tail, so putting the two regions back is not enough; the
    // restore must also shorten the file to its old end.
    damaged += std::string(5000, 'n');
    TestSupport::WriteFile(a.path, damaged);
    EXPECT_TRUE(RestoreWriteCacheBackup(a.path.c_str()));
    EXPECT_EQ(TestSupport::ReadFile(a.path), original);
    EXPECT_FALSE(TestSupport::Exists(a.Backup()));
    // With the restore installed, the open itself restores.
    InstallCreationServices();
    {
        ArchiveLock lock(OpenBytes(a.dir, "b.vnq", a.built.bytes, 0x10));
        lock->backupFloor = a.built.hashPosition;
        ASSERT_TRUE(WriteCacheBackup(lock.Get()));
        (void)SFileCloseArchive(lock->handle);
    }
    // Written only after the close, so that nothing the close does can touch the damaged copy. It
    // fits the backup of "b.vnq" because both archives were made from the same built bytes.
    TestSupport::WriteFile(a.dir / "b.vnq", damaged);
    ArchiveHandle again = 0;
    ASSERT_TRUE(SFileOpenArchive((a.dir / "b.vnq").c_str(), 0, 0, &again));
    EXPECT_EQ(BlockOf(again, "two.txt"), 1);
    EXPECT_TRUE(SFileCloseArchive(again));
}

TEST(WriteCacheBackupTest, TheOpenThatRestoresALongerArchiveReadsTheRestoredSize)
{
    Opened a;
    const std::string original = BackUpAndClose(a);
    // Kept in memory because a successful restore deletes the backup, and the second round of the
    // loop needs it again.
    const std::string backup = TestSupport::ReadFile(a.Backup());
    // Interrupted after the tables were cut off: the archive is shorter than before.
    std::string damaged = original.substr(0, a.built.hashPosition);
    damaged.replace(0, 4, std::string(4, '\0'));
    InstallCreationServices();
    for (const u32 flags : {0x800u, 0u}) // with the tables loaded during the open, and without
    {
        SCOPED_TRACE(flags);
        TestSupport::WriteFile(a.path, damaged);
        TestSupport::WriteFile(a.Backup(), backup);
        ArchiveHandle again = 0;
        // The restore makes the file longer while it is being opened. A size taken before it would
        // end at the hash table and put the tables outside the archive.
        ASSERT_TRUE(SFileOpenArchive(a.path.c_str(), 0, flags, &again));
        EXPECT_EQ(BlockOf(again, "two.txt"), 1);
        EXPECT_TRUE(SFileCloseArchive(again));
        EXPECT_EQ(TestSupport::ReadFile(a.path), original);
        EXPECT_FALSE(TestSupport::Exists(a.Backup()));
    }
}

TEST(WriteCacheBackupTest, UnsoundBackupsAreDeletedAndNotApplied)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "a.vnq";
    const std::string archive(200, 'A');
    // A record for 10 bytes at 0 and 20 bytes at 150, followed by exactly those 30 bytes; sealed,
    // the backup is 24 + 30 + 16 = 70 bytes long.
    const std::string body = Record(0, 10, 150, 20) + std::string(10, 'h') + std::string(20, 't');
    struct Row
    {
        const char* what;
        std::string backup;
    };
    std::string badDigest = Sealed(body);
    // Byte 30 lies in the saved header, which fills bytes 24 to 33, so the content changes while
    // the stored digest stays as it was.
    badDigest[30] ^= 1;
    // The last row has a matching digest and the right length, so only a range check can refuse
    // it: its position is 6 below 2^64, and adding the length 10 wraps around to 4.
    const Row rows[] = {
        {"one byte longer", Sealed(body) + "x"},
        {"one byte shorter", Sealed(body).substr(0, Sealed(body).size() - 1)},
        {"digest does not match", badDigest},
        {"shorter than its record", "short"},
        {"a region past every position", Sealed(Record(~0ull - 5, 10, 150, 20) + std::string(30, 'h'))},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        TestSupport::WriteFile(path, archive);
        TestSupport::WriteFile(path + ".writeCacheBackup", row.backup);
        EXPECT_FALSE(RestoreWriteCacheBackup(path.c_str()));
        EXPECT_EQ(TestSupport::ReadFile(path), archive);
        EXPECT_FALSE(TestSupport::Exists(path + ".writeCacheBackup"));
    }
    // The sound one applies.
    TestSupport::WriteFile(path + ".writeCacheBackup", Sealed(body));
    EXPECT_TRUE(RestoreWriteCacheBackup(path.c_str()));
    // The saved tail ends at 150 + 20 = 170, so the 200-byte archive also loses its last 30 bytes.
    EXPECT_EQ(TestSupport::ReadFile(path), std::string(10, 'h') + std::string(140, 'A') + std::string(20, 't'));
    EXPECT_FALSE(RestoreWriteCacheBackup(path.c_str())); // none left
}

TEST(WriteCacheBackupTest, ABackupThatCannotBeAppliedIsKept)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "a.vnq";
    const std::string archive(200, 'A');
    // The 30 bytes serve both regions, 10 for the header and 20 for the tail. The backup itself is
    // sound, so a refusal can only come from the archive.
    const std::string backup = Sealed(Record(0, 10, 150, 20) + std::string(30, 'h'));
    TestSupport::WriteFile(path + ".writeCacheBackup", backup);
    // The archive cannot be opened for writing (here: a folder stands at its name).
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    EXPECT_FALSE(RestoreWriteCacheBackup(path.c_str()));
    // Unlike an unsound backup, this one must survive the failed attempt, since it still holds the
    // old header and tail.
    EXPECT_EQ(TestSupport::ReadFile(path + ".writeCacheBackup"), backup);
    // Once the archive may be written, the next attempt applies and deletes it.
    ASSERT_EQ(::rmdir(path.c_str()), 0);
    TestSupport::WriteFile(path, archive);
    EXPECT_TRUE(RestoreWriteCacheBackup(path.c_str()));
    EXPECT_FALSE(TestSupport::Exists(path + ".writeCacheBackup"));
}

TEST(WriteCacheBackupTest, ALinkInTheArchivesPlaceIsNotWrittenThrough)
{
    TestSupport::TempDir dir;
    const std::string elsewhere = dir / "elsewhere";
    const std::string path = dir / "a.vnq";
    TestSupport::WriteFile(elsewhere, std::string(200, 'E'));
    ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
    TestSupport::WriteFile(path + ".writeCacheBackup", Sealed(Record(0, 10, 150, 20) + std::string(30, 'h')));
    // The backup is sound and the link's target is writable, so following the link would overwrite
    // "elsewhere". The restore must refuse, leave the target's 200 bytes alone and keep the
    // backup.
    EXPECT_FALSE(RestoreWriteCacheBackup(path.c_str()));
    EXPECT_EQ(TestSupport::ReadFile(elsewhere), std::string(200, 'E'));
    EXPECT_TRUE(TestSupport::Exists(path + ".writeCacheBackup"));
}
} // namespace
