// Files written into archives through their handles and read back by the reading side
// of the library, over a table of archive layouts; the sector writer's layouts; and the
// refusals (names that exist, names with line breaks, archives not writable).
#include "archive/writing/FileCreate.h"

#include "archive/creation/ArchiveCreate.h"
#include "archive/files/FileLookup.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/handles/ArchiveQueries.h"
#include "archive/open/ArchiveOpen.h"
#include "core/base/ErrorChain.h"
#include "core/hash/HashMD5.h"
#include "tests/archive/creation/CreationTesting.h"
#include "tests/archive/support/ArchiveTesting.h"
#include "tests/support/FileTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

using namespace CreationTest;

namespace
{
constexpr u32 kCompressed = 0x200;

// Compressible data is runs of 97 equal letters from a to g: bytes 0 to 96 are a, 97 to 193 are b,
// and at 679 it starts over. The seed has no effect on it. Otherwise the seed alone decides the
// bytes, so a test can call again with the same arguments to get the expected contents.
std::string Data(std::size_t length, unsigned seed, bool compressible)
{
    std::mt19937 random(seed);
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
    {
        text[i] = compressible ? static_cast<char>('a' + (i / 97) % 7) : static_cast<char>(random());
    }
    return text;
}

// Writes data through a new file of the archive in pieces of piece bytes (0: at once).
bool WriteFile(ArchiveHandle archive, const std::string& name, const std::string& data, u32 flags, u32 piece)
{
    HSFILERecord* file = nullptr;
    // The full size is declared here, however many pieces the data is then written in.
    if (!SFileCreateFile(archive, name.c_str(), static_cast<u32>(data.size()), flags, &file))
    {
        return false;
    }
    bool ok = true;
    const std::size_t step = piece == 0 ? std::max<std::size_t>(data.size(), 1) : piece;
    // Empty data never enters the loop, so an empty file is made by the create and the close
    // alone.
    for (std::size_t at = 0; ok && at < data.size(); at += step)
    {
        // The last piece takes what is left: 30000 bytes in steps of 7000 are four full pieces and
        // one of 2000.
        const std::size_t length = std::min(step, data.size() - at);
        ok = SFileWriteFile(file, data.data() + at, static_cast<u32>(length));
    }
    // Closing comes first in the condition, so the record is released even when a piece failed.
    return SFileCloseFile(file) && ok;
}

std::string Load(ArchiveHandle archive, const std::string& name)
{
    void* buffer = nullptr;
    u32 size = 0;
    if (!SFileLoadFile(archive, name.c_str(), &buffer, &size, 0, 0))
    {
        // A marker text and not an empty string, because an empty file loads as an empty string
        // and has to be told apart from a missing one.
        return "<not loaded>";
    }
    // Built from the size, so zero bytes inside the data are kept, and copied out before the
    // buffer is released.
    std::string text(static_cast<const char*>(buffer), size);
    (void)SFileFreeBuffer(buffer);
    return text;
}

// One row of the layout table. userData is passed to the archive's creation directly, the other
// numbers through its parameters.
struct Layout
{
    const char* what;
    u32 userData;
    u8 extended;
    i32 chunk;
    u32 sector;
};

// One file to write: step is the piece size handed to WriteFile, where 0 means a single write.
struct Piece
{
    std::string name;
    std::string data;
    u32 flags;
    u32 step;
};

std::vector<Piece> Files(u32 sector)
{
    // Lengths are set around the sector size. With 512-byte sectors they are 512, 511 and 3 * 512
    // + 17 = 1553 bytes. The steps of 100, 7000 and 4099 do not divide evenly into sectors, so
    // writes end in the middle of one and the writer has to carry the rest over.
    return {
        {"empty.bin", "", kCompressed, 0},
        {"tiny.txt", "hello, archive", 0, 0},
        {"one-sector.txt", Data(sector, 1, true), kCompressed, 0},
        {"just-under.bin", Data(sector - 1, 2, false), kCompressed, 0},
        {"three-and-a-bit.txt", Data(3 * sector + 17, 3, true), kCompressed, 100},
        {"random.bin", Data(40000, 4, false), kCompressed, 0},
        {"plain.bin", Data(30000, 5, false), 0, 7000},
        {"pieces\\compressible.txt", Data(50000, 6, true), kCompressed, 4096 + 3},
    };
}

TEST(FileWriteTest, WrittenFilesReadBackByteForByteOverLayouts)
{
    const Layout layouts[] = {
        {"version 1, 4 KiB sectors", 0, 0, 0, 4096},
        {"version 1, 512-byte sectors, user data", 700, 0, 0, 512},
        {"version 3", 0, 1, 0, 4096},
        {"version 3 with chunk digests", 0, 1, 8192, 4096},
    };
    for (const Layout& layout : layouts)
    {
        SCOPED_TRACE(layout.what);
        TestSupport::TempDir dir;
        const std::string path = dir / "files.vnq";
        ArchiveCreateParams params;
        params.extendedFormat = layout.extended;
        params.rawChunkSize = layout.chunk;
        params.sectorSize = layout.sector;
        ArchiveHandle handle = 0;
        ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, layout.userData, &handle, &params));
        // Holds what the archive should contain. Each later change to the archive is made here as
        // well, so the loops after a reopen check the files that were left alone too.
        std::map<std::string, std::string> model;
        for (const Piece& piece : Files(layout.sector))
        {
            ASSERT_TRUE(WriteFile(handle, piece.name, piece.data, piece.flags, piece.step)) << piece.name;
            model[piece.name] = piece.data;
        }
        // Visible at once to the reading side of the open archive.
        EXPECT_EQ(Load(handle, "tiny.txt"), "hello, archive");
        ASSERT_TRUE(SFileCloseArchive(handle));

