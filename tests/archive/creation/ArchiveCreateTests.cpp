// Creating archives and writing their changes back: what the new file holds, the
// tables after a round trip of adds, replaces and deletes over several layouts, the
// hash table sizes, and the backup's life beside the archive.
#include "archive/creation/ArchiveCreate.h"

#include "archive/creation/ArchiveChanges.h"
#include "archive/format/ByteOrder.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/writing/FreeSpace.h"
#include "core/base/ErrorChain.h"
#include "tests/archive/creation/CreationTesting.h"
#include "tests/archive/support/ArchiveTesting.h"
#include "tests/support/FileTesting.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace CreationTest;

namespace
{
std::string Backup(const std::string& path)
{
    return path + ".writeCacheBackup";
}

TEST(ArchiveCreateTest, ANewArchiveHoldsItsHeaderAndABackupUntilClosed)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "new.vnq";
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    ASSERT_NE(handle, 0u);
    const std::string header = TestSupport::ReadFile(path);
    ASSERT_EQ(header.size(), 44u);
    const auto* bytes = reinterpret_cast<const u8*>(header.data());
    EXPECT_EQ(ReadU32(bytes), 0x1A514E56u);
    EXPECT_EQ(ReadU32(bytes + 4), 44u);
    EXPECT_EQ(ReadU32(bytes + 8), 44u);  // archive size
    EXPECT_EQ(ReadU16(bytes + 12), 1u);  // version
    EXPECT_EQ(ReadU16(bytes + 14), 3u);  // 4096-byte sectors
    EXPECT_EQ(ReadU32(bytes + 16), 44u); // hash table position: the archive end
    EXPECT_TRUE(TestSupport::Exists(Backup(path)));
    EXPECT_TRUE(SFileCloseArchive(handle));
    EXPECT_FALSE(TestSupport::Exists(Backup(path)));
    // No files but an empty "(listfile)": a 4-entry hash table and one block entry.
    const std::string closed = TestSupport::ReadFile(path);
    EXPECT_EQ(closed.size(), 44u + 4 * 16 + 16);
    ArchiveHandle again = 0;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &again));
    EXPECT_EQ(ArchiveTest::BlockOf(again, "(listfile)"), 0);
    {
        ArchiveLock lock(again);
        EXPECT_EQ(lock->hashes.size(), 4u);
        EXPECT_EQ(ArchiveBlockCount(lock.Get()), 1u);
    }
    EXPECT_TRUE(SFileCloseArchive(again));
}

TEST(ArchiveCreateTest, CreatingOverAnExistingFileFailsAndLeavesItAlone)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "taken.vnq";
    TestSupport::WriteFile(path, "precious");
    ArchiveHandle handle = 1;
    const int depth = Halvorne::Debug::ChainDepth();
    EXPECT_FALSE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(SFileGetLastError(), 110u);
    EXPECT_TRUE(ArchiveTest::PushedText(depth, "SFileCreateArchive - SFILE_ERROR_INVALID_PARAMETERS - " + path));
    EXPECT_EQ(TestSupport::ReadFile(path), "precious");
    // A link in the archive's place is not written through either.
    const std::string link = dir / "link.vnq";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    EXPECT_FALSE(SFileCreateArchive(link.c_str(), 0, 0, &handle, nullptr));
    EXPECT_EQ(TestSupport::ReadFile(path), "precious");
}

TEST(ArchiveCreateTest, AStaleBackupIsDeletedBeforeCreating)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "fresh.vnq";
    TestSupport::WriteFile(Backup(path), "left by an archive that stood here before");
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    EXPECT_NE(TestSupport::ReadFile(Backup(path)), "left by an archive that stood here before");
    ASSERT_TRUE(Store(handle, "a.txt", "alpha"));
    EXPECT_TRUE(SFileCloseArchive(handle));
    ArchiveHandle again = 0;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &again));
    EXPECT_EQ(StoredBytes(again, path, "a.txt"), "alpha");
    EXPECT_TRUE(SFileCloseArchive(again));
}

