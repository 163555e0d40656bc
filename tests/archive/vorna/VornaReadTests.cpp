// Reading files stored every way the format allows through the Vorna layer and its
// handlers, from archives laid out by the test builder with sectors packed by the
// libraries themselves: whole, sectored, encrypted, single-unit, checksummed and
// imploded files, unaligned reads, damaged tables and sectors, and raw-chunk archives.
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/stream/PhysicalAddressSpan.h"
#include "tests/archive/support/ArchiveTesting.h"
#include "tests/archive/support/SectorPacking.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

using namespace ArchiveTest;

namespace
{
// Tests describe files with FileSpec, lay them into a temporary archive, open it, and read back by
// handle or straight from the stream. StoredBytes turns a StoredCase into the bytes the archive
// holds, and ReadInPieces drives sequential reads to the end. Failure tests note the error-chain
// depth before the call, so that older records are not counted. Except where a test damages or
// misstates them on purpose, the flags must match the way the stored bytes were built, and
// fileSize must be the unpacked length.
constexpr std::uint32_t kSector = 4096; // sector shift 3
// Needed to derive a key that depends on the file's position. It holds only for the first file of
// an archive built with the default options; the raw-chunk archives start their data elsewhere.
constexpr std::uint64_t kFirstFilePosition = 44; // after a version-1 header
constexpr std::uint32_t kExists = 0x80000000u;
constexpr std::uint32_t kImploded = 0x100;
constexpr std::uint32_t kCompressed = 0x200;
constexpr std::uint32_t kEncrypted = 0x10000;
constexpr std::uint32_t kKeyByPosition = 0x20000;
constexpr std::uint32_t kSingleUnit = 0x01000000u;
constexpr std::uint32_t kChecksums = 0x04000000u;

// About a third of the bytes are random and the rest follow a repeating text, so sectors can
// shrink when packed but still carry varied data. The generator yields the same sequence for a
// seed on every platform, so a failure can be repeated.
std::string Content(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
    {
        s[i] = rng() % 3 == 0 ? static_cast<char>(rng()) : "archive sector text "[i % 20];
    }
    return s;
}

// One sector packed by zlib or bzip2 directly, or kept plain when that does not help.
constexpr auto PackZlib = PackZlibSector<9>;

Bytes PackBzip2(const Bytes& in)
{
    // Packed data can be longer than its input, so the buffer has 700 spare bytes. The first byte
    // is kept for the method marker, which is why bzip2 writes from index 1 and is offered one
    // byte less than the buffer holds.
    Bytes out(in.size() + 700);
    unsigned int n = static_cast<unsigned int>(out.size() - 1);
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + 1), &n,
                                 reinterpret_cast<char*>(const_cast<std::uint8_t*>(in.data())),
                                 static_cast<unsigned int>(in.size()), 9, 0, 0) != BZ_OK ||
        n + 1 >= in.size())
    {
        // The marker counts towards the stored length: a 4096-byte sector that packs to 4095 bytes
        // would take 4096 with it, so it is kept plain. A packed result is thus strictly shorter
        // than its input.
        return in;
    }
    out[0] = 0x10;
    out.resize(n + 1);
    return out;
}

// Serves as a packer that never packs, for files stored whole, for encryption alone, and for
// sectors kept at full length under the compressed flag.
Bytes Plain(const Bytes& in)
{
    return in;
}

// Owns one archive and its temporary directory. Open should be called once per fixture, because a
// second call replaces the handle and the destructor closes only the last one.
struct Fixture
{
    TestSupport::TempDir dir;
    ArchiveHandle archive = 0;

    ArchiveHandle Open(const std::vector<FileSpec>& files, const Options& options = Options{})
    {
        archive = OpenBytes(dir, "test.vnq", BuildArchive(files, options).bytes, 0);
        return archive;
    }
    // The body runs before the members are destroyed, so the archive is closed while its directory
    // object still exists. A handle of 0 means the open failed or never happened.
    ~Fixture()
    {
        if (archive != 0)
        {
            (void)SFileCloseArchive(archive);
        }
    }
};

