// The detached compressor: what it stores is what the archive's reader reads (its
// stored bytes and entry, placed in an archive, load back as the data written), over a
// table of flags; it follows the archive's checksum flags and compression list; it
// leaves the archive's file, tables and free space alone; it outlives its archive; and
// the refusals (invalid handles, archives not writable, patch files).
#include "archive/writing/FileCreate.h"

#include "archive/creation/ArchiveCreate.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/globals/ArchiveErrors.h"
#include "archive/handles/ArchiveQueries.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/index/TableLoad.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/stream/IOLayer.h"
#include "core/base/ErrorChain.h"
#include "core/hash/HashChecksum.h"
#include "core/hash/HashMD5.h"
#include "tests/archive/support/ArchiveTesting.h"
#include "tests/support/FileTesting.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace
{
using namespace System_Vorna;
using Halvorne::u32;
using Halvorne::u64;
using Halvorne::u8;

constexpr u32 kSector = 4096;
constexpr u32 kCompressed = 0x200;
constexpr u32 kSingleUnit = 0x01000000u;

// The same length, seed and kind give the same bytes in each run. Compressible data is runs of 61
// equal letters from a to e, so index 60 is still 'a' and 61 is 'b'; otherwise each byte is the
// low part of one random number.
std::string Data(std::size_t length, unsigned seed, bool compressible)
{
    std::mt19937 random(seed);
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
    {
        text[i] = compressible ? static_cast<char>('a' + (i / 61) % 5) : static_cast<char>(random());
    }
    return text;
}

// Opened as binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The last piece is cut to what is left: 12305 bytes in pieces of 100 are 123 full writes and one
// of 5. Empty data makes no call and succeeds. The piece must not be 0, or the loop would not
// advance.
bool WriteInPieces(HSFILERecord* file, const std::string& data, std::size_t piece)
{
    for (std::size_t at = 0; at < data.size(); at += piece)
    {
        if (!SFileWriteFile(file, data.data() + at, static_cast<u32>(std::min(piece, data.size() - at))))
        {
            return false;
        }
    }
    return true;
}

// Asks for exactly the stored size from offset 0 and treats a shorter read as a failure. The
// marker text stands for no result, so a comparison with the expected bytes fails visibly.
std::string Output(HSFILERecord* compressor)
{
    const u64 stored = SFileGetFileCompressedSize(compressor);
    std::string bytes(stored, '\0');
    u32 read = 0;
    if (!SFileReadCompressorOutput(compressor, 0, bytes.data(), static_cast<u32>(bytes.size()), &read) ||
        read != stored)
    {
        return "<no output>";
    }
    return bytes;
}

// The archive is created, closed and opened again, so that the test's own open flags decide
// whether it is writable and the file on disk is complete before a test reads it.
struct Fixture
{
    explicit Fixture(u32 openFlags = 0) : path(dir / "compress.vnq")
    {
        ArchiveCreateParams params;
        params.sectorSize = kSector;
        ArchiveHandle created = 0;
        EXPECT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &created, &params));
        EXPECT_TRUE(SFileCloseArchive(created));
        EXPECT_TRUE(SFileOpenArchive(path.c_str(), 0, openFlags, &archive));
    }
    // A test that closes the archive itself sets the handle to 0, which keeps this from closing it
    // a second time.
    ~Fixture()
    {
        if (archive != 0)
        {
            (void)SFileCloseArchive(archive);
        }
    }
    TestSupport::TempDir dir;
    std::string path;
    ArchiveHandle archive = 0;
};

constexpr u32 kWritable = 0x10;