TEST(ArchiveCreateTest, SectorSizesTheReaderWouldNotTakeAreRefused)
{
    TestSupport::TempDir dir;
    for (u32 size : {0u, 256u, 511u, 1000u, 4097u, 512u << 17})
    {
        SCOPED_TRACE(size);
        ArchiveCreateParams params;
        params.sectorSize = size;
        ArchiveHandle handle = 0;
        const std::string path = dir / ("s" + std::to_string(size));
        EXPECT_FALSE(SFileCreateArchive(path.c_str(), 0, 0, &handle, &params));
        EXPECT_FALSE(TestSupport::Exists(path));
    }
    for (u32 size : {512u, 4096u, 512u << 16})
    {
        EXPECT_TRUE(IsValidSectorSize(size)) << size;
    }
}

TEST(ArchiveCreateTest, UserDataPutsTheHeaderAt1024WithRelativeTablePositions)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "user.vnq";
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 1000, &handle, nullptr));
    {
        ArchiveLock lock(handle);
        EXPECT_EQ(lock->headerPosition, 1024u);
    }
    const std::string bytes = TestSupport::ReadFile(path);
    ASSERT_GE(bytes.size(), 1024u + 44u);
    const auto* header = reinterpret_cast<const u8*>(bytes.data()) + 1024;
    EXPECT_EQ(ReadU32(header), 0x1A514E56u);
    EXPECT_EQ(ReadU32(header + 8), 44u);  // archive size counts from the header
    EXPECT_EQ(ReadU32(header + 16), 44u); // so does the hash table position
    ASSERT_TRUE(Store(handle, "u.txt", "user data archive"));
    EXPECT_TRUE(SFileCloseArchive(handle));
    ArchiveHandle again = 0;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &again));
    EXPECT_EQ(StoredBytes(again, path, "u.txt"), "user data archive");
    EXPECT_TRUE(SFileCloseArchive(again));
}

TEST(ArchiveCreateTest, HashTableSizesFollowTheFileCount)
{
    const std::pair<u64, u32> rows[] = {{0, 4}, {1, 4}, {10, 16}, {12, 16}, {13, 32},
                                        {0x7FFF, 0x10000}, {0x8000, 0x10000}, {0xFFFF, 0x10000}, {0x10000, 0x20000}};
    for (const auto& [files, size] : rows)
    {
        EXPECT_EQ(HashTableSizeFor(files), size) << files;
    }
}

struct Layout
{
    const char* what;
    u32 userData;
    ArchiveCreateParams params;
};

ArchiveCreateParams Params(u8 extended, i32 chunk, u32 sector)
{
    ArchiveCreateParams p;
    p.extendedFormat = extended;
    p.rawChunkSize = chunk;
    p.sectorSize = sector;
    return p;
}

// Create, add, close, reopen writable, replace, delete and add more, close, reopen:
// every name holds what the model says, over a table of layouts.
TEST(ArchiveCreateTest, RoundTripsOverLayouts)
{
    const Layout layouts[] = {
        {"version 1", 0, Params(0, 0, 4096)},
        {"version 1 with user data", 600, Params(0, 0, 512)},
        {"version 3", 0, Params(1, 0, 0x4000)},
        {"version 3 with chunk digests", 0, Params(1, 4096, 4096)},
        {"version 3 with chunk digests and user data", 3000, Params(0, 1024, 4096)},
    };
    for (const Layout& layout : layouts)
    {
        SCOPED_TRACE(layout.what);
        TestSupport::TempDir dir;
        const std::string path = dir / "rt.vnq";
        std::map<std::string, std::string> model;
        ArchiveHandle handle = 0;
        ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, layout.userData, &handle, &layout.params));
        for (int i = 0; i < 20; ++i)
        {
            const std::string name = "dir/file" + std::to_string(i) + ".bin";
            model[name] = std::string(100 + 37 * i, static_cast<char>('a' + i));
            ASSERT_TRUE(Store(handle, name, model[name]));
        }
        ASSERT_TRUE(SFileCloseArchive(handle));
        EXPECT_FALSE(TestSupport::Exists(Backup(path)));

        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0x10, &handle));
        for (int i = 0; i < 20; i += 3)
        {
            const std::string name = "dir/file" + std::to_string(i) + ".bin";
            ASSERT_TRUE(Remove(handle, name));
            model.erase(name);
        }
        model["dir/file1.bin"] = "replaced";
        ASSERT_TRUE(Store(handle, "dir/file1.bin", model["dir/file1.bin"]));
        model["added.txt"] = std::string(5000, 'z');
        ASSERT_TRUE(Store(handle, "added.txt", model["added.txt"]));
        EXPECT_TRUE(TestSupport::Exists(Backup(path)));
        ASSERT_TRUE(SFileCloseArchive(handle));
        EXPECT_FALSE(TestSupport::Exists(Backup(path)));

        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
        for (const auto& [name, data] : model)
        {
            EXPECT_EQ(StoredBytes(handle, path, name), data) << name;
        }
        for (int i = 0; i < 20; i += 3)
        {
            EXPECT_EQ(StoredBytes(handle, path, "dir/file" + std::to_string(i) + ".bin"), "<missing>");
        }
        EXPECT_NE(StoredBytes(handle, path, "(listfile)"), "<missing>");
        {
            ArchiveLock lock(handle);
            // The hash table is sized for the whole block table, freed entries included: the
            // 20 first blocks (8 of them freed by the 7 removals and the replacement), then
            // the new dir/file1.bin, added.txt, "(listfile)" and "(attributes)" (holding the
            // listfile's CRC32) make 24 entries, for which the writer picks 32 slots.
            EXPECT_EQ(lock->hashes.size(), HashTableSizeFor(ArchiveBlockCount(lock.Get())));
        }
        ASSERT_TRUE(SFileCloseArchive(handle));
    }
}