// Reads the whole file in pieces of the given size; false at the first failed read.
bool ReadInPieces(HSFILERecord* file, std::size_t piece, std::string* out)
{
    out->clear();
    std::string buffer(piece, '\0');
    for (;;)
    {
        Halvorne::u32 read = 0;
        if (!SFileReadFile(file, buffer.data(), static_cast<Halvorne::u32>(piece), &read))
        {
            return false;
        }
        out->append(buffer.data(), read);
        // A short read marks the end. When the size is a multiple of the piece, one more read must
        // succeed with 0 bytes: 4096 bytes in pieces of 4096 take two calls. The piece must not be
        // 0, or the loop would never end.
        if (read < piece)
        {
            return true;
        }
    }
}

// One way of storing a file. The checksums and encrypted fields steer how the bytes are built,
// while flags go into the archive entry, so a new case must set both consistently.
struct StoredCase
{
    const char* name;
    std::uint32_t flags;
    std::size_t size;
    std::function<Bytes(const Bytes&)> pack;
    bool checksums;
    bool encrypted;
};

std::string StoredBytes(const StoredCase& c, const std::string& plain, const std::string& name, std::uint64_t position)
{
    // The mask covers the packing and encryption bits but not the exists, single-unit or checksum
    // bits. A file with none of the masked bits is stored as its plain bytes, with no sector
    // table.
    if ((c.flags & (0xFF00u | 0xF0000u)) == 0)
    {
        return plain;
    }
    std::uint32_t key = 0;
    if (c.encrypted)
    {
        // Only the part after the last separator is hashed, so "data\key by position" uses "key by
        // position". Without a separator, npos + 1 wraps to 0 and the whole name is used.
        key = NameHash(name.substr(name.find_last_of("\\/") + 1), 3); // the last component's
        if (c.flags & kKeyByPosition)
        {
            // The position is added first and the unpacked size XORed in afterwards; the order
            // matters. For the case of 4099 bytes the key becomes (key + 44) ^ 4099.
            key = (key + static_cast<std::uint32_t>(position)) ^ static_cast<std::uint32_t>(plain.size());
        }
    }
    if (c.flags & kSingleUnit)
    {
        // The whole content is packed as one block with no sector table in front, then encrypted
        // in its packed form. Key 0 stands for no encryption.
        Bytes unit = c.pack(Bytes(plain.begin(), plain.end()));
        if (key != 0)
        {
            Encrypt(unit.data(), unit.size(), key);
        }
        return std::string(unit.begin(), unit.end());
    }
    return SectorFile(plain, kSector, c.pack, c.checksums, key, AdlerFromZero);
}