// Places a compressor's stored bytes and entry in a new archive the way a raw copy
// does, and loads the file back through the archive's reader.
std::string LoadThroughArchive(const TestSupport::TempDir& dir, HSFILERecord* compressor)
{
    // Taken before the target archive is made, so a compressor without readable output ends at the
    // check below.
    const std::string stored = Output(compressor);
    const std::string path = dir / "placed.vnq";
    ArchiveCreateParams params;
    params.sectorSize = kSector;
    ArchiveHandle target = 0;
    if (stored == "<no output>" || !SFileCreateArchive(path.c_str(), 0, 0, &target, &params))
    {
        return "<not placed>";
    }
    HSFILERecord* file = nullptr;
    // The stored bytes go in as a plain file with flags 0, so they land unchanged and are not
    // compressed again. Their count is the declared size, which lets this one write finish the
    // file.
    bool ok = SFileCreateFile(target, "placed", static_cast<u32>(stored.size()), 0, &file) &&
              SFileWriteFile(file, stored.data(), static_cast<u32>(stored.size()));
    (void)SFileCloseFile(file);
    {
        // The block limits the lock to the entry's change; it is released before the file is
        // loaded.
        ArchiveLock lock(target);
        const long index = ok && lock ? FindBlockIndex(lock.Get(), "placed") : -1;
        ok = index >= 0;
        if (ok)
        {
            // Starts from the target's own entry to keep its file position. Sizes, flags and
            // checksums come from the compressor, so the reader decodes the bytes as the
            // compressor made them.
            BlockEntry entry = GetArchiveFileEntry(lock.Get(), static_cast<u32>(index));
            const BlockEntry& made = compressor->stream->entry;
            entry.storedSize = made.storedSize;
            entry.fileSize = made.fileSize;
            entry.flags = made.flags;
            entry.crc32 = made.crc32;
            std::memcpy(entry.md5, made.md5, 16);
            ok = SetArchiveFileEntry(lock.Get(), static_cast<u32>(index), entry);
        }
    }
    std::string loaded = "<not loaded>";
    void* buffer = nullptr;
    u32 size = 0;
    // The reader now undoes the compression by the copied flags, so the text equals the original
    // data if bytes and entry agree.
    if (ok && SFileLoadFile(target, "placed", &buffer, &size, 0, 0))
    {
        loaded.assign(static_cast<const char*>(buffer), size);
        (void)SFileFreeBuffer(buffer);
    }
    (void)SFileCloseArchive(target);
    return loaded;
}

// One row of the table: what to open and write, and what the finished entry and the layer stack
// must then show.
struct FlagCase
{
    const char* what;
    u32 flags;
    std::string data;
    // Bytes per write call. Sizes such as 100 or 999 do not fall on sector borders, so the
    // compressor has to gather sectors across calls.
    std::size_t piece;
    u32 expectedFlags; // the finished entry's, without the exists bit
    // True when the output must equal the input byte for byte; the other rows must differ from it.
    bool storedAsWritten;
    // Whether the lock layer must be in the stack. Its row asks with 0x20, which the finished
    // entry's flags do not show.
    bool locked;
};

