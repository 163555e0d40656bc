// The optional columns of the BET form (MD5, CRC32, file time, patch bit) filled from
// "(attributes)": for a format-3 archive whose BET is read from disk and for one whose
// BET is built in memory from the classic tables, over which arrays "(attributes)" has
// and which columns the open flags keep.
#include "archive/creation/ArchiveCreate.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/SpecialFiles.h"
#include "archive/het/BetTable.h"
#include "archive/writing/FileCreate.h"
#include "core/hash/HashMD5.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <array>

using namespace ArchiveTest;

namespace
{
// Archives are packed with known attributes for each file, opened with different keep flags and
// asked for them again. A column answers when "(attributes)" holds its array and the open flags
// keep it; otherwise the answer is zero or a refusal. CheckColumns runs one such case from
// building the archive to closing it. The remaining tests cover an archive the library wrote
// itself, where the digests must match the contents, and a BET built directly from entries.
constexpr std::uint32_t kHasCrc = 1;
constexpr std::uint32_t kHasTime = 2;
constexpr std::uint32_t kHasMd5 = 4;
constexpr std::uint32_t kHasPatch = 8;
// These two are open flags, while the four above are bits of the flags word in "(attributes)"; the
// two sets must not be mixed.
constexpr std::uint32_t kHetBet = 0x400;
constexpr std::uint32_t kLoadNow = 0x800;

// Same order as the first files in Package: the position serves both as the block index and as the
// argument of ColumnsOf, so reordering one list alone breaks the checks.
const std::vector<std::string> kNames = {"readme.txt", "bin\\tool", "empty"};

// The values follow from the index and not from the file's contents, so a right answer can only
// come from "(attributes)", and a row mix-up shows. Index 1 gives CRC 0xC0DE0001, MD5 bytes 0x11
// to 0x20 and, alone among the files, the patch bit.
FileAttributes ColumnsOf(std::size_t index)
{
    FileAttributes a;
    a.crc = 0xC0DE0000u + static_cast<std::uint32_t>(index);
    a.time = 0x01D7000000000000ull + index;
    for (int i = 0; i < 16; ++i)
    {
        a.md5[i] = static_cast<std::uint8_t>(0x10 * index + i + 1);
    }
    a.patch = index == 1;
    return a;
}

// The attribute rows are matched to files by position, so there is one for each of the four files
// and a blank one for "(attributes)", which is added last: five rows for five files.
std::vector<FileSpec> Package(std::uint32_t attributeFlags)
{
    std::vector<FileSpec> files = {{"readme.txt", "Read me first.\n"},
                                   {"bin\\tool", std::string(3000, 't')},
                                   {"empty", ""},
                                   {"(listfile)", ListfileOf(kNames)}};
    std::vector<FileAttributes> columns;
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        columns.push_back(ColumnsOf(i));
    }
    columns.emplace_back(); // "(attributes)" itself
    files.push_back({"(attributes)", AttributesFile(attributeFlags, columns)});
    return files;
}

// attributes selects the arrays stored in the package and openFlags the columns kept at open. They
// vary separately, so a case can store what it does not keep and keep what it does not store.
struct Case
{
    const char* what;
    std::uint32_t attributes;
    std::uint32_t openFlags;
};

