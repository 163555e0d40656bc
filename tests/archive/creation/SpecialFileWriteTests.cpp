// The files an archive writes for itself when its changes are written back:
// "(listfile)" carries the CRC32 of its bytes in "(attributes)" like any other file, and
// each failing step of writing them says which step failed.
#include "archive/creation/ArchiveCreate.h"
#include "archive/files/AttributesFormat.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/files/SpecialFiles.h"
#include "archive/format/ByteOrder.h"
#include "archive/stream/IOStream.h"
#include "archive/writing/ArchiveModification.h"
#include "archive/writing/FileCreate.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

namespace
{
using namespace System_Vorna;
using ArchiveTest::BlockOf;

std::string Load(ArchiveHandle archive, const char* name)
{
    return ArchiveTest::LoadedText(archive, name);
}

bool Put(ArchiveHandle archive, const std::string& name, const std::string& data, u32 flags)
{
    HSFILERecord* file = nullptr;
    if (!SFileCreateFile(archive, name.c_str(), static_cast<u32>(data.size()), flags, &file))
    {
        return false;
    }
    const bool ok = data.empty() || SFileWriteFile(file, data.data(), static_cast<u32>(data.size()));
    return SFileCloseFile(file) && ok;
}

u32 Crc(const std::string& bytes)
{
    return static_cast<u32>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The CRC32 array of a stored "(attributes)" of count block entries.
std::vector<u32> CrcArray(const std::string& attributes, std::size_t count)
{
    std::vector<u32> values;
    const auto* bytes = reinterpret_cast<const u8*>(attributes.data());
    if (attributes.size() < 8 + 4 * count || (ReadU32(bytes + 4) & kAttributeCrc) == 0)
    {
        return values;
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        values.push_back(ReadU32(bytes + 8 + 4 * i));
    }
    return values;
}

struct ListfileCase
{
    const char* what;
    ArchiveCreateParams params;
    int files;
    bool rewritten; // opened writable once more and changed before checking
};

ArchiveCreateParams Extended()
{
    ArchiveCreateParams params;
    params.extendedFormat = 1;
    params.rawChunkSize = 4096;
    return params;
}

TEST(SpecialFileWriteTest, TheListfileSlotOfTheAttributesHoldsTheListfilesCrc32)
{
    const ListfileCase cases[] = {
        {"a few files", ArchiveCreateParams{}, 3, false},
        {"a listfile of several sectors", ArchiveCreateParams{}, 2000, false},
        {"a version-3 archive with chunk digests", Extended(), 300, false},
        {"written back a second time", ArchiveCreateParams{}, 40, true},
        {"a version-3 archive written back a second time", Extended(), 40, true},
    };
    for (const ListfileCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir dir;
        const std::string path = dir / "a.vnq";
        ArchiveHandle handle = 0;
        ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, &c.params));
        for (int i = 0; i < c.files; ++i)
        {
            ASSERT_TRUE(Put(handle, "data\\file" + std::to_string(i) + ".txt", std::string(i % 50, 'x'),
                            i % 2 ? 0x200 : 0));
        }
        ASSERT_TRUE(SFileCloseArchive(handle));
        if (c.rewritten)
        {
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0x10, &handle));
            ASSERT_EQ(SFileDeleteFile(handle, "data\\file1.txt", 0), 1);
            ASSERT_TRUE(Put(handle, "late.txt", "added on the second round", 0x200));
            ASSERT_TRUE(SFileCloseArchive(handle));
        }

        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
        const std::string listfile = Load(handle, "(listfile)");
        ASSERT_NE(listfile, "<missing>");
        ASSERT_FALSE(listfile.empty());
        const long listIndex = BlockOf(handle, "(listfile)");
        const long ownIndex = BlockOf(handle, "(attributes)");
        ASSERT_GE(listIndex, 0);
        ASSERT_GE(ownIndex, 0);
        // "(attributes)" is the last entry.
        const std::vector<u32> crcs =
            CrcArray(Load(handle, "(attributes)"), static_cast<std::size_t>(ownIndex) + 1);
        ASSERT_FALSE(crcs.empty());
        EXPECT_EQ(crcs[listIndex], Crc(listfile));
        EXPECT_EQ(crcs[ownIndex], 0u);
        // The reader hands the same value out through the file.
        HSFILERecord* file = nullptr;
        ASSERT_EQ(SFileOpenFile(handle, "(listfile)", 0, &file), OPEN_ARCHIVE_FILE);
        EXPECT_EQ(SFileGetFileCRC(file), Crc(listfile));
        EXPECT_TRUE(SFileCloseFile(file));
        if (c.rewritten)
        {
            // A file the user wrote keeps its own.
            EXPECT_EQ(crcs[BlockOf(handle, "late.txt")], Crc("added on the second round"));
        }
        EXPECT_TRUE(SFileCloseArchive(handle));
    }
}