TEST(VornaCompressorTest, WhatItStoresLoadsBackThroughTheArchiveOverFlags)
{
    // Each row declares exactly the length of its data. A single sector of 4096 becomes a single
    // unit by itself, while 4106 bytes become one because the flag asks for it.
    const FlagCase cases[] = {
        {"whole, uncompressed", 0, Data(10000, 1, false), 3000, 0, true, false},
        {"create bits are dropped", 0x7, Data(5000, 2, true), 5000, 0, true, false},
        {"sectors", kCompressed, Data(3 * kSector + 17, 3, true), 100, kCompressed, false, false},
        {"one sector becomes a single unit", kCompressed, Data(kSector, 4, true), kSector, kCompressed | kSingleUnit,
         false, false},
        {"single unit asked for", kCompressed | kSingleUnit, Data(kSector + 10, 5, true), 999,
         kCompressed | kSingleUnit, false, false},
        {"incompressible sectors", kCompressed, Data(2 * kSector + 1, 6, false), kSector, kCompressed, false, false},
        {"lock layer", kCompressed | 0x20, Data(2 * kSector, 7, true), 1000, kCompressed, false, true},
        // Raw: the bytes written are the stored bytes, whatever the flags say.
        {"raw", 0x400, Data(7000, 8, false), 7000, 0, true, false},
    };
    for (const FlagCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fixture f(kWritable);
        // Turned off so that the layer check below can require that no checksum layer is present.
        ASSERT_TRUE(SFileSetChecksumFlags(f.archive, 0));
        HSFILERecord* compressor = nullptr;
        ASSERT_TRUE(SFileOpenVornaCompressor(f.archive, static_cast<u32>(c.data.size()), c.flags, &compressor));
        ASSERT_NE(compressor, nullptr);
        // The top level's id carries the bits of the layers under it, so one value answers for the
        // whole stack.
        const u32 layers = compressor->stream->stack->id;
        EXPECT_EQ((layers & IO_LAYER_LOCK) != 0, c.locked);
        EXPECT_EQ(layers & IO_LAYER_CHECKSUM, 0u);
        EXPECT_EQ(layers & IO_LAYER_DELTA, 0u);
        ASSERT_TRUE(WriteInPieces(compressor, c.data, c.piece));
        // Read without a flush or close: the write that reaches the declared size has already
        // finished the entry.
        EXPECT_EQ(SFileGetFileFlags(compressor), c.expectedFlags | kFileExists);
        // This is the size of the data as written, while the compressed size read in Output counts
        // the stored bytes.
        EXPECT_EQ(SFileGetFileSize(compressor), c.data.size());
        EXPECT_EQ(SFileGetFileOffset(compressor), 0u);
        if (c.storedAsWritten)
        {
            EXPECT_EQ(Output(compressor), c.data);
        }
        else
        {
            EXPECT_NE(Output(compressor), c.data);
        }
        EXPECT_EQ(LoadThroughArchive(f.dir, compressor), c.data);
        EXPECT_TRUE(SFileCloseFile(compressor));
    }
}

// The compressor cannot tell that a file is complete before its declared size is reached, so a
// shorter one needs a flush to finish it.
TEST(VornaCompressorTest, AShorterFileIsFinishedByAFlush)
{
    Fixture f(kWritable);
    const std::string data = Data(2 * kSector + 300, 9, true);
    HSFILERecord* compressor = nullptr;
    // 40960 bytes are declared and 8492 written, as five pieces of 1500 and one of 992.
    ASSERT_TRUE(SFileOpenVornaCompressor(f.archive, 10 * kSector, kCompressed, &compressor));
    ASSERT_TRUE(WriteInPieces(compressor, data, 1500));
    // Starts at 7 so that the 0 below must have been set by the call. The read itself succeeds
    // although there is nothing to deliver.
    u32 read = 7;
    char byte = 0;
    EXPECT_TRUE(SFileReadCompressorOutput(compressor, 0, &byte, 1, &read));
    EXPECT_EQ(read, 0u); // nothing finished yet
    EXPECT_TRUE(SFileFlushFile(compressor));
    // After the flush the size is what was written, not what was declared.
    EXPECT_EQ(SFileGetFileSize(compressor), data.size());
    EXPECT_EQ(LoadThroughArchive(f.dir, compressor), data);
    const u64 stored = SFileGetFileCompressedSize(compressor);
    // An offset exactly at the end succeeds and reads 0 bytes; one past the end is refused.
    EXPECT_TRUE(SFileReadCompressorOutput(compressor, stored, &byte, 1, &read));
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(SFileReadCompressorOutput(compressor, stored + 1, &byte, 1, &read));
    EXPECT_TRUE(SFileCloseFile(compressor));
}