TEST(VornaRead, EveryStorageWayReadsBackWholeAndInPieces)
{
    const std::vector<StoredCase> cases = {
        {"whole", kExists, 10000, Plain, false, false},
        {"empty whole", kExists, 0, Plain, false, false},
        {"zlib sectors", kExists | kCompressed, 3 * kSector + 100, PackZlib, false, false},
        {"bzip2 sectors", kExists | kCompressed, 2 * kSector, PackBzip2, false, false},
        {"one sector exactly", kExists | kCompressed, kSector, PackZlib, false, false},
        {"checksummed", kExists | kCompressed | kChecksums, 5 * kSector + 1, PackZlib, true, false},
        {"encrypted and packed", kExists | kCompressed | kEncrypted, 2 * kSector + 7, PackZlib, false, true},
        {"encrypted only", kExists | kEncrypted, 2 * kSector + 9, Plain, false, true},
        {"key by position", kExists | kCompressed | kEncrypted | kKeyByPosition, kSector + 3, PackZlib, false, true},
        {"single unit", kExists | kCompressed | kSingleUnit, 9000, PackZlib, false, false},
        {"single unit encrypted", kExists | kCompressed | kSingleUnit | kEncrypted, 9001, PackZlib, false, true},
        {"stored sectors", kExists | kCompressed, 2 * kSector + 5, Plain, false, false},
    };
    for (const StoredCase& c : cases)
    {
        // A new fixture per case keeps the file first in its archive, which the key by position
        // relies on.
        Fixture f;
        const std::string plain = Content(c.size, static_cast<unsigned>(c.size));
        const std::string name = std::string("data\\") + c.name;
        FileSpec spec{name, StoredBytes(c, plain, name, kFirstFilePosition), 0, 0, c.flags};
        spec.fileSize = plain.size();
        ASSERT_NE(f.Open({spec}), 0u) << c.name;
        // The pieces cover a single read larger than the file, sector-sized reads, and two sizes
        // that do not divide a sector. The 9000-byte unit in pieces of 1000 also needs a tenth
        // read that returns 0 bytes.
        for (std::size_t piece : {std::size_t(1) << 20, std::size_t(kSector), std::size_t(1000), std::size_t(7)})
        {
            HSFILERecord* file = nullptr;
            ASSERT_EQ(SFileOpenFile(f.archive, name.c_str(), 0, &file), OPEN_ARCHIVE_FILE) << c.name;
            EXPECT_EQ(SFileGetFileSize(file), plain.size());
            std::string out;
            EXPECT_TRUE(ReadInPieces(file, piece, &out)) << c.name << " piece " << piece;
            // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of binary
            // bytes.
            EXPECT_TRUE(out == plain) << c.name << " piece " << piece;
            SFileCloseFile(file);
        }
    }
}

TEST(VornaRead, ImplodedSectorUnpacksThroughTheExplodeDecoder)
{
    Fixture f;
    // The packer below ignores its input and returns these fixed bytes, so they must change
    // together with the 13-character text and the fileSize.
    const Bytes imploded = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F};
    FileSpec spec{"implode.txt", SectorFile("AIAIAIAIAIAIA", kSector, [&](const Bytes&) { return imploded; }, false, 0,
                                            AdlerFromZero),
                  0, 0, kExists | kImploded};
    spec.fileSize = 13;
    ASSERT_NE(f.Open({spec}), 0u);
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(f.archive, "implode.txt", 0, &file), OPEN_ARCHIVE_FILE);
    char buffer[32] = {};
    Halvorne::u32 read = 0;
    ASSERT_TRUE(SFileReadFile(file, buffer, sizeof buffer, &read));
    EXPECT_EQ(std::string(buffer, read), "AIAIAIAIAIAIA");
    SFileCloseFile(file);
}

TEST(VornaRead, ReadsAtAndPastTheEnd)
{
    Fixture f;
    const std::string plain = Content(kSector + 10, 1);
    FileSpec spec{"a.bin", SectorFile(plain, kSector, PackZlib, false, 0, AdlerFromZero), 0, 0, kExists | kCompressed};
    spec.fileSize = plain.size();
    ASSERT_NE(f.Open({spec}), 0u);
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(f.archive, "a.bin", 0, &file), OPEN_ARCHIVE_FILE);
    // Straight through the stream: 0 bytes at the size is fine, one past fails with 87.
    char buffer[16];
    Halvorne::u32 count = 0;
    EXPECT_TRUE(System_Vorna::StreamReadAt(file->stream, buffer, plain.size(), 10, &count));
    EXPECT_EQ(count, 0u);
    // The depth is taken after the successful read and just before the failing one, so the list
    // must hold exactly the one code.
    const int marker = static_cast<int>(Halvorne::Debug::ChainDepth());
    EXPECT_FALSE(System_Vorna::StreamReadAt(file->stream, buffer, plain.size() + 1, 10, &count));
    EXPECT_EQ(ArchiveCodesSince(marker), std::vector<int>{87});
    // Ten bytes across the sector boundary, then the next ten.
    ASSERT_TRUE(System_Vorna::StreamReadAt(file->stream, buffer, kSector - 5, 10, nullptr));
    EXPECT_EQ(std::string(buffer, 10), plain.substr(kSector - 5, 10));
    // Five bytes are left after the boundary read of 4091 to 4100: this one takes 4101 to 4105 and
    // ends exactly at the size, 4106.
    ASSERT_TRUE(System_Vorna::StreamReadAt(file->stream, buffer, kSector + 5, 5, nullptr));
    EXPECT_EQ(std::string(buffer, 5), plain.substr(kSector + 5, 5));
    SFileCloseFile(file);
}