// Version 3 stores the HET and BET in the archive. Any other version leaves the classic tables
// alone, and the BET has to be built from them when the tables load.
void CheckColumns(const Case& c, std::uint32_t version)
{
    SCOPED_TRACE(std::string(c.what) + (version == 3 ? ", BET read" : ", BET built in memory"));
    TestSupport::TempDir dir;
    Options o;
    o.version = version;
    o.hetBet = version == 3;
    const ArchiveHandle h =
        OpenBytes(dir, "a.vnq", BuildArchive(Package(c.attributes), o).bytes, c.openFlags);
    ASSERT_NE(h, 0u);
    // A column is expected where it is both stored and kept. With MD5 alone stored and all kept,
    // for instance, md5 is true and the other three are false.
    const bool md5 = (c.attributes & kHasMd5) && (c.openFlags & System_Vorna::kBetKeepMd5);
    const bool crc = (c.attributes & kHasCrc) && (c.openFlags & System_Vorna::kBetKeepCrc);
    const bool time = (c.attributes & kHasTime) && (c.openFlags & System_Vorna::kBetKeepTime);
    const bool patch = (c.attributes & kHasPatch) && (c.openFlags & System_Vorna::kBetKeepPatch);
    for (std::size_t i = 0; i < kNames.size(); ++i)
    {
        SCOPED_TRACE(kNames[i]);
        const FileAttributes want = ColumnsOf(i);
        HSFILERecord* file = nullptr;
        ASSERT_EQ(SFileOpenFile(h, kNames[i].c_str(), 0, &file), OPEN_ARCHIVE_FILE);
        std::array<Halvorne::u8, 16> got{};
        std::array<Halvorne::u8, 16> expected{};
        if (md5)
        {
            std::copy(want.md5, want.md5 + 16, expected.begin());
        }
        // The return value tells whether there is an MD5. Where there is none the buffer must
        // still be all zeros, which the comparison with the untouched expected array checks.
        EXPECT_EQ(SFileGetFileMD5(file, got.data()), md5);
        EXPECT_EQ(got, expected);
        // Unlike the MD5 call, these two have no separate way to say that a column is absent: they
        // return 0.
        EXPECT_EQ(SFileGetFileCRC(file), crc ? want.crc : 0u);
        EXPECT_EQ(SFileGetFileTime(file), time ? want.time : 0u);
        EXPECT_TRUE(SFileCloseFile(file));
        System_Vorna::ArchiveLock lock(h);
        EXPECT_EQ(System_Vorna::GetArchiveFileEntry(lock.Get(), static_cast<Halvorne::u32>(i)).patch,
                  patch && want.patch ? 1 : 0);
    }
    {
        System_Vorna::ArchiveLock lock(h);
        EXPECT_NE(lock->bet, nullptr);
        // Were the classic entries still filled, they could supply the right values and hide a
        // faulty BET.
        EXPECT_TRUE(lock->blocks.empty()) << "the classic entries must not answer";
    }
    // This depends on the stored arrays alone. With all arrays stored and none kept it is true,
    // although each file's patch value above reads 0.
    EXPECT_EQ(SFileArchiveHasPatchBits(h), (c.attributes & kHasPatch) != 0);
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(BetColumnsTest, KeptColumnsAnswerTheAttributesOfEachFile)
{
    constexpr std::uint32_t kAll = kHasCrc | kHasTime | kHasMd5 | kHasPatch;
    constexpr std::uint32_t kKeepAll = System_Vorna::kBetKeepMd5 | System_Vorna::kBetKeepCrc |
                                       System_Vorna::kBetKeepTime | System_Vorna::kBetKeepPatch;
    // The rows range from everything kept to nothing kept. In the last one the stored and the kept
    // columns do not overlap, so each of them must read as absent.
    const Case cases[] = {
        {"all arrays, MD5 kept", kAll, kHetBet | System_Vorna::kBetKeepMd5},
        {"all arrays, MD5 kept, tables loaded at open", kAll, kHetBet | kLoadNow | System_Vorna::kBetKeepMd5},
        {"all arrays, MD5 and CRC32 kept", kAll,
         kHetBet | System_Vorna::kBetKeepMd5 | System_Vorna::kBetKeepCrc},
        {"all arrays, all kept", kAll, kHetBet | kLoadNow | kKeepAll},
        {"all arrays, all kept with signature flags", kAll,
         kHetBet | kKeepAll | System_Vorna::kBetKeepSignature},
        {"all arrays, none kept", kAll, kHetBet | kLoadNow},
        {"MD5 only, all kept", kHasMd5, kHetBet | kKeepAll},
        {"CRC32 and patch bits, all kept", kHasCrc | kHasPatch, kHetBet | kKeepAll},
        {"file times only, time and MD5 kept", kHasTime,
         kHetBet | System_Vorna::kBetKeepTime | System_Vorna::kBetKeepMd5},
        {"CRC32, time and MD5, patch kept only", kHasCrc | kHasTime | kHasMd5,
         kHetBet | System_Vorna::kBetKeepPatch},
    };
    for (const Case& c : cases)
    {
        CheckColumns(c, 3);
        CheckColumns(c, 1);
    }
}

// Stores one file with its time and returns true if every step worked. The close comes first in
// the final expression so that it runs even after a failed write; the other way round, the short
// circuit would leave the file open.
bool Put(ArchiveHandle archive, const std::string& name, const std::string& data, std::uint64_t time)
{
    HSFILERecord* file = nullptr;
    if (!SFileCreateFile(archive, name.c_str(), static_cast<Halvorne::u32>(data.size()), 0x200, &file))
    {
        return false;
    }
    const bool ok = SFileWriteFile(file, data.data(), static_cast<Halvorne::u32>(data.size())) &&
                    SFileSetFileTime(file, time);
    return SFileCloseFile(file) && ok;
}

TEST(BetColumnsTest, AnArchiveWrittenByTheLibraryAnswersItsColumns)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "written.vnq";
    System_Vorna::ArchiveCreateParams params;
    params.extendedFormat = 1;
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, &params));
    const std::vector<std::string> contents = {"first file", std::string(9000, 'z'), "third"};
    for (std::size_t i = 0; i < contents.size(); ++i)
    {
        ASSERT_TRUE(Put(handle, "dir\\f" + std::to_string(i), contents[i], 0x01D8000000000000ull + i));
    }
    // Closed before the checks, so the columns below come from the reopened file and not from the
    // state of the writing handle.
    ASSERT_TRUE(SFileCloseArchive(handle));

    // All four values contain kHetBet, 0x400, and 0xC40 also has kLoadNow, 0x800. The MD5 is
    // expected under each of them, the CRC32 and the time only where their keep bits are set.
    for (const std::uint32_t flags : {0x440u, 0xC40u, 0x5C0u, 0x15C0u})
    {
        SCOPED_TRACE(flags);
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, flags, &handle));
        for (std::size_t i = 0; i < contents.size(); ++i)
        {
            SCOPED_TRACE(i);
            HSFILERecord* file = nullptr;
            ASSERT_EQ(SFileOpenFile(handle, ("dir\\f" + std::to_string(i)).c_str(), 0, &file),
                      OPEN_ARCHIVE_FILE);
            std::array<Halvorne::u8, 16> got{};
            std::array<Halvorne::u8, 16> want{};
            // The expected digest is computed from the contents, because here the library recorded
            // the attributes itself while writing.
            Halvorne::Hash::MD5(want.data(), contents[i].data(),
                                static_cast<Halvorne::u32>(contents[i].size()));
            EXPECT_TRUE(SFileGetFileMD5(file, got.data()));
            EXPECT_EQ(got, want);
            const auto crc =
                static_cast<Halvorne::u32>(::crc32(0, reinterpret_cast<const Bytef*>(contents[i].data()),
                                                   static_cast<uInt>(contents[i].size())));
            EXPECT_EQ(SFileGetFileCRC(file), (flags & System_Vorna::kBetKeepCrc) ? crc : 0u);
            EXPECT_EQ(SFileGetFileTime(file),
                      (flags & System_Vorna::kBetKeepTime) ? 0x01D8000000000000ull + i : 0u);
            EXPECT_TRUE(SFileCloseFile(file));
        }
        {
            System_Vorna::ArchiveLock lock(handle);
            EXPECT_NE(lock->het, nullptr);
            EXPECT_TRUE(lock->hashes.empty()) << "the stored HET must answer";
        }
        EXPECT_TRUE(SFileCloseArchive(handle));
    }
}