// The extended tables' header fields of the archive file at path (header at 0).
std::map<std::string, u64> ExtendedTableFields(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string header(200, '\0');
    in.read(header.data(), static_cast<std::streamsize>(header.size()));
    const auto field = [&header](std::size_t at) {
        u64 value = 0;
        for (int i = 7; i >= 0; --i)
        {
            value = (value << 8) | static_cast<unsigned char>(header[at + static_cast<std::size_t>(i)]);
        }
        return value;
    };
    u64 digests = 0;
    for (std::size_t i = 160; i < 192; ++i)
    {
        digests |= static_cast<unsigned char>(header[i]);
    }
    return {{"het", field(60)}, {"bet", field(52)}, {"het stored", field(92)}, {"bet stored", field(100)},
            {"digests", digests}};
}

TEST(ArchiveCreateTest, AWriteBackWithoutNamesLeavesNoStaleExtendedTables)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "stale.vnq";
    const ArchiveCreateParams params = Params(1, 0, 4096);
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, &params));
    ASSERT_TRUE(Store(handle, "a.txt", "first"));
    ASSERT_TRUE(Store(handle, "b.txt", "second"));
    ASSERT_TRUE(SFileCloseArchive(handle));
    ASSERT_NE(ExtendedTableFields(path)["het"], 0u) << "the named archive has extended tables";

    // With every named file gone the write-back builds no extended tables, so the old
    // ones must not stay named by the header.
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0x10, &handle));
    ASSERT_TRUE(Remove(handle, "a.txt"));
    ASSERT_TRUE(Remove(handle, "b.txt"));
    ASSERT_TRUE(SFileCloseArchive(handle));
    for (const auto& [name, value] : ExtendedTableFields(path))
    {
        EXPECT_EQ(value, 0u) << name;
    }
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    EXPECT_EQ(StoredBytes(handle, path, "a.txt"), "<missing>");
    ASSERT_TRUE(SFileCloseArchive(handle));
}
} // namespace

namespace
{
TEST(ArchiveModificationTest, NoModificationStartsWithoutABackup)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "nobackup.vnq";
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    ASSERT_TRUE(Store(handle, "kept.txt", "kept"));
    ASSERT_TRUE(SFileCloseArchive(handle));
    const std::string before = TestSupport::ReadFile(path);
    // The backup's name is taken by a folder: the backup cannot be written.
    ASSERT_EQ(::mkdir(Backup(path).c_str(), 0755), 0);
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0x10, &handle));
    EXPECT_FALSE(Store(handle, "new.txt", "never"));
    EXPECT_FALSE(Remove(handle, "kept.txt"));
    EXPECT_TRUE(SFileCloseArchive(handle));
    EXPECT_EQ(TestSupport::ReadFile(path), before); // not even the header's magic changed
    ASSERT_EQ(::rmdir(Backup(path).c_str()), 0);
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    EXPECT_EQ(StoredBytes(handle, path, "kept.txt"), "kept");
    EXPECT_TRUE(SFileCloseArchive(handle));
}

