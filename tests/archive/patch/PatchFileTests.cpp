// Patch files inside archives read as the patched file: one level and chains (each
// level in an archive of higher priority than its base), partial and whole reads, raw
// patch access, and damaged headers, missing bases and chains that are too deep.
#include "archive/creation/ArchiveCreate.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/files/SpecialFiles.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/globals/ServicesEntry.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/patch/DeltaState.h"
#include "archive/patch/PatchLayers.h"
#include "archive/stream/IOStackManager.h"
#include "archive/vorna/ChecksumLayer.h"
#include "archive/writing/FileCreate.h"

#include "tests/archive/support/ArchiveTesting.h"
#include "tests/archive/support/PatchBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using ArchiveTest::FileSpec;
using PatchTest::Bytes;

namespace
{
// The bit 0x00100000 marks an entry as a patch file. The write tests below pass the same bit to
// SFileCreateFile and look for it in the finished entry.
constexpr std::uint32_t kPatchEntryFlags = 0x80000000u | 0x00100000u;

// Versions differ in length, 37 bytes more for each step, and in content, since k is added to each
// 97th byte starting at 0. Version(1) has 2037 bytes and starts with 1, Version(2) has 2074 and
// starts with 2. A result from the wrong level of a chain therefore cannot match.
Bytes Version(int k, std::size_t size = 2000)
{
    Bytes b(size + static_cast<std::size_t>(k) * 37);
    for (std::size_t i = 0; i < b.size(); ++i)
    {
        b[i] = static_cast<std::uint8_t>(i * 13 + (i >> 7) + (i % 97 == 0 ? k : 0));
    }
    return b;
}

// Built from the range and not from a C string, so zero bytes in the data are kept.
std::string Text(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// The stored data of a patch file: the patch information header, then the patch.
Bytes StoredPatch(const Bytes& patch, std::uint32_t flags = 0x80000000u, std::int64_t deltaSize = -1)
{
    // 28 is the size of this header: three 32-bit words and a 16-byte MD5 of the patch.
    Bytes stored;
    PatchTest::Append32(stored, 28);
    PatchTest::Append32(stored, flags);
    // A negative deltaSize means the real patch size. Zero cannot stand for that, because a stored
    // size of 0 is one of the damaged headers under test.
    PatchTest::Append32(stored, deltaSize < 0 ? static_cast<std::uint32_t>(patch.size())
                                              : static_cast<std::uint32_t>(deltaSize));
    const Bytes md5 = PatchTest::Md5Of(patch);
    stored.insert(stored.end(), md5.begin(), md5.end());
    stored.insert(stored.end(), patch.begin(), patch.end());
    return stored;
}

// Builds small archives in a temporary folder and opens them with chosen priorities, so that a
// patch in one finds its base in another of lower priority. Add makes one archive, Chain stacks
// several, and Load reads the result through the public call. Add records each handle it opens,
// and TearDown closes those left in the list.
class PatchFileTest : public ::testing::Test
{
protected:
    // Also called by hand between the cases of one test. It does not empty the list, so such a
    // caller has to clear m_handles itself or the handles would be closed twice.
    void TearDown() override
    {
        for (ArchiveHandle h : m_handles)
        {
            (void)SFileCloseArchive(h);
        }
        System_Vorna::SetPatchAppliedCallback(nullptr);
    }

    // An archive holding one file "data.bin" (plain, or a patch file of the given target),
    // with the entry's MD5 set to what the file reads as.
    ArchiveHandle Add(const std::string& stored, std::uint32_t priority, const Bytes& content, bool patchFile,
                      std::uint32_t archiveFlags = 0, const ArchiveTest::Options& options = {}, long flipAt = -1)
    {
        FileSpec file{"data.bin", stored};
        if (patchFile)
        {
            file.flags = kPatchEntryFlags;
            // For a patch file the entry states the size after patching, not the size of the
            // stored bytes.
            file.fileSize = content.size();
        }
        // Names follow the count of open handles: a0.vnq, a1.vnq and so on. The chain report test
        // expects these exact names, lowest priority first.
        const std::string name = "a" + std::to_string(m_handles.size()) + ".vnq";
        Bytes bytes = ArchiveTest::BuildArchive({file, {"other.txt", "x"}}, options).bytes;
        if (flipAt >= 0)
        {
            bytes[static_cast<std::size_t>(flipAt)] ^= 0x01; // after the chunk digests were taken
        }
        TestSupport::WriteFile(m_dir / name, ArchiveTest::AsString(bytes));
        ArchiveHandle h = 0;
        EXPECT_TRUE(SFileOpenArchive((m_dir / name).c_str(), priority, 0x800 | archiveFlags, &h));
        if (h != 0)
        {
            m_handles.push_back(h);
            // The lock ends with this block, before the handle goes back to the caller. Entry 0 is
            // "data.bin" because it is the first file given to BuildArchive.
            System_Vorna::ArchiveLock lock(h);
            // The digest is that of the patched content, not of the stored bytes, since reads are
            // checked against what the file reads as.
            const Bytes md5 = PatchTest::Md5Of(content);
            System_Vorna::SetEntryMd5(lock.Get(), 0, md5.data());
        }
        return h;
    }

    // A chain v0 -> v1 -> ... -> v(levels), level k in an archive of priority k.
    ArchiveHandle Chain(int levels)
    {
        // Level 0 is the plain file. With levels = 0 its handle is returned, otherwise that of the
        // highest patch, which is where a test has to open the file to get the full chain.
        ArchiveHandle top = Add(Text(Version(0)), 0, Version(0), false);
        for (int k = 1; k <= levels; ++k)
        {
            const Bytes patch = PatchTest::BuildChunkedPacked(Version(k - 1), Version(k));
            top = Add(Text(StoredPatch(patch)), static_cast<std::uint32_t>(k), Version(k), true);
        }
        return top;
    }

    // The whole file through SFileLoadFile; ok false when loading fails.
    Bytes Load(ArchiveHandle h, bool* ok)
    {
        // Starts as null because the buffer is handed to SFileFreeBuffer after a failed load too.
        void* buffer = nullptr;
        Halvorne::u32 size = 0;
        *ok = SFileLoadFile(h, "data.bin", &buffer, &size, 0, 0);
        Bytes out;
        if (*ok)
        {
            // Copied out before the library's buffer is freed below.
            out.assign(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
        }
        (void)SFileFreeBuffer(buffer);
        return out;
    }

    TestSupport::TempDir m_dir;
    std::vector<ArchiveHandle> m_handles;
};

TEST_F(PatchFileTest, OneLevelReadsAsThePatchedFile)
{
    const Bytes source = Version(0);
    const Bytes target = Version(1);
    Add(Text(source), 0, source, false);
    const ArchiveHandle top =
        Add(Text(StoredPatch(PatchTest::BuildChunked(source, target, "BSDP", PatchTest::BuildBsDiff(source, target)))),
            1, target, true);
    bool ok = false;
    EXPECT_EQ(Load(top, &ok), target);
    EXPECT_TRUE(ok);

    // In pieces: the chain is applied once and kept for the later pieces.
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(top, "data.bin", 0, &file), 1);
    // The size is that of the patched file, and it is already right before the first read.
    EXPECT_EQ(SFileGetFileSize(file), target.size());
    Bytes pieces;
    Halvorne::u8 piece[333];
    Halvorne::u32 read = 0;
    // The end shows as a successful read of 0 bytes. The 2037 bytes arrive as six pieces of 333
    // and one of 39, so the last read with data is a short one.
    while (SFileReadFile(file, piece, sizeof piece, &read) && read != 0)
    {
        pieces.insert(pieces.end(), piece, piece + read);
    }
    EXPECT_EQ(pieces, target);
    Halvorne::u8 before[16];
    Halvorne::u8 after[16];
    // The two digests come from the patch: the file before it is applied and the file after.
    ASSERT_TRUE(SFileGetPatchMD5s(file, before, after));
    EXPECT_EQ(Bytes(before, before + 16), PatchTest::Md5Of(source));
    EXPECT_EQ(Bytes(after, after + 16), PatchTest::Md5Of(target));
    EXPECT_TRUE(SFileCloseFile(file));
}

TEST_F(PatchFileTest, ChainsApplyTheDeepestPatchFirst)
{
    // Static so that the lambda can use it without a capture, as a lambda with captures does not
    // convert to a plain function pointer. It is reset below because it keeps its value when the
    // test is repeated in one process.
    static int applied = 0;
    applied = 0;
    System_Vorna::SetPatchAppliedCallback([](const Halvorne::u8*, Halvorne::u64, System_Vorna::IOStream*,
                                             const Halvorne::u8*) { ++applied; });
    const ArchiveHandle top = Chain(2);
    bool ok = false;
    EXPECT_EQ(Load(top, &ok), Version(2));
    EXPECT_TRUE(ok);
    // Two patches are applied, but the callback runs once for the whole read, not once a level.
    EXPECT_EQ(applied, 1);
}

TEST_F(PatchFileTest, AWrongIntermediateResultFailsTheDeeperLevel)
{
    // Level 1 claims to give v1 but its patch produces something else: its own MD5 check
    // after applying fails, so level 2 never runs.
    Add(Text(Version(0)), 0, Version(0), false);
    Bytes wrong = Version(1);
    // The length stays that of Version(1), so the MD5 check has to find the difference, not a size
    // check.
    wrong[5] ^= 0xFF;
    // The patch header names the digests of versions 0 and 1, while the diff inside leads to the
    // wrong bytes.
    Bytes patch = PatchTest::BuildChunked(Version(0), Version(1), "BSDP", PatchTest::BuildBsDiff(Version(0), wrong));
    Add(Text(StoredPatch(patch)), 1, Version(1), true);
    const ArchiveHandle top = Add(Text(StoredPatch(PatchTest::BuildChunkedPacked(Version(1), Version(2)))), 2,
                                  Version(2), true);
    const int marker = Halvorne::Debug::ChainDepth();
    bool ok = true;
    (void)Load(top, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(ArchiveTest::PushedText(marker, "PatchIntoBuffer - PatchLevel error"));
}

TEST_F(PatchFileTest, ChainsDeeperThanTheBoundFail)
{
    // Exactly as many patches as allowed still have to work. The next patch sits on top of this
    // same chain, so one level more is the sole difference between success and failure.
    const ArchiveHandle ok32 = Chain(System_Vorna::kMaxPatchChain);
    bool ok = false;
    EXPECT_EQ(Load(ok32, &ok), Version(System_Vorna::kMaxPatchChain));
    EXPECT_TRUE(ok);
    // The literals 32 and 33 follow from a kMaxPatchChain of 32. If the bound changes, they and
    // the priority below have to change with it.
    const Bytes patch = PatchTest::BuildChunkedPacked(Version(32), Version(33));
    const ArchiveHandle top = Add(Text(StoredPatch(patch)), 33, Version(33), true);
    (void)Load(top, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(PatchFileTest, ABrokenHeaderOrPatchFailsTheRead)
{
    const Bytes source = Version(0);
    const Bytes target = Version(1);
    const Bytes patch = PatchTest::BuildChunkedPacked(source, target);
    // Valid in form, but it leads from a version to itself, so both digests in it are equal.
    Bytes samePatch = PatchTest::BuildChunkedPacked(source, source);
    // The messages print the header flags as a signed number: 0x80000001 appears as -2147483647
    // and the regular 0x80000000 as -2147483648. The cut cases state how many bytes were read, 7
    // and 20 of the 28 in the header. The size case claims one byte more than is stored.
    const struct
    {
        const char* name;
        std::string stored;
        std::string text;
    } cases[] = {
        {"flags", Text(StoredPatch(patch, 0x80000001u)), "ReadAndInitializeMetadata - meta corrupted 0 -2147483647"},
        {"7 bytes", Text(StoredPatch(patch)).substr(0, 7), "ReadAndInitializeMetadata - read incomplete 7"},
        {"header cut", Text(StoredPatch(patch)).substr(0, 20), "ReadAndInitializeMetadata - read incomplete 20"},
        {"delta size 0", Text(StoredPatch(patch, 0x80000000u, 0)), "AdjustHandleBlockEntry - m_deltaSize is 0"},
        {"delta past the stored bytes", Text(StoredPatch(patch, 0x80000000u, static_cast<std::int64_t>(patch.size()) + 1)),
         "ReadAndInitializeMetadata - meta corrupted 0 -2147483648"},
        {"MD5 before = after", Text(StoredPatch(samePatch)), "delta_open - error and close"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Closes the archives of the previous case first. Add starts its numbering again from the
        // emptied list and writes to the same file names.
        TearDown();
        m_handles.clear();
        Add(Text(source), 0, source, false);
        const ArchiveHandle top = Add(c.stored, 1, target, true);
        // Taken after the archives are set up, so just records pushed by the read count.
        const int marker = Halvorne::Debug::ChainDepth();
        bool ok = true;
        (void)Load(top, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(ArchiveTest::PushedText(marker, c.text));
    }
}

TEST_F(PatchFileTest, AMissingBaseFailsAndMarksTheChainIncomplete)
{
    const Bytes patch = PatchTest::BuildChunkedPacked(Version(0), Version(1));
    Add(Text(Version(5)), 0, Version(5), false); // same name, other content: not the base
    const ArchiveHandle top = Add(Text(StoredPatch(patch)), 1, Version(1), true);
    HSFILERecord* file = nullptr;
    // Opening succeeds although the base is missing, because the chain is first followed when data
    // is read.
    ASSERT_EQ(SFileOpenFile(top, "data.bin", 0, &file), 1);
    const int marker = Halvorne::Debug::ChainDepth();
    Halvorne::u8 byte = 0;
    Halvorne::u32 read = 0;
    // Either outcome is accepted, a false return or a read that delivers no byte. What must not
    // happen is success with one byte.
    EXPECT_FALSE(SFileReadFile(file, &byte, 1, &read) && read == 1);
    EXPECT_TRUE(ArchiveTest::PushedText(marker, "OpenSrcFile - fail to open "));
    EXPECT_EQ(file->stream->chainComplete, 0);
    EXPECT_TRUE(SFileCloseFile(file));
    // Opened with flag 0x2000 the header is read at once, and the open itself fails.
    file = nullptr;
    EXPECT_EQ(SFileOpenFile(top, "data.bin", System_Vorna::kRawPatchAccess, &file), 0);
    // The pointer was cleared after the earlier close, so this shows that a failed open leaves no
    // file behind.
    EXPECT_EQ(file, nullptr);
}

TEST_F(PatchFileTest, ReadsAtTheEndAndRawAccess)
{
    const Bytes source = Version(0);
    const Bytes target = Version(1);
    const Bytes patch = PatchTest::BuildChunkedPacked(source, target);
    Add(Text(source), 0, source, false);
    const ArchiveHandle top = Add(Text(StoredPatch(patch)), 1, target, true);
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(top, "data.bin", 0, &file), 1);
    (void)SFileSetFilePointer(file, static_cast<Halvorne::i64>(target.size()), 0);
    Halvorne::u8 byte = 0;
    // Starts at 7 so that the 0 checked below must have been written by the call. Reading at the
    // end is a success with no bytes, not an error.
    Halvorne::u32 read = 7;
    EXPECT_TRUE(SFileReadFile(file, &byte, 1, &read));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(SFileCloseFile(file));

    // With raw patch access the file is its patch data.
    const ArchiveHandle raw = Add(Text(StoredPatch(patch)), 2, target, true, System_Vorna::kRawPatchAccess);
    ASSERT_EQ(SFileOpenFile(raw, "data.bin", 0, &file), 1);
    EXPECT_EQ(SFileGetFileSize(file), patch.size());
    Bytes bytes(patch.size());
    ASSERT_TRUE(SFileReadFile(file, bytes.data(), static_cast<Halvorne::u32>(bytes.size()), &read));
    EXPECT_EQ(read, patch.size());
    EXPECT_EQ(bytes, patch);
    EXPECT_TRUE(SFileCloseFile(file));
}

TEST_F(PatchFileTest, ArchivesWithChunkDigestsValidateThePatchData)
{
    // Chunks of 64 bytes are small enough that header and patch data spread over several digests.
    ArchiveTest::Options chunks;
    chunks.version = 3;
    chunks.rawChunkSize = 64;
    chunks.chunkDigests = true;
    const Bytes source = Version(0);
    const Bytes target = Version(1);
    const std::string stored = Text(StoredPatch(PatchTest::BuildChunkedPacked(source, target)));
    Add(Text(source), 0, source, false, 0, chunks);
    const ArchiveHandle top = Add(stored, 1, target, true, 0, chunks);
    bool ok = false;
    EXPECT_EQ(Load(top, &ok), target);
    EXPECT_TRUE(ok);
    // A changed header byte no longer matches its chunk's digest: the header read itself
    // fails (without the digests it would be read and found corrupt).
    const ArchiveHandle damaged = Add(stored, 2, target, true, 0, chunks, 208 + 2);
    // Repair is switched off so that the damaged bytes lead to a failed read. The setting takes no
    // archive handle, so it is switched back before the checks, whatever their outcome.
    SFileDisableRepair(true);
    const int marker = Halvorne::Debug::ChainDepth();
    (void)Load(damaged, &ok);
    SFileDisableRepair(false);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(ArchiveTest::PushedText(marker, "ReadAndInitializeMetadata - fail in readFunc "));
}

TEST_F(PatchFileTest, WrittenPatchFilesReadBack)
{
    const Bytes source = Version(0);
    const Bytes target = Version(1);
    const Bytes patch = PatchTest::BuildChunkedPacked(source, target);
    Add(Text(source), 0, source, false);
    const std::string path = m_dir / "written.vnq";
    ArchiveHandle h = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 0, &h, nullptr));
    HSFILERecord* file = nullptr;
    // The size announced here is that of the bare patch. The information header is added by the
    // writing code, as the stored size checked below shows.
    ASSERT_TRUE(SFileCreateFile(h, "data.bin", static_cast<Halvorne::u32>(patch.size()), 0x00100000u | 0x400u, &file));
    EXPECT_TRUE(SFileWriteFile(file, patch.data(), static_cast<Halvorne::u32>(patch.size())));
    EXPECT_TRUE(SFileCloseFile(file));
    bool ok = false;
    EXPECT_EQ(Load(h, &ok), target); // in the same session
    EXPECT_TRUE(ok);
    ASSERT_TRUE(SFileCloseArchive(h));

    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 1, 0x800, &h));
    // Added after the reopening, so TearDown closes this handle. The first one was closed by the
    // test itself and must not be in the list.
    m_handles.push_back(h);
    EXPECT_EQ(Load(h, &ok), target);
    EXPECT_TRUE(ok);
    {
        // The inner block releases the lock before TearDown closes the archive.
        System_Vorna::ArchiveLock lock(h);
        const long index = ArchiveTest::BlockOf(h, "data.bin");
        // Checked before the cast below, where a negative index would turn into a huge unsigned
        // one.
        ASSERT_GE(index, 0);
        const System_Vorna::BlockEntry& entry = lock->blocks[static_cast<std::size_t>(index)];
        EXPECT_EQ(entry.storedSize, patch.size() + 28);
        // The entry holds the size after patching, although the file was created with the size of
        // the patch.
        EXPECT_EQ(entry.fileSize, target.size());
        EXPECT_NE(entry.flags & 0x00100000u, 0u);
    }
}

TEST_F(PatchFileTest, AWriteWithoutThePatchChunksFails)
{
    const std::string path = m_dir / "bad.vnq";
    ArchiveHandle h = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 0, &h, nullptr));
    HSFILERecord* file = nullptr;
    const Bytes junk(100, 0x42);
    ASSERT_TRUE(SFileCreateFile(h, "data.bin", 100, 0x00100000u | 0x400u, &file));
    // The data has none of the tags a patch needs, so the write itself is refused and the fault
    // does not wait for a later read. The archive still has to close normally.
    EXPECT_FALSE(SFileWriteFile(file, junk.data(), 100));
    (void)SFileCloseFile(file);
    EXPECT_TRUE(SFileCloseArchive(h));
}