// The columns start from different bases, so a swapped column or row shows: entry 1 has CRC 0x101,
// time 0x201 and 0x31 in MD5 byte 7. The patch and signature marks sit on opposite ends, entries 2
// and 0.
TEST(BetColumnsTest, ABetBuiltFromEntriesKeepsTheirColumns)
{
    std::vector<System_Vorna::BlockEntry> entries(3);
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        entries[i].filePosition = 100 * i;
        entries[i].fileSize = entries[i].storedSize = 10 + i;
        entries[i].flags = 0x80000000u;
        entries[i].crc32 = 0x100u + static_cast<Halvorne::u32>(i);
        entries[i].fileTime = 0x200u + i;
        entries[i].md5[7] = static_cast<Halvorne::u8>(0x30 + i);
        entries[i].patch = i == 2;
        entries[i].signatureRegistered = i == 0;
    }
    const auto bet = System_Vorna::BuildBetFromEntries(entries.data(), entries.size(),
                                                       0x1000 | 0x200 | 0x100 | 0x80 | 0x40);
    ASSERT_NE(bet, nullptr);
    EXPECT_EQ(bet->crc32, (std::vector<Halvorne::u32>{0x100, 0x101, 0x102}));
    EXPECT_EQ(bet->fileTime, (std::vector<Halvorne::u64>{0x200, 0x201, 0x202}));
    ASSERT_EQ(bet->md5.size(), 3u);
    EXPECT_EQ(bet->md5[1][7], 0x31);
    // One bit per entry, lowest bit first: entry 2 sets 0x04 and entry 0 sets 0x01, and three
    // entries fit in one byte.
    EXPECT_EQ(bet->patchBits, (std::vector<Halvorne::u8>{0x04}));
    EXPECT_EQ(bet->signatureBits, (std::vector<Halvorne::u8>{0x01}));
}
} // namespace