        // The archive is closed and opened again so that the checks read what was stored in the
        // file, not state kept from the writing session.
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
        for (const auto& [name, data] : model)
        {
            EXPECT_EQ(Load(handle, name), data) << name;
            // Every written file carries the MD5 of its data, an empty one too.
            HSFILERecord* file = nullptr;
            ASSERT_EQ(SFileOpenFile(handle, name.c_str(), 0, &file), 1) << name;
            // Starts as zeros, so a digest that was never filled in cannot match by chance from
            // leftover stack bytes.
            u8 stored[16] = {};
            u8 expected[16];
            Halvorne::Hash::MD5(expected, data.data(), static_cast<u32>(data.size()));
            EXPECT_TRUE(SFileGetFileMD5(file, stored)) << name;
            EXPECT_EQ(std::memcmp(stored, expected, 16), 0) << name;
            (void)SFileCloseFile(file);
        }
        ASSERT_TRUE(SFileCloseArchive(handle));

        // Replace, delete and add in a second session.
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0x10, &handle));
        // The model is not changed for this one: the name exists and the flags lack 0x1, so the
        // old contents must survive until the next line replaces them.
        EXPECT_FALSE(WriteFile(handle, "tiny.txt", "no replace flag", 0, 0));
        ASSERT_TRUE(WriteFile(handle, "tiny.txt", "replaced", kCompressed | 0x1, 0));
        model["tiny.txt"] = "replaced";
        EXPECT_EQ(SFileDeleteFile(handle, "random.bin", 0), 1);
        model.erase("random.bin");
        ASSERT_TRUE(WriteFile(handle, "late/added.txt", Data(9000, 7, true), kCompressed, 0));
        // Created with a forward slash but looked up with a backslash, so both spellings have to
        // lead to the same entry.
        model["late\\added.txt"] = Data(9000, 7, true);
        ASSERT_TRUE(SFileCloseArchive(handle));

        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
        for (const auto& [name, data] : model)
        {
            EXPECT_EQ(Load(handle, name), data) << name;
        }
        // The loop above only visits names still in the model, so the deleted file needs its own
        // check.
        EXPECT_EQ(Load(handle, "random.bin"), "<not loaded>");
        ASSERT_TRUE(SFileCloseArchive(handle));
    }
}

