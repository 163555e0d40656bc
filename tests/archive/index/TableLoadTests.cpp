// Loading the hash, block and high-block tables and the HET/BET tables of archives
// built byte by byte; lookups with the locale fall-back; damaged tables.
#include "archive/index/ArchiveHooks.h"
#include "archive/index/HetBuild.h"
#include "archive/index/TableLoad.h"
#include "archive/tables/NameHash.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <cstring>
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

using namespace ArchiveTest;

namespace
{
// Block indexes follow the order of this list, so "readme.txt" is block 0, "bin/tool" block 1 and
// "(listfile)" block 2. The tests below use these numbers directly, and a new file must go at the
// end to keep them.
std::vector<FileSpec> Files()
{
    return {{"readme.txt", "aaaa"}, {"bin/tool", "bbbbbbbb", 0, 0, 0x80000100u}, {"(listfile)", "readme.txt\r\nbin/tool\r\n"}};
}

TEST(TableLoadTest, HighBlockTableAddsPositionBits)
{
    TestSupport::TempDir dir;
    std::vector<FileSpec> files = Files();
    // The value is 2 shifted up by 32 bits, so it cannot fit the 32-bit position of a block entry
    // and must come from the high-block table.
    files[1].highPosition = 0x0000'0002'0000'0000ull;
    Options o;
    o.hiBlock = true;
    const ArchiveHandle h = OpenBytes(dir, "hi.vnq", BuildArchive(files, o).bytes, 0x800);
    ASSERT_NE(h, 0u);
    {
        System_Vorna::ArchiveLock lock(h);
        const System_Vorna::BlockEntry entry = System_Vorna::GetArchiveFileEntry(lock.Get(), 1);
        // The low part is the 44-byte header plus the 4 bytes of "readme.txt", stored first; the
        // high part is added on top.
        EXPECT_EQ(entry.filePosition, 0x0000'0002'0000'0000ull + 44 + 4);
        EXPECT_EQ(entry.flags, 0x80000100u);
        EXPECT_EQ(entry.fileSize, 8u);
        EXPECT_EQ(System_Vorna::GetFileOffsetByName(lock.Get(), "nothing"), System_Vorna::kOffsetNotFound);
    }
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(TableLoadTest, LocaleAndPlatformFallBack)
{
    // Same name under several locales and platforms, in one probe chain.
    const std::vector<FileSpec> files = {
        {"text", "neutral", 0, 0},   {"text", "german", 0x407, 0}, {"text", "german-p2", 0x407, 2},
        {"text", "neutral-p3", 0, 3}, {"only-french", "f", 0x40C, 0}, {"late", "l1", 0, 0},
        {"late", "l2", 0, 0}};
    TestSupport::TempDir dir;
    const ArchiveHandle h = OpenBytes(dir, "loc.vnq", BuildArchive(files, Options{}).bytes, 0x800);
    ASSERT_NE(h, 0u);
    struct Case
    {
        std::uint16_t locale;
        std::uint8_t platform;
        const char* name;
        bool fallBack;
        long block;
    };
    // Block numbers are places in the list above. An exact locale and platform win (0x407 with 2
    // gives block 2). Otherwise the neutral locale is taken, on the same platform if it has one:
    // 0x407 with 3 gives block 3. Without the fall-back, 0x409 finds nothing. A neutral request
    // does not settle for the French entry, and of two equal entries for "late" the later one,
    // block 6, is found.
    const Case cases[] = {
        {0x407, 0, "text", true, 1},   {0x407, 2, "text", true, 2},   {0x407, 2, "text", false, 2},
        {0x409, 0, "text", true, 0},   {0x409, 0, "text", false, -1}, {0, 3, "text", true, 3},
        {0x407, 3, "text", true, 3},   {0, 0, "only-french", true, -1}, {0x40C, 0, "only-french", true, 4},
        {0x409, 0, "late", true, 6},
    };
    System_Vorna::ArchiveLock lock(h);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " locale " + std::to_string(c.locale) + " platform " +
                     std::to_string(c.platform));
        // The lookup takes locale and platform from the archive record, not from its arguments, so
        // each case sets both before asking.
        lock->locale = c.locale;
        lock->platform = c.platform;
        const long index = System_Vorna::FindHashEntry(lock.Get(), c.name, c.fallBack);
        // The result is a slot in the hash table, not a block number, so it is translated before
        // comparing; a negative result becomes -1 and is never used as an index.
        EXPECT_EQ(index < 0 ? -1 : static_cast<long>(lock->hashes[index].blockIndex), c.block);
    }
    lock->locale = 0;
    lock->platform = 0;
    lock.Reset(0);
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(TableLoadTest, DeletedMarkerOrBadIndexLeavesAnEmptyArchive)
{
    // With three files the valid block indexes are 0 to 2, so 3 is the first one out of range.
    // 0xFFFFFFFE is the deleted marker, and 0x7FFFFFFF is far beyond the table.
    for (std::uint32_t bad : {0xFFFFFFFEu, 3u, 0x7FFFFFFFu})
    {
        SCOPED_TRACE(bad);
        TestSupport::TempDir dir;
        Built built = BuildArchive(Files(), Options{});
        // Decrypt the hash table, break one entry, encrypt again.
        Bytes table(built.bytes.begin() + built.hashPosition, built.bytes.begin() + built.hashPosition + 16 * 16);
        // The table is stored encrypted, so its fields can be changed only after decrypting all 16
        // entries of 16 bytes; the same length and key are needed to encrypt it again.
        System_Vorna::DecryptBlock(table.data(), table.size(), S::kHashTableKey);
        for (std::size_t i = 0; i < 16; ++i)
        {
            // Bytes 12 to 15 of an entry hold the block index, so this picks the entry of
            // "readme.txt" and leaves the others intact.
            if (Get32(table, 16 * i + 12) == 0)
            {
                Put32(table, 16 * i + 12, bad);
            }
        }
        Encrypt(table.data(), table.size(), S::kHashTableKey);
        std::copy(table.begin(), table.end(), built.bytes.begin() + built.hashPosition);
        // Starts out true so that the false expected below must have been set by the open.
        bool opened = true;
        (void)OpenBytes(dir, "bad.vnq", built.bytes, 0x800, &opened);
        EXPECT_FALSE(opened);
        EXPECT_EQ(SFileGetLastError(), 2200u);
        // Without 0x800 the same bytes open, and the table failure shows only when the tables are
        // loaded.
        const ArchiveHandle h = OpenBytes(dir, "bad.vnq", built.bytes, 0);
        ASSERT_NE(h, 0u);
        {
            // The load that fails says so; once the empty tables stand, they are loaded.
            System_Vorna::ArchiveLock lock(h);
            EXPECT_FALSE(System_Vorna::InitializeTables(lock.Get()));
            EXPECT_TRUE(System_Vorna::InitializeTables(lock.Get()));
        }
        // The entry of "bin/tool" was never touched, yet it is gone too: one bad index empties the
        // whole table instead of dropping a single file.
        EXPECT_EQ(BlockOf(h, "bin/tool"), -1);
        EXPECT_EQ(BlockOf(h, "readme.txt"), -1);
        EXPECT_TRUE(SFileCloseArchive(h));
    }
}

TEST(TableLoadTest, TableDigestsAreCheckedOnlyWithAPositiveChunkSize)
{
    for (std::int32_t chunk : {0, 0x4000})
    {
        SCOPED_TRACE(chunk);
        TestSupport::TempDir dir;
        Options o;
        o.version = 3;
        o.rawChunkSize = chunk;
        Built built = BuildArchive(Files(), o);
        // The unchanged archive must open with both chunk sizes, so that a failure further down
        // can come only from the changed digest.
        const ArchiveHandle good = OpenBytes(dir, "good.vnq", built.bytes, 0x800);
        ASSERT_NE(good, 0u);
        EXPECT_EQ(BlockOf(good, "bin/tool"), 1);
        EXPECT_TRUE(SFileCloseArchive(good));

        built.bytes[112] ^= 0xFF; // the block table's digest in the header
        // The changed byte lies inside the header, so the header is sealed again; otherwise the
        // open could fail on the header itself and say nothing about the table's digest.
        ResealHeader(built.bytes, 0);
        bool opened = false;
        const ArchiveHandle h = OpenBytes(dir, "md5.vnq", built.bytes, 0x800, &opened);
        // With chunk size 0 the wrong digest goes unnoticed and the archive opens; with 0x4000 the
        // open fails.
        EXPECT_EQ(opened, chunk == 0);
        if (opened)
        {
            EXPECT_TRUE(SFileCloseArchive(h));
        }
    }
}

TEST(TableLoadTest, HetAndBetTablesAreSearchedByTheJenkinsHash)
{
    TestSupport::TempDir dir;
    Options o;
    o.version = 3;
    o.hetBet = true;
    // The list grows to 3 + 20 = 23 files, more than a hash table of 16 entries could hold.
    o.hashCount = 64;
    std::vector<FileSpec> files = Files();
    for (int i = 0; i < 20; ++i)
    {
        // Sizes run from 0 to 19 and the low flag bits through 0, 1 and 2, so the packed BET
        // columns have to carry an empty file and several different flag values.
        files.push_back({"many/file" + std::to_string(i), std::string(i, 'x'), 0, 0, 0x80000000u | (i % 3)});
    }
    const Bytes bytes = BuildArchive(files, o).bytes;
    const ArchiveHandle h = OpenBytes(dir, "het.vnq", bytes, 0x800 | 0x400);
    ASSERT_NE(h, 0u);
    {
        System_Vorna::ArchiveLock lock(h);
        ASSERT_NE(lock->het, nullptr);
        ASSERT_NE(lock->bet, nullptr);
        // With HET and BET in use the classic hash table stays empty, so the lookups below cannot
        // be answered from it.
        EXPECT_TRUE(lock->hashes.empty());
        for (std::size_t i = 0; i < files.size(); ++i)
        {
            SCOPED_TRACE(files[i].name);
            EXPECT_EQ(System_Vorna::FindBlockIndex(lock.Get(), files[i].name.c_str()), static_cast<long>(i));
            const System_Vorna::BlockEntry e = System_Vorna::GetArchiveFileEntry(lock.Get(), static_cast<Halvorne::u32>(i));
            EXPECT_EQ(e.fileSize, files[i].data.size());
            EXPECT_EQ(e.flags, files[i].flags);
        }
        // Names match regardless of case and of which slash is used. File 7 comes after the three
        // from Files(), hence block 10.
        EXPECT_EQ(System_Vorna::FindBlockIndex(lock.Get(), "MANY\\FILE7"), 10);
        EXPECT_EQ(System_Vorna::FindBlockIndex(lock.Get(), "many/file99"), -1);
    }
    EXPECT_TRUE(SFileCloseArchive(h));

    // Without 0x400 the classic tables serve the same names.
    const ArchiveHandle classic = OpenBytes(dir, "het2.vnq", bytes, 0x800);
    ASSERT_NE(classic, 0u);
    EXPECT_EQ(BlockOf(classic, "many/file7"), 10);
    EXPECT_TRUE(SFileCloseArchive(classic));
}

TEST(TableLoadTest, DamagedHetOrBetFallsBackToTheClassicTables)
{
    struct Case
    {
        const char* what;
        bool het;
        std::size_t offset; // in the decrypted table data
        std::uint32_t value;
    };
    // Each case changes one 32-bit field to a value the loader must refuse: a zero count, a width
    // out of range, or a count or size larger than the stored table can back. The other fields
    // stay valid, so a case that fails points at one check.
    const Case cases[] = {
        {"HET entry count 0", true, 4, 0},           {"HET hash width 8", true, 12, 8},
        {"HET hash width 65", true, 12, 65},         {"HET index width 40", true, 24, 40},
        {"BET field width 65", false, 36, 65},       {"BET entry count huge", false, 4, 0x7FFFFFFF},
        {"BET hash width 70", false, 64, 70},        {"BET flag count huge", false, 72, 0x10000000},
        {"HET data size past the table", true, 0, 0x100000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir dir;
        Options o;
        o.version = 3;
        o.hetBet = true;
        Built built = BuildArchive(Files(), o);
        // The 12 bytes in front of the table data are skipped; their last four, read just below,
        // hold the length of that data.
        const std::size_t at = (c.het ? built.hetPosition : built.betPosition) + 12;
        const std::size_t length = Get32(built.bytes, at - 4);
        Bytes data(built.bytes.begin() + at, built.bytes.begin() + at + length);
        // HET data is encrypted with the hash table's key and BET data with the block table's key,
        // so the key must follow the table being damaged.
        System_Vorna::DecryptBlock(data.data(), data.size(), c.het ? S::kHashTableKey : S::kBlockTableKey);
        Put32(data, c.offset, c.value);
        Encrypt(data.data(), data.size(), c.het ? S::kHashTableKey : S::kBlockTableKey);
        std::copy(data.begin(), data.end(), built.bytes.begin() + at);
        // The flags ask for HET and BET, and the open must still succeed: damage there is no error
        // as long as the classic tables are good.
        const ArchiveHandle h = OpenBytes(dir, "f.vnq", built.bytes, 0x800 | 0x400);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(BlockOf(h, "bin/tool"), 1);
        EXPECT_EQ(BlockOf(h, "readme.txt"), 0);
        {
            // The classic tables serve it: no HET/BET is built in memory for this header.
            System_Vorna::ArchiveLock lock(h);
            EXPECT_EQ(lock->het, nullptr);
            EXPECT_EQ(lock->bet, nullptr);
            EXPECT_FALSE(lock->hashes.empty());
            EXPECT_FALSE(lock->blocks.empty());
        }
        EXPECT_TRUE(SFileCloseArchive(h));
    }
}

TEST(TableLoadTest, HetIsBuiltInMemoryFromTheListfile)
{
    TestSupport::TempDir dir;
    const Bytes bytes = BuildArchive(Files(), Options{}).bytes;
    // The hook supplies the list during the open. It hands over text allocated with malloc, which
    // the test does not free itself.
    System_Vorna::Hooks::SetListfileReader([](System_Vorna::Archive*, char** text, Halvorne::u32* length, bool*) {
        // The list names "(signature)", which the archive lacks, and leaves out "(listfile)",
        // which it has. Neither stops the build, unlike the ordinary missing name "nope" further
        // down.
        const char kList[] = "readme.txt\r\nbin/tool\r\n(signature)\r\n";
        *text = static_cast<char*>(std::malloc(sizeof(kList)));
        std::memcpy(*text, kList, sizeof(kList));
        *length = sizeof(kList) - 1;
        return true;
    });
    const ArchiveHandle h = OpenBytes(dir, "v1.vnq", bytes, 0x800 | 0x400);
    // The hook is needed only while the archive opens; clearing it before the first assertion
    // keeps it from reaching other tests if this one stops early.
    System_Vorna::Hooks::SetListfileReader(nullptr);
    ASSERT_NE(h, 0u);
    {
        System_Vorna::ArchiveLock lock(h);
        EXPECT_NE(lock->bet, nullptr);
        EXPECT_NE(lock->het, nullptr);
        // Once HET and BET stand in memory, both classic tables are emptied, so the lookup and the
        // entry below come from the built tables.
        EXPECT_TRUE(lock->hashes.empty());
        EXPECT_TRUE(lock->blocks.empty());
        EXPECT_EQ(System_Vorna::FindBlockIndex(lock.Get(), "bin/tool"), 1);
        EXPECT_EQ(System_Vorna::GetArchiveFileEntry(lock.Get(), 1).fileSize, 8u);
        // A listed name the archive lacks fails the build; the classic table stays.
        EXPECT_FALSE(System_Vorna::BuildHetFromListfile(lock.Get(), "nope\r\n", 6, true));
    }
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(TableLoadTest, DuplicateListedNameKeepsTheClassicHashTable)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = OpenBytes(dir, "dup.vnq", BuildArchive(Files(), Options{}).bytes, 0x800);
    ASSERT_NE(h, 0u);
    {
        System_Vorna::ArchiveLock lock(h);
        ASSERT_TRUE(System_Vorna::BuildBetForArchive(lock.Get(), false));
        // The two lines differ only in case and so name the same file. The length covers both
        // lines of 11 characters, line ends included.
        EXPECT_FALSE(System_Vorna::BuildHetFromListfile(lock.Get(), "readme.txt\nREADME.TXT\n", 22, true));
        EXPECT_EQ(lock->het, nullptr);
        // A failed build must leave the hash table in place, since with no HET it is the only way
        // left to find a name.
        EXPECT_FALSE(lock->hashes.empty());
        EXPECT_EQ(System_Vorna::FindBlockIndex(lock.Get(), "readme.txt"), 0);
    }
    EXPECT_TRUE(SFileCloseArchive(h));
}
} // namespace

namespace
{
// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        // The colon belongs to the match, so a key cannot match a longer one that merely begins
        // with it.
        if (line.rfind(key + ":", 0) == 0)
        {
            // strtol skips the blanks after the colon and stops at the unit, leaving the bare
            // number.
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

// The most this process held at once while fn ran, beyond what it held before, in KiB.
template <typename Fn>
long PeakGrowthKiB(Fn fn)
{
    // On Linux, writing 5 here resets the peak resident size (VmHWM) to the present size. The
    // temporary stream is closed at the end of the statement, so the reset has happened before the
    // next line reads anything.
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
    const long before = StatusKiB("VmRSS");
    fn();
    // Uses the peak and not the present size, so memory that fn took and gave back still counts.
    return StatusKiB("VmHWM") - before;
}

// A file that cannot be opened gives empty bytes instead of an error, so the caller has to check
// the size.
Bytes SourceFixture(const char* name)
{
    std::ifstream in(std::string(HALVORNE_ARCHIVE_INDEX_FIXTURES) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

// A header may name up to 2^24 entries a table; the tables are sized only once their
// stored bytes have given them, so a short file that names that many costs nothing and
// ends in the empty tables of a table failure.
TEST(TableLoadTest, ATableCountTheStoredBytesCannotHoldBuysNoMemory)
{
    Built built = BuildArchive(Files(), Options{});
    Bytes manyHashes = built.bytes; // 16 stored entries, taken for a packed table of 2^24
    // Only the hash count in the header changes. At 16 bytes an entry, 2^24 entries would take 256
    // MiB if the table were sized from the count alone.
    Put32(manyHashes, 0x18, 1u << 24);
    const struct
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"found by the fuzzer: no stored hash table", SourceFixture("open-16m-hash-entries.bin")},
        {"a packed hash table", manyHashes},
    };
    // Guards against a missing or changed fixture, which would otherwise fail to open for another
    // reason and seem to pass.
    ASSERT_EQ(cases[0].bytes.size(), 105u);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        bool opened = true;
        const long grown = PeakGrowthKiB([&] { (void)OpenBytes(dir, "many.vnq", c.bytes, 0x800, &opened); });
        EXPECT_FALSE(opened);
        EXPECT_EQ(SFileGetLastError(), 2200u);
        // The limit is 64 MiB: wide enough for the ordinary cost of an open, yet a quarter of what
        // the full hash table would need.
        EXPECT_LT(grown, 64 * 1024) << "KiB held at the peak of the open";

        const ArchiveHandle h = OpenBytes(dir, "many.vnq", c.bytes, 0);
        ASSERT_NE(h, 0u);
        {
            System_Vorna::ArchiveLock lock(h);
            EXPECT_FALSE(System_Vorna::InitializeTables(lock.Get()));
            // The empty state is one hash slot and no blocks, not two empty vectors; the lookup
            // below then finds nothing.
            EXPECT_EQ(lock.Get()->hashes.size(), 1u);
            EXPECT_EQ(lock.Get()->blocks.size(), 0u);
        }
        EXPECT_EQ(BlockOf(h, "readme.txt"), -1);
        EXPECT_TRUE(SFileCloseArchive(h));
    }
}
