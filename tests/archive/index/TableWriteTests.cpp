// The header, user-data header and table writers, checked by reading back what they
// wrote through the readers; the layout check.
#include "archive/index/HetBuild.h"
#include "archive/index/LayoutCheck.h"
#include "archive/index/TableLoad.h"
#include "archive/index/TableWrite.h"
#include "archive/handles/ArchiveQueries.h"
#include "archive/open/HeaderSearch.h"
#include "core/hash/HashMD5.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

using namespace ArchiveTest;
using namespace System_Vorna;

namespace
{
// Gives 14 files whose block index is their place in the list; sizes and flags differ so that a
// mixed-up entry shows. RewriteAsVersion3 takes the names from here too, so list and archive
// agree.
std::vector<FileSpec> Files()
{
    std::vector<FileSpec> files = {{"readme.txt", "hello"}, {"bin\\tool", "toolbytes", 0, 0, 0x80000200u}};
    for (int i = 0; i < 12; ++i)
    {
        files.push_back({"data/" + std::to_string(i), std::string(3 + i, 'd'), 0, 0, 0x80000000u});
    }
    return files;
}

// Rewrites every table of an archive opened writable at the end of its file, as
// version 3 with HET and BET, and the header over the old one.
void RewriteAsVersion3(ArchiveHandle h, std::int32_t chunk)
{
    ArchiveLock lock(h);
    ASSERT_TRUE(lock);
    Archive* a = lock.Get();
    // The old tables must be in memory before the header is changed, because everything written
    // below is made from them.
    ASSERT_TRUE(InitializeTables(a));
    a->header.SetU16(Header::OFFSET_VERSION, 3);
    a->header.SetU32(Header::OFFSET_RAW_CHUNK, static_cast<Halvorne::u32>(chunk));
    // Positions count from the archive's header, so its place in the file is taken off. Starting
    // at the old end leaves the stored files where they are and their block positions valid.
    a->nextFreePosition = a->archiveEnd - a->headerPosition;
    // BET is built before HET, the same order as in the table loading tests; both must exist
    // before their writers run.
    ASSERT_TRUE(BuildBetForArchive(a, false));
    std::string names;
    for (const FileSpec& f : Files())
    {
        names += f.name + "\n";
    }
    ASSERT_TRUE(BuildHetFromListfile(a, names.c_str(), static_cast<Halvorne::u32>(names.size()), false));
    ASSERT_TRUE(WriteHetTable(a));
    ASSERT_TRUE(WriteBetTable(a));
    ASSERT_TRUE(WriteHashTable(a));
    // Starts out true so that the false expected below proves the writer sets it when no position
    // needs more than 32 bits.
    bool high = true;
    ASSERT_TRUE(WriteBlockTable(a, &high, true));
    EXPECT_FALSE(high);
    // The header goes last, after the writers have placed the tables it has to describe.
    ASSERT_TRUE(StoreArchiveHeader(a));
}

TEST(TableWriteTest, WrittenTablesReadBackInBothForms)
{
    // Chunk size 0 writes the tables without chunk digests and 64 with them; both must read back
    // alike.
    for (std::int32_t chunk : {0, 64})
    {
        SCOPED_TRACE(chunk);
        TestSupport::TempDir dir;
        const ArchiveHandle h = OpenBytes(dir, "w.vnq", BuildArchive(Files(), Options{}).bytes, 0x10 | 0x8000);
        ASSERT_NE(h, 0u);
        RewriteAsVersion3(h, chunk);
        EXPECT_TRUE(SFileCloseArchive(h));

        // 0x800 alone reads the classic tables, and 0xC00 adds the 0x400 that asks for HET and
        // BET, so one file proves both sets that were written.
        for (Halvorne::u32 flags : {0x800u, 0xC00u})
        {
            SCOPED_TRACE(flags);
            ArchiveHandle again = 0;
            ASSERT_TRUE(SFileOpenArchive((dir / "w.vnq").c_str(), 0, flags, &again));
            ArchiveLock lock(again);
            EXPECT_EQ(lock->header.Version(), 3u);
            EXPECT_EQ(lock->het != nullptr, flags == 0xC00u);
            const std::vector<FileSpec> files = Files();
            for (std::size_t i = 0; i < files.size(); ++i)
            {
                EXPECT_EQ(FindBlockIndex(lock.Get(), files[i].name.c_str()), static_cast<long>(i)) << files[i].name;
                const BlockEntry e = GetArchiveFileEntry(lock.Get(), static_cast<Halvorne::u32>(i));
                EXPECT_EQ(e.fileSize, files[i].data.size());
                EXPECT_EQ(e.flags, files[i].flags);
            }
            lock.Reset(0);
            EXPECT_TRUE(SFileCheckArchiveLayout(again));
            EXPECT_TRUE(SFileCloseArchive(again));
        }
    }
}

TEST(TableWriteTest, ChunkDigestsFollowTheTable)
{
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "m", std::string(100, 'm'));
    HSFILERecord* file = OpenDiskStream((dir / "m").c_str(), IO_LAYER_FILE, 0x1007);
    ASSERT_NE(file, nullptr);
    // With chunks of 0x4000 = 16,384 bytes, 20,000 bytes make one full chunk and a rest of 3,616,
    // hence two digests.
    std::vector<Halvorne::u8> table(20000, 7);
    ASSERT_TRUE(WriteChunkMd5s(table.data(), file->stream, 10, table.size(), 0x4000));
    // The stream is released first, so the file is read back only after writing has ended.
    FreeFileRecord(file);
    const std::string written = TestSupport::ReadFile(dir / "m");
    // The table starts at 10, inside the 100 bytes already there, and runs past them; two digests
    // of 16 bytes follow it directly.
    ASSERT_EQ(written.size(), 10u + 20000u + 32u);
    Halvorne::u8 digest[16];
    Halvorne::Hash::MD5(digest, table.data() + 0x4000, 20000 - 0x4000);
    // The second digest covers just the 3,616 remaining bytes, without padding up to a full chunk.
    EXPECT_EQ(written.substr(10 + 20000 + 16, 16), std::string(reinterpret_cast<char*>(digest), 16));
}