// The flags are set on the archive before the compressor opens, and decide both whether the layer
// is there and which checksums the entry gets.
TEST(VornaCompressorTest, TheArchivesChecksumFlagsDecideTheChecksumLayer)
{
    const std::string data = Data(3 * kSector, 10, true);
    u8 md5[16];
    // Both expected values are computed over the data before compression, so the layer has to see
    // the bytes as written.
    Halvorne::Hash::MD5(md5, data.data(), static_cast<u32>(data.size()));
    const u32 crc = Halvorne::Hash::CRC32(data.data(), static_cast<u32>(data.size()), 0);
    struct Case
    {
        u32 checksumFlags;
        bool layer;
        bool hasCrc;
        bool hasMd5;
    };
    // Bit 1 gives a CRC, bit 4 an MD5 and 5 both. The value 2 gives neither and adds no layer,
    // just like 0.
    for (const Case& c : {Case{0, false, false, false}, Case{1, true, true, false}, Case{4, true, false, true},
                          Case{5, true, true, true}, Case{2, false, false, false}})
    {
        SCOPED_TRACE(c.checksumFlags);
        Fixture f(kWritable);
        ASSERT_TRUE(SFileSetChecksumFlags(f.archive, c.checksumFlags));
        HSFILERecord* compressor = nullptr;
        ASSERT_TRUE(SFileOpenVornaCompressor(f.archive, static_cast<u32>(data.size()), kCompressed, &compressor));
        EXPECT_EQ((compressor->stream->stack->id & IO_LAYER_CHECKSUM) != 0, c.layer);
        ASSERT_TRUE(WriteInPieces(compressor, data, 5000));
        // Without a CRC the query returns 0, whereas a missing MD5 is told by the return value of
        // SFileGetFileMD5.
        EXPECT_EQ(SFileGetFileCRC(compressor), c.hasCrc ? crc : 0u);
        u8 got[16] = {};
        EXPECT_EQ(SFileGetFileMD5(compressor, got), c.hasMd5);
        if (c.hasMd5)
        {
            EXPECT_EQ(std::memcmp(got, md5, 16), 0);
        }
        EXPECT_TRUE(SFileCloseFile(compressor));
    }
}

TEST(VornaCompressorTest, ItFollowsTheArchivesCompressionList)
{
    Fixture f(kWritable);
    const u16 bzip2 = 0x10;
    SFileSetCompressionList(f.archive, 1, &bzip2);
    // Exactly one sector, which makes the file a single unit, so its first stored byte belongs to
    // the compressed data.
    const std::string data = Data(kSector, 11, true);
    HSFILERecord* compressor = nullptr;
    ASSERT_TRUE(SFileOpenVornaCompressor(f.archive, static_cast<u32>(data.size()), kCompressed, &compressor));
    ASSERT_TRUE(SFileWriteFile(compressor, data.data(), static_cast<u32>(data.size())));
    const std::string stored = Output(compressor);
    // Must hold before the next check: a unit that did not shrink would say nothing about the
    // chosen method.
    ASSERT_LT(stored.size(), data.size());
    EXPECT_EQ(static_cast<u8>(stored[0]), 0x10); // a single unit: the method byte leads
    // Loading it back shows that the reader accepts the method named by that leading byte.
    EXPECT_EQ(LoadThroughArchive(f.dir, compressor), data);
    EXPECT_TRUE(SFileCloseFile(compressor));
}