TEST(FileWriteTest, SectorLayoutsOfWrittenFiles)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "sectors.vnq";
    ArchiveCreateParams params;
    params.sectorSize = 512;
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, &params));
    // A file of one sector or less is a single unit, compressed or not.
    ASSERT_TRUE(WriteFile(handle, "single", Data(500, 1, true), kCompressed, 0));
    // Declared 10000 bytes, closed after 4096: a file of 4096 bytes in 8 sectors.
    HSFILERecord* file = nullptr;
    ASSERT_TRUE(SFileCreateFile(handle, "short", 10000, kCompressed, &file));
    const std::string head = Data(4096, 2, true);
    ASSERT_TRUE(SFileWriteFile(file, head.data(), 1000));
    // The first write of 1000 bytes fills one sector of 512 and 488 bytes of the next. This one
    // has to go on inside that sector, and brings the total to 4096.
    ASSERT_TRUE(SFileWriteFile(file, head.data() + 1000, 3096));
    ASSERT_TRUE(SFileCloseFile(file));
    // Declared 10000, closed after 700: sectors stored stay a sectored file.
    ASSERT_TRUE(SFileCreateFile(handle, "shorter", 10000, kCompressed, &file));
    // 700 bytes are one full sector and 188 bytes of a second, so the close has to store a part
    // sector far short of the declared size.
    ASSERT_TRUE(SFileWriteFile(file, head.data(), 700));
    ASSERT_TRUE(SFileCloseFile(file));
    // Stored sectors (random bytes do not shrink) get checksums; zlib sectors do not.
    ASSERT_TRUE(WriteFile(handle, "stored", Data(2000, 3, false), kCompressed, 0));
    {
        // The lock gives access to the archive behind the handle, which the lookups need. The
        // braces end it before the handle is used for loading again.
        ArchiveLock lock(handle);
        const BlockEntry single = GetArchiveFileEntry(lock.Get(), static_cast<u32>(FindBlockIndex(lock.Get(), "single")));
        // This flag marks a file kept as a single unit. The 500 bytes fit into one sector, so it
        // must be set here, while the file of eight sectors must not have it.
        EXPECT_NE(single.flags & 0x01000000u, 0u);
        const BlockEntry shortened = GetArchiveFileEntry(lock.Get(), static_cast<u32>(FindBlockIndex(lock.Get(), "short")));
        // The entry records the 4096 bytes that were written, not the 10000 that were declared.
        EXPECT_EQ(shortened.fileSize, 4096u);
        EXPECT_EQ(shortened.flags & 0x01000000u, 0u);
    }
    EXPECT_EQ(Load(handle, "short"), head);
    EXPECT_EQ(Load(handle, "shorter"), head.substr(0, 700));
    ASSERT_TRUE(SFileCloseArchive(handle));
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    EXPECT_EQ(Load(handle, "single"), Data(500, 1, true));
    EXPECT_EQ(Load(handle, "short"), head);
    EXPECT_EQ(Load(handle, "shorter"), head.substr(0, 700));
    EXPECT_EQ(Load(handle, "stored"), Data(2000, 3, false));
    {
        ArchiveLock lock(handle);
        const BlockEntry shortened = GetArchiveFileEntry(lock.Get(), static_cast<u32>(FindBlockIndex(lock.Get(), "short")));
        // 8 sectors: a table of 10 words at the start of the stored bytes.
        u8 table[4];
        ASSERT_TRUE(StreamReadAt(lock->Stream(), table, shortened.filePosition, 4, nullptr));
        // The first word says where the first sector starts, counted from the start of the stored
        // bytes. That is right behind the table, and ten words of 4 bytes make 40.
        EXPECT_EQ(ReadU32(table), 40u);
    }
    ASSERT_TRUE(SFileCloseArchive(handle));
}