// Stored bytes damaged after they were built; each read fails with its records.
TEST(VornaRead, DamagedTablesAndSectorsFailCleanly)
{
    struct Case
    {
        const char* name;
        std::function<void(std::string&)> damage;
        std::uint32_t flags;
        int code;
    };
    const std::string plain = Content(3 * kSector, 2);
    // With three sectors and no checksums the table takes 16 bytes, so the flipped bytes 40 and 41
    // of the third case lie in the packed data of sector 0, not in the table.
    const std::vector<Case> cases = {
        {"sector longer than its unpacked length",
         [](std::string& s) {
             Bytes b(s.begin(), s.end());
             Put32(b, 4, Get32(b, 4) + kSector); // t[1] far beyond t[0] + sector
             // Reads the entry just changed, so t[2] still lies above t[1] and sector 0's
             // excessive length is what the case offers first.
             Put32(b, 8, Get32(b, 4) + 10);
             s.assign(b.begin(), b.end());
         },
         kExists | kCompressed, 104},
        {"offsets going backwards",
         [](std::string& s) {
             Bytes b(s.begin(), s.end());
             // The end of sector 1 now lies one byte before its start, giving it a length of -1.
             Put32(b, 8, Get32(b, 4) - 1);
             s.assign(b.begin(), b.end());
         },
         kExists | kCompressed, 104},
        {"bad sector bytes", [](std::string& s) { s[40] ^= 0x55; s[41] ^= 0x55; }, kExists | kCompressed, 1006},
        {"checksum mismatch", [](std::string& s) { s[s.size() - 4] ^= 1; }, kExists | kCompressed | kChecksums, 1006},
    };
    for (const Case& c : cases)
    {
        Fixture f;
        std::string stored = SectorFile(plain, kSector, PackZlib, (c.flags & kChecksums) != 0, 0, AdlerFromZero);
        c.damage(stored);
        FileSpec spec{"d.bin", stored, 0, 0, c.flags};
        spec.fileSize = plain.size();
        ASSERT_NE(f.Open({spec}), 0u) << c.name;
        HSFILERecord* file = nullptr;
        // Opening must still succeed on damaged data; the failure is expected only from the read.
        // Reading the full length reaches the damage whichever sector it is in.
        ASSERT_EQ(SFileOpenFile(f.archive, "d.bin", 0, &file), OPEN_ARCHIVE_FILE) << c.name;
        std::string out(plain.size(), '\0');
        const int marker = static_cast<int>(Halvorne::Debug::ChainDepth());
        EXPECT_FALSE(System_Vorna::StreamReadAt(file->stream, out.data(), 0, static_cast<Halvorne::u32>(out.size()), nullptr))
            << c.name;
        const std::vector<int> codes = ArchiveCodesSince(marker);
        // Searches the codes instead of comparing the whole list, since a failure may push other
        // records as well.
        EXPECT_NE(std::find(codes.begin(), codes.end(), c.code), codes.end()) << c.name;
        SFileCloseFile(file);
    }
}