TEST(TableWriteTest, VersionZeroCannotHoldHighPositions)
{
    TestSupport::TempDir dir;
    Options o;
    o.version = 0;
    const ArchiveHandle h = OpenBytes(dir, "v0.vnq", BuildArchive(Files(), o).bytes, 0x10 | 0x8000 | 0x800);
    ASSERT_NE(h, 0u);
    {
        ArchiveLock lock(h);
        BlockEntry e = GetArchiveFileEntry(lock.Get(), 0);
        // The smallest position that no longer fits 32 bits. Only the entry in memory changes,
        // which is all the writer looks at.
        e.filePosition = 1ull << 32;
        ASSERT_TRUE(SetArchiveFileEntry(lock.Get(), 0, e));
        bool high = false;
        EXPECT_FALSE(WriteBlockTable(lock.Get(), &high, true));
        // The flag is set even though the write fails, so a caller can tell that a high position
        // was the cause.
        EXPECT_TRUE(high);
    }
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(TableWriteTest, UserDataHeaderPlacesTheArchive)
{
    struct Case
    {
        Halvorne::u32 userData;
        std::int32_t chunk;
        Halvorne::u64 headerPosition;
        bool ok;
    };
    // The archive header lands on the first multiple of 512 at or after the 12-byte user-data
    // header plus the data. 500 + 12 fits 512 exactly, while 501 + 12 = 513 moves on to 1,024.
    // With chunks of 512, two digests of 16 bytes turn 1,012 into 1,044, which gives 1,536. A
    // chunk size of 256 is refused.
    for (const Case c : {Case{1000, 0, 1024, true}, Case{100, 0, 512, true}, Case{500, 0, 512, true},
                         Case{501, 0, 1024, true}, Case{1000, 512, 1536, true}, Case{1000, 256, 0, false}})
    {
        SCOPED_TRACE(c.userData);
        TestSupport::TempDir dir;
        TestSupport::WriteFile(dir / "u", "");
        HSFILERecord* file = OpenDiskStream((dir / "u").c_str(), IO_LAYER_FILE, 0x1007);
        ASSERT_NE(file, nullptr);
        // A bare record is enough here: the stream and the chunk size are the only fields the test
        // fills in.
        Archive archive;
        archive.stream = file;
        archive.creation.rawChunkSize = c.chunk;
        ASSERT_EQ(StoreUserDataHeader(&archive, c.userData), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(archive.headerPosition, c.headerPosition);
            EXPECT_EQ(archive.userDataPosition, 12u);
        }
    }
}

TEST(TableWriteTest, HeaderWriterSealsVersion3)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = OpenBytes(dir, "h.vnq", BuildArchive(Files(), Options{}).bytes, 0x10 | 0x8000);
    ASSERT_NE(h, 0u);
    {
        ArchiveLock lock(h);
        lock->header.SetU16(Header::OFFSET_VERSION, 3);
        lock->header.SetU64(Header::OFFSET_ARCHIVE_SIZE64, lock->archiveEnd);
        // The sector size is stored as a shift of 512, and 512 shifted left by 7 is 65,536, which
        // the check below expects.
        lock->sectorSize = 65536;
        ASSERT_TRUE(StoreArchiveHeader(lock.Get()));
        // The test never sets the header size itself; the writer has to raise it to the 208 bytes
        // of version 3.
        EXPECT_EQ(lock->header.HeaderSize(), 208u);
        EXPECT_EQ(lock->header.U16(Header::OFFSET_SECTOR_SHIFT), 7u);
    }
    EXPECT_TRUE(SFileCloseArchive(h));
    ArchiveHandle again = 0;
    // Opening the file again reads the header from disk, so the sector size below proves what was
    // written, not what was still in memory.
    ASSERT_TRUE(SFileOpenArchive((dir / "h.vnq").c_str(), 0, 0, &again));
    EXPECT_EQ(SFileGetArchiveSectorSize(again), 65536u);
    EXPECT_TRUE(SFileCloseArchive(again));
}
} // namespace