TEST(FileWriteTest, OutOfOrderAndOversizedWritesAreRefused)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "order.vnq";
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    // Both writers, the plain and the compressing one, have to refuse the same misuse. The files
    // are named f0 and f512, and f0 is used again further down.
    for (u32 flags : {0u, kCompressed})
    {
        SCOPED_TRACE(flags);
        HSFILERecord* file = nullptr;
        const std::string name = "f" + std::to_string(flags);
        ASSERT_TRUE(SFileCreateFile(handle, name.c_str(), 100, flags, &file));
        // A refused write must not spoil the file: the 60 bytes that follow are still taken as its
        // beginning.
        EXPECT_FALSE(SFileWriteFile(file, std::string(101, 'x').data(), 101)); // beyond the declared size
        ASSERT_TRUE(SFileWriteFile(file, std::string(60, 'y').data(), 60));
        file->stream->position = 10; // not where the writer stands
        EXPECT_FALSE(SFileWriteFile(file, "zz", 2));
        // Putting the position back to where the 60 written bytes end lets the file go on. The
        // next 40 bytes then fill the declared 100 exactly.
        file->stream->position = 60;
        ASSERT_TRUE(SFileWriteFile(file, std::string(40, 'w').data(), 40));
        EXPECT_TRUE(SFileCloseFile(file));
        EXPECT_EQ(Load(handle, name), std::string(60, 'y') + std::string(40, 'w'));
    }
    // Names with line breaks, and names that exist, fail without a record.
    const int depth = Halvorne::Debug::ChainDepth();
    HSFILERecord* file = nullptr;
    EXPECT_FALSE(SFileCreateFile(handle, "bad\nname", 1, 0, &file));
    // The first pass of the loop made f0, and flags of 0 do not allow replacing it.
    EXPECT_FALSE(SFileCreateFile(handle, "f0", 1, 0, &file));
    EXPECT_EQ(file, nullptr);
    EXPECT_TRUE(ArchiveTest::ArchiveCodesSince(depth).empty());
    ASSERT_TRUE(SFileCloseArchive(handle));
    // An archive opened without the writable flag takes no files.
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    EXPECT_FALSE(SFileCreateFile(handle, "new", 1, 0, &file));
    EXPECT_EQ(SFileDeleteFile(handle, "f0", 0), 0);
    // Loading it again shows that the refused deletion left the file in place.
    EXPECT_EQ(Load(handle, "f0"), std::string(60, 'y') + std::string(40, 'w'));
    ASSERT_TRUE(SFileCloseArchive(handle));
}

TEST(FileWriteTest, DeletionMarkersAndDeletingTheLastFile)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "marks.vnq";
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    ASSERT_TRUE(WriteFile(handle, "keep", "kept bytes", 0, 0));
    u64 before = 0;
    {
        ArchiveLock lock(handle);
        // Noted after the first file, so it is the position the next file's data will start from.
        before = lock->nextFreePosition;
    }
    ASSERT_TRUE(WriteFile(handle, "last", std::string(3000, 'l'), 0, 0));
    EXPECT_EQ(SFileDeleteFile(handle, "last", 0), 1);
    {
        ArchiveLock lock(handle);
        EXPECT_EQ(lock->nextFreePosition, before); // the last file's space is given back
    }
    // Handle 0 names no archive, so nothing is deleted, although a file called keep exists in the
    // open one.
    EXPECT_EQ(SFileDeleteFile(0, "keep", 0), 0);
    EXPECT_EQ(SFileGetLastError(), 87u);
    ASSERT_TRUE(SFileCreateDeletionMarker(handle, "gone"));
    ASSERT_TRUE(SFileCloseArchive(handle));
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    EXPECT_EQ(Load(handle, "keep"), "kept bytes");
    EXPECT_EQ(Load(handle, "last"), "<not loaded>");
    EXPECT_EQ(Load(handle, "gone"), "<not loaded>");
    {
        ArchiveLock lock(handle);
        const long marker = FindBlockIndex(lock.Get(), "gone");
        // The name must be found in the table even though loading it fails. A marker is an entry
        // of its own, and a missing name would give a negative index.
        ASSERT_GE(marker, 0);
        // The value joins two flags, 0x80000000 and 0x02000000. Comparing with the whole mask
        // demands both, where a test for nonzero would accept either one.
        EXPECT_EQ(GetArchiveFileEntry(lock.Get(), static_cast<u32>(marker)).flags & 0x82000000u, 0x82000000u);
    }
    ASSERT_TRUE(SFileCloseArchive(handle));
}