TEST(VornaRead, HostileSizesNeverAllocateWithoutBound)
{
    // A sectored file claiming a huge size over a few stored bytes, and a flagged file
    // of size 0: both answer without reading past what is stored.
    Fixture f;
    FileSpec huge{"huge.bin", std::string(64, '\x10'), 0, 0, kExists | kCompressed};
    // At 4096 bytes a sector this size means 1048576 sectors, whose table alone would need over 4
    // MB, while only 64 bytes are stored.
    huge.fileSize = 0xFFFFFFF0u;
    FileSpec empty{"empty.bin", std::string(), 0, 0, kExists | kCompressed};
    ASSERT_NE(f.Open({huge, empty}), 0u);
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(f.archive, "huge.bin", 0, &file), OPEN_ARCHIVE_FILE);
    char buffer[64];
    EXPECT_FALSE(System_Vorna::StreamReadAt(file->stream, buffer, 0, sizeof buffer, nullptr));
    SFileCloseFile(file);
    ASSERT_EQ(SFileOpenFile(f.archive, "empty.bin", 0, &file), OPEN_ARCHIVE_FILE);
    {
        // Starts at 1 so that the 0 checked below must have been written by the call.
        Halvorne::u32 count = 1;
        EXPECT_TRUE(System_Vorna::StreamReadAt(file->stream, buffer, 0, sizeof buffer, &count));
        EXPECT_EQ(count, 0u);
        SFileCloseFile(file);
    }
}

TEST(VornaRead, PhysicalSpansMapFileRangesToStoredSectors)
{
    Fixture f;
    const std::string plain = Content(3 * kSector + 50, 3);
    const std::string stored = SectorFile(plain, kSector, PackZlib, false, 0, AdlerFromZero);
    FileSpec spec{"span.bin", stored, 0, 0, kExists | kCompressed};
    spec.fileSize = plain.size();
    ASSERT_NE(f.Open({spec}), 0u);
    // Four sectors need five offsets of 4 bytes: a start for each sector and the end of the last.
    const Bytes table(stored.begin(), stored.begin() + 20);
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(f.archive, "span.bin", 0, &file), OPEN_ARCHIVE_FILE);
    struct Case
    {
        Halvorne::u64 offset;
        Halvorne::u32 amount;
        Halvorne::u64 wantOffset;
        Halvorne::u32 wantAmount;
    };
    // Wanted offsets count from the start of the stored file. A range over the whole file includes
    // the table, so it starts at 0 and not at the first sector. Bytes 4095 and 4096 touch sectors
    // 0 and 1, so that span runs from entry 0 to entry 2. The last case asks past the end and
    // stops with sector 3.
    const std::vector<Case> cases = {
        {0, static_cast<Halvorne::u32>(plain.size()), 0, static_cast<Halvorne::u32>(stored.size())},
        {plain.size(), 10, stored.size(), 0},
        {kSector + 1, 10, Get32(table, 4), Get32(table, 8) - Get32(table, 4)},
        {kSector - 1, 2, Get32(table, 0), Get32(table, 8) - Get32(table, 0)},
        {3 * kSector + 1, 1000, Get32(table, 12), Get32(table, 16) - Get32(table, 12)},
    };
    for (const Case& c : cases)
    {
        // The call overwrites both arguments, so the case's values are copied first.
        Halvorne::u64 offset = c.offset;
        Halvorne::u32 amount = c.amount;
        ASSERT_TRUE(SFileGetPhysicalAddressSpan(file, &offset, &amount, false));
        EXPECT_EQ(offset, c.wantOffset) << c.offset;
        EXPECT_EQ(amount, c.wantAmount) << c.offset;
    }
    SFileCloseFile(file);
}

// Options for archives whose data is divided into fixed-size chunks with digests. The first file's
// data then starts at byte 208, so keys derived from kFirstFilePosition would not fit.
Options RawChunks(std::int32_t chunk)
{
    Options o;
    o.version = 3;
    o.rawChunkSize = chunk;
    o.chunkDigests = true;
    o.hashCount = 16;
    return o;
}