TEST(ArchiveModificationTest, AFailedWriteBackKeepsTheBackupForTheNextOpen)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "failing.vnq";
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    ASSERT_TRUE(Store(handle, "old.txt", "old"));
    ASSERT_TRUE(SFileCloseArchive(handle));
    const std::string before = TestSupport::ReadFile(path);
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0x10, &handle));
    ASSERT_TRUE(Store(handle, "new.txt", "new"));
    {
        // A used hash entry without a known name: the rebuild of the hash table fails.
        ArchiveLock lock(handle);
        lock->names.list.clear();
        lock->names.namesComplete = 0;
        lock->names.acquireCount = 0;
        lock->names.pool = NamePool{};
    }
    EXPECT_FALSE(SFileCloseArchive(handle));
    EXPECT_TRUE(TestSupport::Exists(Backup(path)));
    // The next open restores the archive as it was.
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    EXPECT_EQ(StoredBytes(handle, path, "old.txt"), "old");
    EXPECT_EQ(StoredBytes(handle, path, "new.txt"), "<missing>");
    EXPECT_TRUE(SFileCloseArchive(handle));
    EXPECT_FALSE(TestSupport::Exists(Backup(path)));
    EXPECT_EQ(TestSupport::ReadFile(path), before);
}

TEST(FreeSpaceTest, FreeBlocksAreSplitOrTakenWhole)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "free.vnq";
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    {
        ArchiveLock lock(handle);
        Archive* a = lock.Get();
        a->blocks.push_back(BlockEntry{100, 1000, 0, 0, 0, 0, {}, 0, 0});
        RebuildFreeBlockMap(a);
        const u64 end = a->nextFreePosition;
        EXPECT_EQ(AllocArchiveSpace(a, 600, true, false), 100u);
        EXPECT_EQ(a->blocks[0].filePosition, 700u);
        EXPECT_EQ(a->blocks[0].storedSize, 400u);
        EXPECT_EQ(AllocArchiveSpace(a, 400, true, false), 700u); // the rest, whole
        EXPECT_EQ(a->blocks[0].storedSize, 0u);
        EXPECT_EQ(AllocArchiveSpace(a, 50, true, false), end); // nothing free: the end
        EXPECT_EQ(a->nextFreePosition, end + 50);

        // Chunk digests of 4096 bytes: 5000 stored bytes take 5032. A block of 5042
        // would leave 10 bytes, which no stored block can take: it is passed over for
        // one of 6000, which keeps 968 (952 stored bytes and a digest).
        a->header.SetU16(Header::OFFSET_VERSION, 3);
        a->header.SetU32(Header::OFFSET_RAW_CHUNK, 4096);
        EXPECT_EQ(PhysicalSize(a, 5000), 5032u);
        a->blocks.assign({BlockEntry{20000, 5010, 0, 0, 0, 0, {}, 0, 0}, BlockEntry{60000, 5968, 0, 0, 0, 0, {}, 0, 0}});
        RebuildFreeBlockMap(a);
        EXPECT_EQ(AllocArchiveSpace(a, 5000, true, false), 60000u);
        EXPECT_EQ(a->blocks[1].filePosition, 65032u);
        EXPECT_EQ(a->blocks[1].storedSize, 952u);
        EXPECT_EQ(a->blocks[0].storedSize, 5010u);
        a->closeCallback = nullptr; // nothing of this goes to disk
    }
    EXPECT_TRUE(SFileCloseArchive(handle));
}

TEST(FreeSpaceTest, FreeBlocksOfEarlierSessionsAreReusedButNotThoseOfThisOne)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "reuse.vnq";
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    ASSERT_TRUE(Store(handle, "first", std::string(4000, '1')));
    ASSERT_TRUE(Store(handle, "second", std::string(4000, '2')));
    ASSERT_TRUE(SFileCloseArchive(handle));
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0x10, &handle));
    u64 firstAt = 0;
    {
        ArchiveLock lock(handle);
        firstAt = lock->blocks[static_cast<u32>(FindBlockIndex(lock.Get(), "first"))].filePosition;
    }
    ASSERT_TRUE(Remove(handle, "first"));
    ASSERT_TRUE(Store(handle, "third", std::string(1000, '3')));
    {
        // Freed in this session: the stored tables still describe it, so it stays.
        ArchiveLock lock(handle);
        EXPECT_NE(lock->blocks[static_cast<u32>(FindBlockIndex(lock.Get(), "third"))].filePosition, firstAt);
    }
    ASSERT_TRUE(SFileCloseArchive(handle));
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0x10, &handle));
    ASSERT_TRUE(Store(handle, "fourth", std::string(1000, '4')));
    {
        // A session later the block is free for reuse.
        ArchiveLock lock(handle);
        EXPECT_EQ(lock->blocks[static_cast<u32>(FindBlockIndex(lock.Get(), "fourth"))].filePosition, firstAt);
    }
    ASSERT_TRUE(SFileCloseArchive(handle));
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    EXPECT_EQ(StoredBytes(handle, path, "second"), std::string(4000, '2'));
    EXPECT_EQ(StoredBytes(handle, path, "third"), std::string(1000, '3'));
    EXPECT_EQ(StoredBytes(handle, path, "fourth"), std::string(1000, '4'));
    EXPECT_EQ(StoredBytes(handle, path, "first"), "<missing>");
    EXPECT_TRUE(SFileCloseArchive(handle));
}
} // namespace