TEST(FileWriteTest, BothEntriesOfTheFileTimeSetterStampTheArchiveEntry)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "times.vnq";
    using Setter = bool (*)(HSFILERecord*, u64);
    struct Case
    {
        const char* name;
        Setter set;
        u64 time;
    };
    // Each setter gets its own time, so a stamp that ended up on the other file would be noticed.
    const Case cases[] = {{"plain", SFileSetFileTime, 0x01D8000000000011ull},
                          {"ex", SFileSetFileTimeEx, 0x01D8000000000022ull}};
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    for (const Case& c : cases)
    {
        HSFILERecord* file = nullptr;
        ASSERT_TRUE(SFileCreateFile(handle, c.name, 4, 0, &file));
        ASSERT_TRUE(SFileWriteFile(file, "data", 4));
        // The time is set while the written file is still open, and is read back only after the
        // archive was reopened, so it must have been saved with the archive.
        EXPECT_TRUE(c.set(file, c.time)) << c.name;
        ASSERT_TRUE(SFileCloseFile(file));
        // Without an owning archive (a disk file), or without a handle, nothing is set.
        const std::string loose = dir / c.name;
        // The same record variable now stands for a plain file beside the archive, made with
        // archive 0.
        ASSERT_TRUE(SFileCreateFile(0, loose.c_str(), 1, CREATE_ON_DISK, &file));
        EXPECT_FALSE(c.set(file, c.time)) << c.name;
        ASSERT_TRUE(SFileCloseFile(file));
        EXPECT_FALSE(c.set(nullptr, c.time)) << c.name;
    }
    ASSERT_TRUE(SFileCloseArchive(handle));
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    for (const Case& c : cases)
    {
        HSFILERecord* file = nullptr;
        ASSERT_EQ(SFileOpenFile(handle, c.name, 0, &file), OPEN_ARCHIVE_FILE);
        EXPECT_EQ(SFileGetFileTime(file), c.time) << c.name;
        EXPECT_TRUE(SFileCloseFile(file));
    }
    ASSERT_TRUE(SFileCloseArchive(handle));
}

TEST(FileWriteTest, ADeletionMarkerThroughAViewMarksTheEntryInItsParent)
{
    TestSupport::TempDir dir;
    const std::string lowPath = dir / "low.vnq";
    const std::string path = dir / "cache.vnq";
    ArchiveHandle low = 0;
    ASSERT_TRUE(SFileCreateArchive(lowPath.c_str(), 1, 0, &low, nullptr));
    ASSERT_TRUE(WriteFile(low, "sub\\gone", "old bytes", 0, 0));
    ArchiveHandle handle = 0;
    // Created with 2 where the lower archive has 1, so this one comes first when a name is
    // searched across the open archives.
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 2, 0, &handle, nullptr));
    ArchiveHandle view = 0;
    // Names given to the view are relative to sub, so gone in the view is sub\\gone in the parent.
    ASSERT_TRUE(SFileOpenArchiveView(handle, "sub", 2, &view));
    // Checked before the marker exists: the search does reach the lower archive, so the later
    // failure to load must come from the marker.
    EXPECT_EQ(Load(0, "sub\\gone"), "old bytes");
    ASSERT_TRUE(SFileCreateDeletionMarker(view, "gone"));
    {
        ArchiveLock lock(handle);
        const long marker = FindBlockIndex(lock.Get(), "sub\\gone");
        ASSERT_GE(marker, 0);
        EXPECT_EQ(GetArchiveFileEntry(lock.Get(), static_cast<u32>(marker)).flags & 0x82000000u, 0x82000000u);
    }
    // The marker hides the lower archive's copy, through the view and by its full name.
    EXPECT_TRUE(SFileIsFileDeleted(view, "gone", 0));
    EXPECT_TRUE(SFileIsFileDeleted(0, "sub\\gone", 0));
    EXPECT_EQ(Load(0, "sub\\gone"), "<not loaded>");
    // The view is closed before the archive it looks into.
    ASSERT_TRUE(SFileCloseArchive(view));
    ASSERT_TRUE(SFileCloseArchive(handle));
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 2, 0, &handle));
    // The marker now comes from the reopened file, so it was saved and does not only live in the
    // session that made it.
    EXPECT_TRUE(SFileIsFileDeleted(0, "sub\\gone", 0));
    // Asked for directly, the lower archive still has its file. The marker affects the search
    // across archives, not the data below.
    EXPECT_EQ(Load(low, "sub\\gone"), "old bytes");
    ASSERT_TRUE(SFileCloseArchive(handle));
    ASSERT_TRUE(SFileCloseArchive(low));
}
} // namespace