// Shared at namespace level because the report callback is a plain function without a context
// argument. Tests clear it before they install the callback.
std::vector<std::string> g_reports;

// Copies name and report into one string, joined by "|", so one comparison covers both.
void RecordReport(const char* name, const char* report)
{
    g_reports.push_back(std::string(name) + "|" + report);
}

// Upper case with two digits a byte, to match the digest as printed in the report.
std::string Hex(const Bytes& digest)
{
    std::string text;
    for (std::uint8_t byte : digest)
    {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", byte);
        text += two;
    }
    return text;
}

TEST_F(PatchFileTest, AVerificationMismatchReportsEveryArchiveOfThePatchChain)
{
    g_reports.clear();
    SFileSetVerifyReportCallback(RecordReport);
    const ArchiveHandle top = Chain(2);
    {
        // The top file is registered for verification against a digest it does not have.
        System_Vorna::ArchiveLock lock(top);
        // The entry is a copy, so the changes take effect when it is put back below. The lock
        // covers both steps.
        System_Vorna::BlockEntry entry = System_Vorna::GetArchiveFileEntry(lock.Get(), 0);
        // Add stored the correct digest, and one flipped bit is enough to make it wrong.
        entry.md5[0] ^= 1;
        entry.signatureRegistered = 1;
        ASSERT_TRUE(System_Vorna::SetArchiveFileEntry(lock.Get(), 0, entry));
    }
    SFileSetVerifyOnRead(1);
    HSFILERecord* file = nullptr;
    ASSERT_EQ(SFileOpenFile(top, "data.bin", 0, &file), 1);
    const Bytes content = Version(2);
    // Two reads (one alone would be retried silently first); the second reaches the end.
    Bytes bytes(content.size());
    EXPECT_TRUE(System_Vorna::StreamReadAt(file->stream, bytes.data(), 0, 1000, nullptr));
    // Version(2) has 2074 bytes, so this read takes the remaining 1074. The digest can be compared
    // once the end is reached, which is why the first read succeeds and this one fails.
    EXPECT_FALSE(System_Vorna::StreamReadAt(file->stream, bytes.data() + 1000, 1000,
                                            static_cast<Halvorne::u32>(content.size() - 1000), nullptr));
    EXPECT_TRUE(SFileCloseFile(file));
    // The global settings are put back before the ASSERT below, which leaves the test at once when
    // it fails.
    SFileSetVerifyOnRead(0);
    SFileSetVerifyReportCallback(nullptr);
    ASSERT_EQ(g_reports.size(), 1u);
    // The report holds the digest of the data actually read, the size and a 0, then the archives
    // of the chain, from the top patch down to the plain base file.
    EXPECT_EQ(g_reports[0], "data.bin|" + Hex(PatchTest::Md5Of(content)) + " " +
                                std::to_string(content.size()) + " 0\n" + (m_dir / "a2.vnq") + "\n" +
                                (m_dir / "a1.vnq") + "\n" + (m_dir / "a0.vnq") + "\n");
}