TEST(VornaCompressorTest, TheArchiveIsLeftAsItWas)
{
    Fixture f(kWritable);
    ASSERT_TRUE(SFileSetChecksumFlags(f.archive, 5));
    // The file's bytes are the reference for both comparisons below, after the compressor's close
    // and after the archive's.
    const std::string before = ReadWhole(f.path);
    std::size_t blocks = 0;
    std::size_t hashes = 0;
    int references = 0;
    {
        ArchiveLock lock(f.archive);
        ASSERT_TRUE(lock);
        // The tables are loaded before they are counted, so that a later load cannot change the
        // counts and look like the compressor's doing.
        ASSERT_TRUE(InitializeTables(lock.Get()));
        blocks = lock->blocks.size();
        hashes = lock->hashes.size();
        // Read under a lock here and again below, so whatever the lock itself adds is in both
        // numbers.
        references = lock->referenceCount.load();
    }
    const std::string data = Data(5 * kSector + 5, 12, true);
    HSFILERecord* compressor = nullptr;
    ASSERT_TRUE(SFileOpenVornaCompressor(f.archive, static_cast<u32>(data.size()), kCompressed, &compressor));
    // The compressor names no archive as its owner or as the one it was opened through, although
    // it was opened with one.
    EXPECT_EQ(SFileGetOwnerArchive(compressor), 0u);
    EXPECT_EQ(SFileGetOpenedThroughArchive(compressor), 0u);
    ASSERT_TRUE(WriteInPieces(compressor, data, 2048));
    {
        ArchiveLock lock(f.archive);
        ASSERT_TRUE(lock);
        EXPECT_EQ(lock->referenceCount.load(), references); // the compressor holds none
        EXPECT_EQ(lock->blocks.size(), blocks);
        EXPECT_EQ(lock->hashes.size(), hashes);
        EXPECT_EQ(lock->closeCallback, nullptr); // no modification begun
        // The next position is still all ones and nothing is reserved, although 20485 bytes were
        // declared and written: the compressor has not asked the archive for space.
        EXPECT_EQ(lock->nextFreePosition, ~0ull);
        EXPECT_EQ(lock->reservedBytes, 0u);
        EXPECT_FALSE(lock->spaceGate.Held());
    }
    EXPECT_TRUE(SFileCloseFile(compressor));
    EXPECT_EQ(ReadWhole(f.path), before);
    ASSERT_TRUE(SFileCloseArchive(f.archive));
    f.archive = 0;
    // Closing is where pending changes would be saved, so the file is compared once more.
    EXPECT_EQ(ReadWhole(f.path), before); // nothing to write back either
}

// Checksums, compression and the lock layer are all on, so each of them has to go on working after
// the record is gone.
TEST(VornaCompressorTest, TheCompressorOutlivesItsArchive)
{
    const std::string data = Data(4 * kSector + 99, 13, true);
    for (bool writeFirst : {false, true})
    {
        SCOPED_TRACE(writeFirst);
        Fixture f(kWritable);
        ASSERT_TRUE(SFileSetChecksumFlags(f.archive, 5));
        // Kept apart because f.archive is set to 0 below, while the old handle is still needed to
        // show that it no longer works.
        const ArchiveHandle handle = f.archive;
        HSFILERecord* compressor = nullptr;
        ASSERT_TRUE(
            SFileOpenVornaCompressor(handle, static_cast<u32>(data.size()), kCompressed | 0x20, &compressor));
        // The archive is closed either before the first byte or after 8199, which is 7 bytes into
        // the third sector with a partly filled sector pending.
        const std::size_t half = writeFirst ? 2 * kSector + 7 : 0;
        ASSERT_TRUE(WriteInPieces(compressor, data.substr(0, half), 1000));
        ASSERT_TRUE(SFileCloseArchive(handle)); // the last reference: the record goes
        f.archive = 0;
        char name[64];
        // The old handle no longer finds an archive, so the writes that follow cannot be using a
        // live one.
        EXPECT_FALSE(SFileGetArchiveName(handle, name, sizeof name));
        ASSERT_TRUE(WriteInPieces(compressor, data.substr(half), 1000));
        u8 md5[16];
        Halvorne::Hash::MD5(md5, data.data(), static_cast<u32>(data.size()));
        u8 got[16] = {};
        // One MD5 must cover the bytes from before and after the close, so the running state
        // belongs to the compressor.
        EXPECT_TRUE(SFileGetFileMD5(compressor, got));
        EXPECT_EQ(std::memcmp(got, md5, 16), 0);
        // The helper creates its own archive under another file name in the same directory, so it
        // does not need the closed one.
        EXPECT_EQ(LoadThroughArchive(f.dir, compressor), data);
        EXPECT_TRUE(SFileCloseFile(compressor));
    }
}