#include "archive/writing/FileCopy.h"

namespace
{
TEST(FileCopyTest, FastBetweenLikeArchivesSlowOtherwise)
{
    TestSupport::TempDir dir;
    ArchiveHandle source = 0;
    ArchiveHandle same = 0;
    ArchiveHandle other = 0;
    ArchiveCreateParams small;
    // The other two archives take the default sector size, so this is what makes the third one
    // unlike them.
    small.sectorSize = 512;
    ASSERT_TRUE(SFileCreateArchive((dir / "source.vnq").c_str(), 0, 0, &source, nullptr));
    ASSERT_TRUE(SFileCreateArchive((dir / "same.vnq").c_str(), 0, 0, &same, nullptr));
    ASSERT_TRUE(SFileCreateArchive((dir / "other.vnq").c_str(), 0, 0, &other, &small));
    const std::string packed = Data(30000, 9, true);
    const std::string plain = Data(9000, 10, false);
    ASSERT_TRUE(WriteFile(source, "packed.txt", packed, kCompressed, 0));
    ASSERT_TRUE(WriteFile(source, "plain.bin", plain, 0, 0));
    for (const char* name : {"packed.txt", "plain.bin"})
    {
        SCOPED_TRACE(name);
        HSFILERecord* file = nullptr;
        ASSERT_NE(SFileOpenFile(source, name, 0, &file), 0);
        EXPECT_TRUE(CanCopyFileFast(file, same, 0, 0));
        EXPECT_FALSE(CanCopyFileFast(file, other, 0, 0)); // other sector size
        EXPECT_FALSE(CanCopyFileFast(file, same, 0, 5)); // a start offset
        // The fast copy goes to the like archive and the general one to the other. Both files take
        // both routes, so stored and compressed sources are each covered.
        EXPECT_TRUE(SFileCopyFileFast(file, same, name, 0, 0));
        EXPECT_TRUE(SFileCopyFile(file, other, name, kCompressed, 0));
        EXPECT_TRUE(SFileCloseFile(file));
    }
    for (ArchiveHandle target : {same, other})
    {
        EXPECT_EQ(Load(target, "packed.txt"), packed);
        EXPECT_EQ(Load(target, "plain.bin"), plain);
    }
    {
        // The fast copy kept the stored form: the copy is compressed as the source was.
        ArchiveLock lock(same);
        const BlockEntry copied = GetArchiveFileEntry(lock.Get(), static_cast<u32>(FindBlockIndex(lock.Get(), "packed.txt")));
        // A stored size below the file size shows that the packed bytes were carried over. Loading
        // alone would succeed for an uncompressed copy too.
        EXPECT_LT(copied.storedSize, packed.size());
        EXPECT_EQ(copied.fileSize, packed.size());
    }
    for (ArchiveHandle handle : {source, same, other})
    {
        EXPECT_TRUE(SFileCloseArchive(handle));
    }
    // The copies were read once in the session that made them. Reading them again here shows that
    // the closed archives hold them too.
    for (const char* archive : {"same.vnq", "other.vnq"})
    {
        ArchiveHandle again = 0;
        ASSERT_TRUE(SFileOpenArchive((dir / archive).c_str(), 0, 0, &again));
        EXPECT_EQ(Load(again, "packed.txt"), packed) << archive;
        EXPECT_EQ(Load(again, "plain.bin"), plain) << archive;
        EXPECT_TRUE(SFileCloseArchive(again));
    }
}
} // namespace