// The archive stream of the archive under test fails its writes: all of them, or those
// after the new "(listfile)" was finished (the "(attributes)" file's).
enum FaultFrom
{
    FAULT_FROM_START,
    FAULT_FROM_ATTRIBUTES,
};

IOLayer g_original;
IOLayer g_faulty;
Archive* g_archive = nullptr;
FaultFrom g_from = FAULT_FROM_START;

bool ListfileFinished()
{
    const long index = FindBlockIndex(g_archive, "(listfile)");
    return index >= 0 && (GetArchiveFileEntry(g_archive, static_cast<u32>(index)).flags & kFileExists) != 0;
}

bool FaultyWrite(IOLayer*, IORequest* request)
{
    if (g_from == FAULT_FROM_START || ListfileFinished())
    {
        return false;
    }
    return g_original.ops[IO_SLOT_WRITE](&g_original, request);
}

void FailWrites(ArchiveHandle handle, FaultFrom from)
{
    ArchiveLock lock(handle);
    IOStream* stream = lock->Stream();
    g_original = *stream->stack;
    g_faulty = g_original;
    g_faulty.ops[IO_SLOT_WRITE] = FaultyWrite;
    g_archive = lock.Get();
    g_from = from;
    stream->stack = &g_faulty;
}

// An archive of n files whose "(attributes)" has the arrays of the flags for each of
// them (sectors of 4096 bytes), then "(listfile)" and "(attributes)" at its end.
ArchiveTest::Bytes Package(int n, u32 attributeFlags)
{
    std::vector<ArchiveTest::FileSpec> files;
    std::vector<std::string> names;
    std::vector<ArchiveTest::FileAttributes> columns;
    for (int i = 0; i < n; ++i)
    {
        names.push_back("f" + std::to_string(i));
        files.push_back({names.back(), "file " + std::to_string(i)});
        ArchiveTest::FileAttributes a;
        a.crc = 0x1000u + static_cast<u32>(i);
        a.time = 0x01D0000000000000ull + static_cast<u64>(i);
        a.md5[3] = static_cast<u8>(i | 1);
        a.patch = i % 3 == 0;
        columns.push_back(a);
    }
    files.push_back({"(listfile)", ArchiveTest::ListfileOf(names)});
    columns.resize(files.size() + 1);
    files.push_back({"(attributes)", ArchiveTest::AttributesFile(attributeFlags, columns)});
    ArchiveTest::Options o;
    o.hashCount = 4096;
    return ArchiveTest::BuildArchive(files, o).bytes;
}

// Four hash slots: "a" and "b" are listed, "secret" is not, so the full table cannot
// grow (its names are incomplete); the old "(listfile)" leaves one slot free.
ArchiveTest::Bytes FullHashTable()
{
    ArchiveTest::Options o;
    o.hashCount = 4;
    return ArchiveTest::BuildArchive({{"a", "alpha"},
                                      {"b", "beta"},
                                      {"secret", "unlisted"},
                                      {"(listfile)", ArchiveTest::ListfileOf({"a", "b"})}},
                                     o)
        .bytes;
}

struct FailureCase
{
    const char* what;
    ArchiveTest::Bytes archive;
    bool fillLastSlot; // a new file takes the hash slot "(listfile)" would need
    bool faulty;
    FaultFrom from;
    const char* line;
};