TEST(PatchChainReportTest, APatchWithoutItsBaseEndsTheChainBroken)
{
    // This test opens no archive and builds its stream by hand, so the services are installed
    // explicitly.
    System_Vorna::InstallArchiveServices();
    g_reports.clear();
    SFileSetVerifyReportCallback(RecordReport);
    SFileSetVerifyOnRead(1);
    System_Vorna::BlockEntry entry;
    entry.fileSize = 1000;
    entry.signatureRegistered = 1; // and an all-zero expected MD5
    // No archive is given, and the report shows "<<Direct File>>" in the place of an archive path.
    System_Vorna::IOStream* stream = System_Vorna::IOStream::Allocate("broken.bin", nullptr, &entry, 0);
    ASSERT_NE(stream, nullptr);
    stream->stack = System_Vorna::IOStackManager::GetLayerStack(System_Vorna::IO_LAYER_MEMORY |
                                                                System_Vorna::IO_LAYER_CHECKSUM);
    System_Vorna::IORequest open{};
    open.op = System_Vorna::IO_OPEN;
    open.stream = stream;
    ASSERT_TRUE(System_Vorna::IssueRequest(stream, &open));
    HSFILERecord* box = System_Vorna::BoxStream(stream);
    // A local object. The stream just borrows its address, so the pointer is cleared before the
    // stream's record is freed.
    System_Vorna::DeltaState state; // a patch whose base file is gone
    stream->deltaState = &state;
    // Marked as already repaired, so that this one read over the whole file leads to a report and
    // not to a silent retry.
    stream->repaired = 1;
    std::string buffer(1000, '\0');
    EXPECT_FALSE(System_Vorna::StreamReadAt(stream, buffer.data(), 0, 1000, nullptr));
    stream->deltaState = nullptr;
    System_Vorna::FreeFileRecord(box);
    SFileSetVerifyOnRead(0);
    SFileSetVerifyReportCallback(nullptr);
    ASSERT_EQ(g_reports.size(), 1u);
    // Searched for and not compared in full, because the report starts with a digest this test
    // does not compute. The chain list has to end with the broken marker.
    EXPECT_NE(g_reports[0].find(" 1000 0\n<<Direct File>>\n<<Broken Delta File Found>>\n"), std::string::npos)
        << g_reports[0];
}

TEST_F(PatchFileTest, AnUnreadPatchFileClosesCleanly)
{
    Add(Text(Version(0)), 0, Version(0), false);
    const ArchiveHandle top =
        Add(Text(StoredPatch(PatchTest::BuildChunkedPacked(Version(0), Version(1)))), 1, Version(1), true);
    HSFILERecord* file = nullptr;
    // The file is opened but not read, so closing has to work on a patch file whose chain was not
    // yet followed.
    ASSERT_EQ(SFileOpenFile(top, "data.bin", 0, &file), 1);
    EXPECT_TRUE(SFileCloseFile(file));
    // The archive's references are all given back: it closes (and its slot frees).
    EXPECT_TRUE(SFileCloseArchive(top));
    // The handle was closed by the test, and it was the last one added. Removing it keeps TearDown
    // from closing it again.
    m_handles.pop_back();
}
} // namespace