namespace
{
TEST(FileWriteTest, RewritingInPlaceStaysInsideTheOldPlace)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "inplace.vnq";
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    ASSERT_TRUE(WriteFile(handle, "whole.bin", Data(1000, 1, false), 0, 0));
    ASSERT_TRUE(WriteFile(handle, "sectors.txt", Data(3 * 4096 + 5, 2, false), kCompressed, 0));
    ASSERT_TRUE(WriteFile(handle, "packed.txt", Data(3 * 4096 + 5, 5, true), kCompressed, 0));
    // Closing here ends the creating session, so the rewrites below start from an archive that has
    // not been changed since it was opened.
    ASSERT_TRUE(SFileCloseArchive(handle));
    // The in-place opens alone begin the modification: nothing else changes the archive.
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0x10, &handle));
    struct Row
    {
        const char* name;
        std::string data;
        bool fits;
    };
    // The new data has to fit the stored bytes of the old. 600 plain bytes fit into 1000, and text
    // that packs well fits where random data lay. Random data of the same length does not fit
    // where packed text lay.
    const Row rows[] = {
        {"whole.bin", Data(600, 3, false), true},
        {"sectors.txt", Data(3 * 4096 + 5, 4, true), true}, // packs far smaller than before
        {"packed.txt", Data(3 * 4096 + 5, 6, false), false}, // would not fit: nothing is written
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        HSFILERecord* file = nullptr;
        // Here 0x200 is an open flag that asks for rewriting in place. It only shares its value
        // with the create flag kCompressed.
        ASSERT_NE(SFileOpenFileEx(handle, row.name, nullptr, 0x200, &file, kAnyStoredSize), 0);
        EXPECT_EQ(SFileWriteFile(file, row.data.data(), static_cast<u32>(row.data.size())), row.fits);
        // Holds after a refused write as well: the row that does not fit gets no second try
        // through the same handle.
        EXPECT_FALSE(SFileWriteFile(file, "x", 1)); // one write at offset 0 only
        EXPECT_TRUE(SFileCloseFile(file));
    }
    ASSERT_TRUE(SFileCloseArchive(handle));
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of binary bytes. The
    // file must now load as 600 bytes, with nothing left of the former 1000.
    EXPECT_TRUE(Load(handle, "whole.bin") == rows[0].data);
    EXPECT_TRUE(Load(handle, "sectors.txt") == rows[1].data);
    EXPECT_TRUE(Load(handle, "packed.txt") == Data(3 * 4096 + 5, 5, true)); // the old contents
    ASSERT_TRUE(SFileCloseArchive(handle));
}

TEST(FileWriteTest, AnEmptyCompressionListPacksSectorsWithZlib)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "emptylist.vnq";
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    // Sets a list with no entries, so the writer is given no compression choice for the sectors
    // that follow.
    SFileSetCompressionList(handle, 0, nullptr);
    const std::string data = Data(3 * 4096 + 5, 8, true);
    ASSERT_TRUE(WriteFile(handle, "packed.txt", data, kCompressed, 0));
    {
        ArchiveLock lock(handle);
        const BlockEntry entry =
            GetArchiveFileEntry(lock.Get(), static_cast<u32>(FindBlockIndex(lock.Get(), "packed.txt")));
        // The data is 12293 bytes, so the limit is 3073. Its long runs of equal letters pack far
        // below that, while data stored as it came would be well above.
        EXPECT_LT(entry.storedSize, data.size() / 4); // packed, not stored as it came
    }
    EXPECT_TRUE(Load(handle, "packed.txt") == data);
    ASSERT_TRUE(SFileCloseArchive(handle));
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    EXPECT_TRUE(Load(handle, "packed.txt") == data);
    ASSERT_TRUE(SFileCloseArchive(handle));
}