TEST(SpecialFileWriteTest, EachFailingStepPrintsItsOwnLine)
{
    // With 4096-byte sectors the first sector of "(attributes)" is stored while the
    // block named is written: n files make n + 1 entries (or n + 3 with the old special
    // files kept as free space), and the arrays before that block end below 4096.
    const FailureCase cases[] = {
        {"listfile not created", FullHashTable(), true, false, FAULT_FROM_START,
         "*** WriteArchiveChanges: creating listfile failed\n"},
        {"listfile not written", Package(50, kAttributeCrc), false, true, FAULT_FROM_START,
         "*** WriteArchiveChanges: writing listfile failed\n"},
        {"attributes not created", FullHashTable(), false, false, FAULT_FROM_START,
         "*** WriteAttributeFile: creating attributes file failed\n"},
        {"CRC32 block", Package(1100, kAttributeCrc), false, true, FAULT_FROM_ATTRIBUTES,
         "*** WriteAttributeFile: writing attributes file CRC block failed\n"},
        {"time block", Package(600, kAttributeCrc | kAttributeTime), false, true, FAULT_FROM_ATTRIBUTES,
         "*** WriteAttributeFile: writing attributes file time block failed\n"},
        {"MD5 block", Package(200, kAttributeCrc | kAttributeTime | kAttributeMd5), false, true,
         FAULT_FROM_ATTRIBUTES, "*** WriteAttributeFile: writing attributes file MD5 block failed\n"},
        {"patch block", Package(1000, kAttributeCrc | kAttributePatch), false, true, FAULT_FROM_ATTRIBUTES,
         "*** WriteAttributeFile: writing attributes file deltaFlag block failed\n"},
    };
    const std::vector<std::string> all = {
        "*** WriteArchiveChanges: creating listfile failed\n",
        "*** WriteArchiveChanges: writing listfile failed\n",
        "*** WriteAttributeFile: creating attributes file failed\n",
        "*** WriteAttributeFile: writing attributes file header failed\n",
        "*** WriteAttributeFile: writing attributes file CRC block failed\n",
        "*** WriteAttributeFile: writing attributes file time block failed\n",
        "*** WriteAttributeFile: writing attributes file MD5 block failed\n",
        "*** WriteAttributeFile: writing attributes file deltaFlag block failed\n",
    };
    for (const FailureCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir dir;
        const ArchiveHandle handle = ArchiveTest::OpenBytes(dir, "a.vnq", c.archive, 0x10);
        ASSERT_NE(handle, 0u);
        {
            ArchiveLock lock(handle);
            ASSERT_TRUE(BeginArchiveModification(lock.Get()));
        }
        if (c.fillLastSlot)
        {
            ASSERT_TRUE(Put(handle, "c", "gamma", 0));
        }
        if (c.faulty)
        {
            FailWrites(handle, c.from);
        }
        testing::internal::CaptureStderr();
        const bool closed = SFileCloseArchive(handle);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(closed);
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        for (const std::string& line : all)
        {
            if (line != c.line)
            {
                EXPECT_EQ(printed.find(line), std::string::npos) << printed;
            }
        }
    }
}

TEST(SpecialFileWriteTest, TheSameArchivesWriteBackWithoutFaults)
{
    // The fixtures above fail only through the fault they are given.
    for (const u32 flags :
         {kAttributeCrc, kAttributeCrc | kAttributeTime | kAttributeMd5, kAttributeCrc | kAttributePatch})
    {
        SCOPED_TRACE(flags);
        TestSupport::TempDir dir;
        const std::string path = dir / "a.vnq";
        const ArchiveHandle handle = ArchiveTest::OpenBytes(dir, "a.vnq", Package(1000, flags), 0x10);
        ASSERT_NE(handle, 0u);
        {
            ArchiveLock lock(handle);
            ASSERT_TRUE(BeginArchiveModification(lock.Get()));
        }
        ASSERT_TRUE(SFileCloseArchive(handle));
        ArchiveHandle again = 0;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &again));
        HSFILERecord* file = nullptr;
        ASSERT_EQ(SFileOpenFile(again, "f999", 0, &file), OPEN_ARCHIVE_FILE);
        EXPECT_EQ(SFileGetFileCRC(file), 0x1000u + 999);
        EXPECT_TRUE(SFileCloseFile(file));
        EXPECT_EQ(SFileArchiveHasPatchBits(again), (flags & kAttributePatch) != 0);
        EXPECT_TRUE(SFileCloseArchive(again));
    }
}
} // namespace