namespace
{
TEST(HashTableGrowthTest, AFullTableGrowsTo65536WhenEveryNameIsKnown)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "grow.vnq";
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_TRUE(Store(handle, "f" + std::to_string(i), "x"));
    }
    {
        ArchiveLock lock(handle);
        ASSERT_TRUE(RebuildHashTable(lock.Get(), 4)); // full now
        EXPECT_EQ(lock->hashes.size(), 4u);
    }
    ASSERT_TRUE(Store(handle, "f4", "fifth"));
    {
        ArchiveLock lock(handle);
        EXPECT_EQ(lock->hashes.size(), 65536u);
        ASSERT_TRUE(RebuildHashTable(lock.Get(), 8));
        // An entry whose name is not known: the table cannot be rebuilt.
        lock->names.list.pop_back();
        EXPECT_FALSE(RebuildHashTable(lock.Get(), 16));
        EXPECT_EQ(lock->hashes.size(), 8u); // the old table stays
    }
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NE(StoredBytes(handle, path, "f" + std::to_string(i)), "<missing>") << i;
    }
    {
        ArchiveLock lock(handle);
        lock->closeCallback = nullptr;
    }
    EXPECT_TRUE(SFileCloseArchive(handle));
}
} // namespace

namespace
{
TEST(ArchiveCreateTest, CreateArchiveExTruncatesAndPreallocates)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "ex.vnq";
    TestSupport::WriteFile(path, std::string(10000, 'o'));
    ArchiveCreateRecord record;
    record.fileOpenFlags = 0x4000; // preallocate by writing zero blocks
    record.preallocate.size = 64 * 1024;
    record.params.sectorSize = 4096;
    record.params.minimumArchiveSize = 32 * 1024;
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchiveEx(path.c_str(), &handle, &record));
    EXPECT_EQ(record.preallocate.status, Halvorne::File::kPreallocateHasSize); // the zero blocks were written
    ASSERT_TRUE(Store(handle, "ex.txt", "created with a record"));
    ASSERT_TRUE(SFileCloseArchive(handle));
    // Cut to the larger of its size and the minimum.
    EXPECT_EQ(TestSupport::ReadFile(path).size(), 32u * 1024);
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    EXPECT_EQ(StoredBytes(handle, path, "ex.txt"), "created with a record");
    EXPECT_TRUE(SFileCloseArchive(handle));
    // Without a preallocation flag the file is made by opening it.
    ArchiveCreateRecord opened;
    ASSERT_TRUE(SFileCreateArchiveEx((dir / "opened.vnq").c_str(), &handle, &opened));
    EXPECT_EQ(opened.preallocate.status, 2u);
    EXPECT_TRUE(SFileCloseArchive(handle));
    // An empty path fails at once; a bad sector size fails with the file-facility record.
    EXPECT_FALSE(SFileCreateArchiveEx("", &handle, &record));
    record.params.sectorSize = 3000;
    const int depth = Halvorne::Debug::ChainDepth();
    EXPECT_FALSE(SFileCreateArchiveEx((dir / "bad.vnq").c_str(), &handle, &record));
    EXPECT_EQ(Halvorne::Debug::GetLastError(), 3);
    bool found = false;
    for (const Halvorne::Debug::ErrorRecord* r : Halvorne::Debug::ErrorsSince(depth))
    {
        found = found || (r->facility == Halvorne::Debug::FACILITY_FILE && r->code == 3 &&
                          std::string(r->message) == "SFileCreateArchive - " + (dir / "bad.vnq"));
    }
    EXPECT_TRUE(found);
}
} // namespace