TEST(FileWriteTest, AnInPlaceOpenOfAReadOnlyArchiveIsRefused)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "readonly.vnq";
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    const std::string data = Data(1000, 7, false);
    ASSERT_TRUE(WriteFile(handle, "whole.bin", data, 0, 0));
    ASSERT_TRUE(SFileCloseArchive(handle));
    // Kept to compare with the file after the last close, which catches any write that the refused
    // open might cause.
    const std::string before = TestSupport::ReadFile(path);
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    // Starts as a value that is not null, so finding null afterwards proves that the failed open
    // cleared it.
    HSFILERecord* file = reinterpret_cast<HSFILERecord*>(1);
    EXPECT_EQ(SFileOpenFileEx(handle, "whole.bin", nullptr, 0x200, &file, kAnyStoredSize), OPEN_FAILED);
    EXPECT_EQ(file, nullptr);
    {
        ArchiveLock lock(handle);
        // The refused open must not have left anything behind to run when the archive closes.
        EXPECT_EQ(lock->closeCallback, nullptr);
    }
    EXPECT_EQ(Load(handle, "whole.bin"), data);
    ASSERT_TRUE(SFileCloseArchive(handle));
    EXPECT_TRUE(TestSupport::ReadFile(path) == before);
}
} // namespace

#include "archive/vorna/VornaLayer.h"
#include "archive/writing/WritingHandlers.h"

namespace
{
TEST(FileWriteTest, AFailedCreateLeavesNoEntryNoSlotAndNoReservation)
{
    TestSupport::TempDir dir;
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive((dir / "ghost.vnq").c_str(), 0, 0, &handle, nullptr));
    ASSERT_TRUE(WriteFile(handle, "real", "real bytes", 0, 0));
    std::size_t blocks = 0;
    u64 reserved = 0;
    {
        ArchiveLock lock(handle);
        // The block count and the reserved bytes are noted before the failure, so the check
        // afterwards can demand exactly the same values, whatever the archive started with.
        blocks = lock->blocks.size();
        reserved = lock->reservedBytes;
    }
    // Without writers the new file's stream cannot open.
    SetWritingHandlerFactory(nullptr);
    HSFILERecord* file = nullptr;
    const int depth = Halvorne::Debug::ChainDepth();
    // EXPECT and not ASSERT, because the factory has to be put back on the next line whatever
    // happens. An early return would leave the tests after this one without writers.
    EXPECT_FALSE(SFileCreateFile(handle, "ghost", 5000, 0, &file));
    SetWritingHandlerFactory(CreateWritingHandler);
    EXPECT_EQ(SFileGetLastError(), 1006u);
    EXPECT_TRUE(ArchiveTest::PushedText(depth, "SFileCreateFile - SFILE_ERROR_FILE_INVALID"));
    {
        ArchiveLock lock(handle);
        // A create can leave traces in three places: the block table, the reserved bytes and the
        // hash table. Each is checked, since one could be undone without the others.
        EXPECT_EQ(lock->blocks.size(), blocks);
        EXPECT_EQ(lock->reservedBytes, reserved);
        // A negative index means that the name is not in the table.
        EXPECT_LT(FindHashEntry(lock.Get(), "ghost", true), 0);
    }
    // The name is free for a creation that works.
    ASSERT_TRUE(WriteFile(handle, "ghost", "now real", 0, 0));
    EXPECT_EQ(Load(handle, "ghost"), "now real");
    EXPECT_EQ(Load(handle, "real"), "real bytes");
    EXPECT_TRUE(SFileCloseArchive(handle));
}
} // namespace