TEST(VornaCompressorTest, AnUnfinishedCompressorClosesAfterItsArchive)
{
    Fixture f(kWritable);
    HSFILERecord* compressor = nullptr;
    // Eight sectors are declared and 4099 bytes written, so there is one full sector and 3 bytes
    // pending when the archive goes.
    ASSERT_TRUE(SFileOpenVornaCompressor(f.archive, 8 * kSector, kCompressed, &compressor));
    const std::string data = Data(kSector + 3, 14, true);
    ASSERT_TRUE(SFileWriteFile(compressor, data.data(), static_cast<u32>(data.size())));
    ASSERT_TRUE(SFileCloseArchive(f.archive));
    f.archive = 0;
    EXPECT_TRUE(SFileCloseFile(compressor)); // finishes a shorter file in its own memory
    // And an archive that closes after its compressor is untouched.
    Fixture g(kWritable);
    const std::string before = ReadWhole(g.path);
    // The variable is reused for a new compressor; the previous one has been closed above.
    ASSERT_TRUE(SFileOpenVornaCompressor(g.archive, 100, 0, &compressor));
    EXPECT_TRUE(SFileCloseFile(compressor)); // nothing written
    ASSERT_TRUE(SFileCloseArchive(g.archive));
    g.archive = 0;
    EXPECT_EQ(ReadWhole(g.path), before);
}

// Each case has one thing wrong. The patch file is tried on a writable archive, so that its flag
// is the cause of the refusal.
TEST(VornaCompressorTest, RefusalsReport1006)
{
    Fixture readOnly(0);
    Fixture writable(kWritable);
    struct Case
    {
        const char* what;
        ArchiveHandle archive;
        u32 flags;
    };
    const Case cases[] = {
        {"no archive", 0, kCompressed},
        {"a handle never opened", 0x7777777700000042ull, kCompressed},
        {"an archive not opened for writing", readOnly.archive, kCompressed},
        {"a patch file", writable.archive, 0x00100000u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The chain's depth before the call is the mark handed to PushedText, so the expected text
        // is tied to this call and not to an earlier case.
        const int marker = static_cast<int>(Halvorne::Debug::ChainDepth());
        // Cleared so that 1006 must come from this call and not from the case before.
        SFileSetLastError(0);
        // A non-null start value shows that a refused open sets the pointer to null rather than
        // leaving it alone.
        HSFILERecord* compressor = reinterpret_cast<HSFILERecord*>(0x1);
        EXPECT_FALSE(SFileOpenVornaCompressor(c.archive, 1000, c.flags, &compressor));
        EXPECT_EQ(compressor, nullptr);
        EXPECT_EQ(SFileGetLastError(), 1006u);
        EXPECT_TRUE(ArchiveTest::PushedText(marker, "SFileOpenVornaCompressor - SFILE_ERROR_FILE_INVALID"));
    }
    // The archive behind a refused open is still whole and unreferenced.
    ASSERT_TRUE(SFileCloseArchive(writable.archive));
    // Closed above, so the fixture must not close it again; the read-only archive is left to its
    // destructor.
    writable.archive = 0;
}

TEST(VornaCompressorTest, TheOutputIsOnlyACompressorsOwn)
{
    Fixture f(kWritable);
    HSFILERecord* file = nullptr;
    ASSERT_TRUE(SFileCreateFile(f.archive, "regular", 10, 0, &file));
    // All ten declared bytes are written, so the refusal below is about the kind of file and not
    // about an unfinished one.
    ASSERT_TRUE(SFileWriteFile(file, "0123456789", 10));
    char buffer[16];
    // Starts at 5 to show that a refused read also sets the count to 0.
    u32 read = 5;
    EXPECT_FALSE(SFileReadCompressorOutput(file, 0, buffer, sizeof buffer, &read));
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(SFileReadCompressorOutput(nullptr, 0, buffer, sizeof buffer, &read));
    EXPECT_TRUE(SFileCloseFile(file));
}
} // namespace