TEST(VornaRead, RawChunkArchivesReadThroughValidatedChunks)
{
    Fixture f;
    // With chunks of 16384 bytes the whole file spans three, the last one holding 7232 bytes, so
    // reads meet full chunks and a short one.
    const std::string plain = Content(40000, 4);
    const std::string packed = SectorFile(plain, kSector, PackZlib, false, 0, AdlerFromZero);
    FileSpec whole{"whole.bin", plain, 0, 0, kExists};
    FileSpec sectors{"sectors.bin", packed, 0, 0, kExists | kCompressed};
    sectors.fileSize = plain.size();
    ASSERT_NE(f.Open({whole, sectors}, RawChunks(16384)), 0u);
    for (const char* name : {"whole.bin", "sectors.bin"})
    {
        for (std::size_t piece : {std::size_t(1) << 17, std::size_t(1000)})
        {
            HSFILERecord* file = nullptr;
            ASSERT_EQ(SFileOpenFile(f.archive, name, 0, &file), OPEN_ARCHIVE_FILE) << name;
            std::string out;
            EXPECT_TRUE(ReadInPieces(file, piece, &out)) << name;
            EXPECT_TRUE(out == plain) << name;
            SFileCloseFile(file);
        }
    }
    // A sectored file's span is its sectors' stored range widened to whole chunks.
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(f.archive, "sectors.bin", 0, &file), OPEN_ARCHIVE_FILE);
    // Ten sectors have eleven offsets. The highest one read below, the end of sector 9, sits at
    // bytes 40 to 43.
    const Bytes table(packed.begin(), packed.begin() + 48);
    const std::uint64_t k = 16384;
    for (std::uint32_t sector : {1u, 4u, 9u})
    {
        Halvorne::u64 offset = sector * kSector + 1;
        Halvorne::u32 amount = 10;
        ASSERT_TRUE(SFileGetPhysicalAddressSpan(file, &offset, &amount, false));
        // Integer division rounds the start down to a chunk boundary: a stored offset of 20000
        // gives 16384.
        const std::uint64_t start = Get32(table, 4 * sector) / k * k;
        // The end is rounded up, so 23000 gives 32768, but is capped at the stored size because
        // the last chunk may be short.
        const std::uint64_t end = std::min<std::uint64_t>((Get32(table, 4 * sector + 4) + k - 1) / k * k, packed.size());
        EXPECT_EQ(offset, start) << sector;
        EXPECT_EQ(amount, end - start) << sector;
    }
    SFileCloseFile(file);
}

TEST(VornaRead, ACorruptChunkFailsTheReadAfterThreeAttempts)
{
    Fixture f;
    const std::string plain = Content(40000, 5);
    Built built = BuildArchive({FileSpec{"whole.bin", plain, 0, 0, kExists}}, RawChunks(16384));
    // Changed after building, so the digest made from the original bytes no longer matches this
    // chunk.
    built.bytes[208 + 20000] ^= 0xFF; // inside chunk 1
    // The switch takes no archive handle, so it is set before opening and put back at the end for
    // the tests that follow.
    SFileDisableRepair(true);
    f.archive = OpenBytes(f.dir, "c.vnq", built.bytes, 0);
    ASSERT_NE(f.archive, 0u);
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(f.archive, "whole.bin", 0, &file), OPEN_ARCHIVE_FILE);
    std::string out(100, '\0');
    // Chunk 0 is sound.
    EXPECT_TRUE(System_Vorna::StreamReadAt(file->stream, out.data(), 100, 100, nullptr));
    // Succeeds although a later chunk is damaged, which shows that a read depends only on the
    // chunks it touches.
    EXPECT_EQ(out, plain.substr(100, 100));
    const int marker = static_cast<int>(Halvorne::Debug::ChainDepth());
    // Bytes 19990 to 20009 include the changed byte at 20000, which lies in chunk 1 (16384 to
    // 32767).
    EXPECT_FALSE(System_Vorna::StreamReadAt(file->stream, out.data(), 19990, 20, nullptr));
    int attempts = 0;
    // The attempt number is part of the message, so each of the three tries must have left its own
    // text.
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        const std::string text = "ValidateBlock - ValidateBlock fail 1 16384 " + std::to_string(attempt) + " 0";
        attempts += PushedText(marker, text) ? 1 : 0;
    }
    EXPECT_EQ(attempts, 3);
    SFileCloseFile(file);
    SFileDisableRepair(false);
}
} // namespace
