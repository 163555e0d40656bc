// Partial files on disk: the bytes of each state, resuming, adopting a complete copy,
// starting over on any mismatch or damaged trailer, laying a file of another chunk size
// out again, the lock between processes, and a disk that fills up.
#include "streaming/partial/PartialFile.h"

#include "core/base/ErrorChain.h"
#include "streaming/partial/PartialFileFormat.h"

#include "tests/streaming/StreamingTesting.h"
#include "tests/streaming/partial/PartialFileTestBytes.h"
#include "tests/streaming/partial/PartialFileTestStack.h"
#include "tests/support/HoldingChild.h"
#include "tests/support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Storage;
using PartialTesting::Pattern;
using PartialTesting::TrailerBytes;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace
{
constexpr u32 kChunk = 16384;
constexpr u64 kSize = 40000; // three chunks, the last 7232 bytes

// A disk that takes so many more bytes and then reports itself full (last error 11).
std::atomic<i64> g_diskRoom{0};

// Stands in for the write step of a layer. A write is refused whole or passed on whole: with room
// for 100 bytes, a 1-byte write goes through and leaves 99, while one of 16384 fails and leaves
// the room as it was.
bool FullDiskWrite(File::StackLayer** holder, File::StackRequest* request)
{
    // Compared before anything is subtracted, so a write of exactly the remaining room still fits
    // and the room never drops below zero through a refusal.
    if (g_diskRoom.load() < static_cast<i64>(request->count))
    {
        Debug::SetLastError(11);
        return false;
    }
    g_diskRoom -= request->count;
    // Handing the request to the layer below performs the real write; returning true without it
    // would report bytes as written that never reached the file.
    return File::DispatchRequest(&(*holder)->next, request);
}

File::StackHandlerTable MakeFullDiskTable()
{
    File::StackHandlerTable table{};
    // The table slot is the operation's value divided by 4. The other slots stay empty, and the
    // tests still open and read through this layer, so those requests are served further down.
    table.handlers[File::STACK_OP_WRITE_AT / 4] = FullDiskWrite;
    return table;
}

const File::StackHandlerTable kFullDisk = MakeFullDiskTable();

// A full-disk layer over the given stack, released with the object.
struct FullDiskStack
{
    // A failed MakeLayer leaves layer null instead of throwing, so every test asserts on it before
    // use.
    explicit FullDiskStack(File::StackLayer** below) : layer(File::MakeLayer(&kFullDisk))
    {
        if (layer != nullptr)
        {
            File::AssignLayer(&layer->next, *below);
        }
    }
    // Partial files opened on this layer must be gone before it is released. The tests declare
    // them after the stack object or in an inner scope, so they are destroyed first.
    ~FullDiskStack()
    {
        if (layer != nullptr)
        {
            (void)File::ReleaseLayer(layer);
        }
    }
    File::StackLayer* layer;
};

// Opens of files named "Data.bin" fail so many more times (as a busy file might).
std::atomic<int> g_failOpens{0};

// Fails an open before it reaches the disk. The error goes on the chain under the file facility,
// which sets it apart from the partial-file error the retry test pushes beforehand.
bool FlakyOpen(File::StackLayer** holder, File::StackRequest* request)
{
    const std::string path = request->path != nullptr ? request->path : "";
    // The counter is tested last, so opens of other names, such as the lock file, do not use it
    // up. fetch_sub returns the old value: starting at 2, the opens see 2 and 1 and fail, and the
    // third sees 0 and passes. The length test keeps size() - 8 from wrapping.
    if (path.size() >= 8 && path.compare(path.size() - 8, 8, "Data.bin") == 0 && g_failOpens.fetch_sub(1) > 0)
    {
        Debug::PushError(4, "flaky open", Debug::FACILITY_FILE);
        return false;
    }
    return File::DispatchRequest(&(*holder)->next, request);
}

File::StackHandlerTable MakeFlakyTable()
{
    File::StackHandlerTable table{};
    table.handlers[File::STACK_OP_OPEN / 4] = FlakyOpen;
    return table;
}

const File::StackHandlerTable kFlakyOpen = MakeFlakyTable();

// Opens of the data file, counted on their way down.
std::atomic<int> g_dataOpens{0};

// The count goes up before the request is passed on, so an open that fails further down counts as
// an attempt too. A name ending in "Data.bin.lock" does not match.
bool CountingOpen(File::StackLayer** holder, File::StackRequest* request)
{
    const std::string path = request->path != nullptr ? request->path : "";
    if (path.size() >= 8 && path.compare(path.size() - 8, 8, "Data.bin") == 0)
    {
        ++g_dataOpens;
    }
    return File::DispatchRequest(&(*holder)->next, request);
}

File::StackHandlerTable MakeCountingTable()
{
    File::StackHandlerTable table{};
    table.handlers[File::STACK_OP_OPEN / 4] = CountingOpen;
    return table;
}

const File::StackHandlerTable kCountingOpen = MakeCountingTable();

bool FileExists(const std::string& path)
{
    struct stat data;
    return ::stat(path.c_str(), &data) == 0;
}

// Each test gets its own folder and its own hold on the stack. Partial files are kept in locals of
// the test bodies, so they are closed before these members are destroyed.
class PartialFileTest : public ::testing::Test
{
protected:
    void SetUp() override { SetPartialOpenQuickRetries(true); }
    void TearDown() override
    {
        SetPartialOpenQuickRetries(false);
        ClearSavedChunkProgress();
    }

    // Returns null when the open fails, so callers assert before use. The defaults describe one
    // file of 40000 bytes, version 7, and a test passes only the values it wants to differ.
    std::unique_ptr<PartialFile> Open(u64 size = kSize, u32 version = 7, u32 chunk = kChunk)
    {
        return std::unique_ptr<PartialFile>(OpenPartialFile(m_stack.Holder(), m_path.c_str(), size, version, chunk,
                                                            nullptr));
    }

    // The bytes depend on their offset in the file, so data that lands in or is read from the
    // wrong place differs from Pattern at the expected offset.
    bool WriteChunk(PartialFile& partial, u64 offset, u32 count)
    {
        const std::string bytes = Pattern(offset, count);
        return partial.Write(bytes.data(), offset, count);
    }

    TestSupport::TempDir m_dir;
    // The folder "sub" does not exist at the start. OpenPartialFile creates it, while tests that
    // put a file there beforehand have to make it themselves.
    std::string m_path = m_dir / "sub/Data.bin";
    PartialTesting::HeldStack m_stack;
};
} // namespace

TEST_F(PartialFileTest, ANewFileIsDataThenBitfieldThenTrailerOnDisk)
{
    auto partial = Open();
    ASSERT_NE(partial, nullptr);
    EXPECT_FALSE(partial->IsReadOnly());
    EXPECT_TRUE(FileExists(m_path + ".lock"));
    std::string disk = ReadFile(m_path);
    // 40000 data bytes, one bitfield byte for three chunks and the 24-byte trailer: the file has
    // its full length of 40025 before any chunk is written.
    ASSERT_EQ(disk.size(), kSize + 1 + kTrailerSize);
    EXPECT_EQ(disk.substr(kSize), std::string(1, '\0') + TrailerBytes(7, kSize, kChunk));
    // "ptv3", format 3, version 7, size 40000, chunk 16384.
    EXPECT_EQ(disk.substr(kSize + 1, 8), std::string("ptv3\x03\x00\x00\x00", 8));

    ASSERT_TRUE(WriteChunk(*partial, 32768, 7232)); // the short last chunk
    partial.reset();
    disk = ReadFile(m_path);
    ASSERT_EQ(disk.size(), kSize + 1 + kTrailerSize);
    // Bits count from the lowest, one for each chunk, so chunk 2 alone gives 0x04.
    EXPECT_EQ(disk[kSize], '\x04');
    EXPECT_EQ(disk.substr(32768, 7232), Pattern(32768, 7232));
    EXPECT_FALSE(FileExists(m_path + ".lock")) << "the holder deletes its lock file";
}

TEST_F(PartialFileTest, WritesKeepToWholeChunks)
{
    auto partial = Open();
    ASSERT_NE(partial, nullptr);
    struct Case
    {
        u64 offset;
        u32 count;
        bool ok;
    };
    // A write has to start at a chunk boundary and stop at one or at the exact end of the data.
    // 32768 + 7000 = 39768 stops short of 40000 and 32768 + 16384 = 49152 runs past it, while
    // 16384 + 23616 = 40000 fits.
    const Case cases[] = {
        {32768, 7000, false},  // short, but not the file's end
        {100, kChunk, false},  // not at a chunk boundary
        {32768, kChunk, false}, // past the end
        {49152, 16, false},    // starts past the end
        {0, 0, false},
        {0, kChunk, true},
        {16384, static_cast<u32>(kSize - 16384), true}, // chunks 1 and 2 together, to the end
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(WriteChunk(*partial, c.offset, c.count), c.ok) << c.offset << "+" << c.count;
    }
    EXPECT_TRUE(partial->IsRangeLocal(0, kSize));
}

TEST_F(PartialFileTest, AReopenedFileResumesWithTheChunksItHad)
{
    {
        // The inner scope closes the first partial file. Without that, the second open would find
        // the lock still held and come up read-only.
        auto partial = Open();
        ASSERT_NE(partial, nullptr);
        ASSERT_TRUE(WriteChunk(*partial, 16384, kChunk));
    }
    auto partial = Open();
    ASSERT_NE(partial, nullptr);
    EXPECT_FALSE(partial->IsComplete());
    EXPECT_TRUE(partial->IsRangeLocal(16384, kChunk));
    EXPECT_FALSE(partial->IsRangeLocal(0, 1));
    EXPECT_EQ(partial->GetLocalAmount(), kChunk);
    std::string buffer(kChunk, '\0');
    EXPECT_TRUE(partial->Read(buffer.data(), 16384, kChunk));
    EXPECT_EQ(buffer, Pattern(16384, kChunk));
    // The range lies inside the file, where ten bytes could be read, so the refusal comes from the
    // clear bit of chunk 0 rather than from the disk.
    EXPECT_FALSE(partial->Read(buffer.data(), 0, 10)) << "a missing chunk is never served";
    EXPECT_FALSE(partial->Read(buffer.data(), kSize - 5, 10)) << "past the end";
}

TEST_F(PartialFileTest, ACompleteCopyWithItsTrailerIsAdopted)
{
    ASSERT_EQ(::mkdir((m_dir / "sub").c_str(), 0755), 0);
    // 0x07 sets the bits of all three chunks, so nothing has to be written through the partial
    // file for it to be complete.
    WriteFile(m_path, Pattern(0, kSize) + "\x07" + TrailerBytes(7, kSize, kChunk));
    auto partial = Open();
    ASSERT_NE(partial, nullptr);
    EXPECT_TRUE(partial->IsComplete());
    EXPECT_EQ(partial->GetLocalAmount(), kSize);
    std::string buffer(kSize, '\0');
    ASSERT_TRUE(partial->Read(buffer.data(), 0, kSize));
    EXPECT_EQ(buffer, Pattern(0, kSize));
}

TEST_F(PartialFileTest, AVersionOfTheSameMagnitudeMatchesAndAnyOtherStartsOver)
{
    {
        auto partial = Open(kSize, 7);
        ASSERT_NE(partial, nullptr);
        ASSERT_TRUE(WriteChunk(*partial, 0, kChunk));
    }
    {
        // As a u32 this is 4294967289, which matches the stored 7 only because an open compares
        // magnitudes. TrailerMatches, tested further down, compares exactly.
        auto partial = Open(kSize, static_cast<u32>(-7));
        ASSERT_NE(partial, nullptr);
        EXPECT_TRUE(partial->IsRangeLocal(0, kChunk));
    }
    auto partial = Open(kSize, 8);
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->GetLocalAmount(), 0u);
    partial.reset();
    // Starting over replaces the version in the trailer as well as clearing the bitfield, so a
    // later open with 8 would resume this file.
    EXPECT_EQ(ReadFile(m_path).substr(kSize), std::string(1, '\0') + TrailerBytes(8, kSize, kChunk));
}

// The chunk size setting changed since the file was written: the storage's chunks are
// whole chunks of the file's, so the file keeps the chunks it has, in its own size.
TEST_F(PartialFileTest, AFileOfAnotherChunkSizeKeepsItsChunksAndItsChunkSize)
{
    ASSERT_EQ(::mkdir((m_dir / "sub").c_str(), 0755), 0);
    // Chunks of 8192: five, of which 0, 2 and 4 (the short last one) are on disk.
    WriteFile(m_path, Pattern(0, kSize) + "\x15" + TrailerBytes(7, kSize, 8192));
    {
        // Open asks for 16384, which is two chunks of 8192. A storage chunk therefore always fills
        // whole chunks of the file, and nothing has to be laid out again.
        auto partial = Open();
        ASSERT_NE(partial, nullptr);
        EXPECT_EQ(partial->GetChunkSize(), 8192u);
        EXPECT_FALSE(partial->IsComplete());
        // Chunks 0 and 2 count 8192 each and the short chunk 4 counts 40000 - 32768 = 7232,
        // together 23616 bytes.
        EXPECT_EQ(partial->GetLocalAmount(), 8192u + 8192u + (kSize - 32768));
        EXPECT_TRUE(partial->IsRangeLocal(16384, 8192));
        EXPECT_FALSE(partial->IsRangeLocal(8192, 1));
        std::string buffer(8192, '\0');
        ASSERT_TRUE(partial->Read(buffer.data(), 16384, 8192));
        EXPECT_EQ(buffer, Pattern(16384, 8192));
        ASSERT_TRUE(WriteChunk(*partial, 8192, 8192)); // chunk 1, in the file's own size
        EXPECT_TRUE(partial->IsRangeLocal(0, 24576));
    }
    // Writing chunk 1 adds 0x02 to 0x15, giving 0x17, and the trailer still says 8192 although the
    // open asked for 16384.
    EXPECT_EQ(ReadFile(m_path).substr(kSize), std::string(1, '\x17') + TrailerBytes(7, kSize, 8192));
    auto partial = Open();
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->GetChunkSize(), 8192u);
    EXPECT_TRUE(partial->IsRangeLocal(0, 24576));
    EXPECT_FALSE(partial->IsRangeLocal(24576, 1));
}

// The chunk size setting changed since the file was written, and the storage's chunks
// are not whole chunks of the file's: the holder lays the file out again in the size it
// opens with, a chunk kept only when every chunk of the file's that it overlaps was there.
TEST_F(PartialFileTest, AFileOfALargerOrUnevenChunkSizeKeepsTheChunksItWhollyHasInTheSizeOpenedWith)
{
    ASSERT_EQ(::mkdir((m_dir / "sub").c_str(), 0755), 0);
    struct Case
    {
        const char* what;
        u32 written; // the trailer's chunk size
        u8 bits;     // and its bitfield
        u32 opened;
        u8 kept; // the bitfield in the size opened with
    };
    const Case cases[] = {
        // Chunks of 32768 (0 of two on disk) as chunks of 16384: each gives two.
        {"a larger chunk size", 32768, 0x01, 16384, 0x03},
        {"a larger chunk size, only its short last chunk there", 32768, 0x02, 16384, 0x04},
        {"a larger chunk size, every chunk there", 32768, 0x03, 16384, 0x07},
        // Chunks of 12288 (0, 1 and 3 of four on disk) as chunks of 8192: 0, 1 and 2
        // lie in chunks there, 3 in the missing 2, and 4 overlaps 2 and 3.
        {"an uneven chunk size", 12288, 0x0B, 8192, 0x07},
        // As chunks of 16384: 0 lies in 0 and 1, 1 overlaps the missing 2, and 2 does too.
        {"an uneven smaller chunk size", 12288, 0x0B, 16384, 0x01},
        {"an uneven chunk size, every chunk there", 12288, 0x0F, 8192, 0x1F},
        {"an uneven chunk size, none there", 12288, 0x00, 8192, 0x00},
    };
    for (const Case& c : cases)
    {
        // Every row starts from a file with correct data throughout, so the kept bits depend on
        // the old bitfield and the two chunk sizes alone.
        WriteFile(m_path, Pattern(0, kSize) + std::string(1, static_cast<char>(c.bits)) +
                              TrailerBytes(7, kSize, c.written));
        // Rounded up so that the short last chunk counts: 40000 bytes are five chunks of 8192 or
        // three of 16384.
        const u64 chunks = (kSize + c.opened - 1) / c.opened;
        u64 local = 0;
        for (u64 i = 0; i < chunks; ++i)
        {
            // The last chunk adds only what remains of the data. With bits 0x04 and chunks of
            // 16384 the sum is 7232, not 16384.
            local += (c.kept >> i & 1) != 0 ? std::min<u64>(c.opened, kSize - i * c.opened) : 0;
        }
        // Used right after the new layout and again after a reopen, so the state in memory and the
        // state read back from disk are held to the same expectations.
        const auto check = [&](PartialFile& partial, const char* when)
        {
            EXPECT_EQ(partial.GetChunkSize(), c.opened) << c.what << when;
            EXPECT_EQ(partial.IsComplete(), local == kSize) << c.what << when;
            EXPECT_EQ(partial.GetLocalAmount(), local) << c.what << when;
            for (u64 i = 0; i < chunks; ++i)
            {
                const u64 offset = i * c.opened;
                const u64 count = std::min<u64>(c.opened, kSize - offset);
                std::string buffer(count, '\0');
                const bool kept = (c.kept >> i & 1) != 0;
                EXPECT_EQ(partial.IsRangeLocal(offset, count), kept) << c.what << when << ", chunk " << i;
                // Read has to agree with the bitfield both ways: a kept chunk is served, and a
                // dropped one is refused although its correct bytes are still in the file.
                EXPECT_EQ(partial.Read(buffer.data(), offset, count), kept) << c.what << when << ", chunk " << i;
                if (kept)
                {
                    EXPECT_EQ(buffer, Pattern(offset, count)) << c.what << when << ", chunk " << i;
                }
            }
        };
        const std::string laidOut = Pattern(0, kSize) + std::string(1, static_cast<char>(c.kept)) +
                                    TrailerBytes(7, kSize, c.opened);
        {
            auto partial = Open(kSize, 7, c.opened);
            ASSERT_NE(partial, nullptr) << c.what;
            check(*partial, "");
            // Read while the partial file is still open, which shows that the open itself writes
            // the new bitfield and trailer instead of leaving that to the close.
            EXPECT_EQ(ReadFile(m_path), laidOut) << c.what << ": on disk before the close";
        }
        EXPECT_EQ(ReadFile(m_path), laidOut) << c.what;
        // The trailer now carries the size opened with, so this open resumes the file without
        // laying it out again.
        auto partial = Open(kSize, 7, c.opened);
        ASSERT_NE(partial, nullptr) << c.what;
        check(*partial, ", reopened");
    }
}

// Only the holder lays a file out again: a reader leaves the holder's file as it is.
TEST_F(PartialFileTest, AReaderLeavesAFileOfAnotherChunkSizeAsItIs)
{
    ASSERT_EQ(::mkdir((m_dir / "sub").c_str(), 0755), 0);
    const std::string bytes = Pattern(0, kSize) + "\x01" + TrailerBytes(7, kSize, 32768);
    WriteFile(m_path, bytes);
    // A separate process holds the lock, so the open below is that of a reader. The result is
    // worked out before keep(), which holds the child there until Release, and Release hands it
    // back.
    TestSupport::HoldingChild child([this](const std::function<void()>& keep) {
        PartialFileLock lock(m_stack.Holder(), m_path + ".lock");
        const int code = lock.IsHeld() ? 0 : 1;
        keep();
        return code;
    });
    ASSERT_TRUE(child.Holding());
    {
        auto reader = Open(kSize, 7, 16384);
        // Both outcomes are accepted, no reader at all or a read-only one without local chunks.
        // What counts is that the file's bytes stay the same.
        if (reader != nullptr)
        {
            EXPECT_TRUE(reader->IsReadOnly());
            EXPECT_EQ(reader->GetLocalAmount(), 0u) << "chunks of another size are not read as its own";
        }
    }
    // Compared before the child is released, while the lock is still held elsewhere, so a change
    // could only have come from the reader.
    EXPECT_EQ(ReadFile(m_path), bytes);
    EXPECT_EQ(child.Release(), 0);
}

TEST_F(PartialFileTest, AnythingButASoundMatchingTrailerStartsOver)
{
    ASSERT_EQ(::mkdir((m_dir / "sub").c_str(), 0755), 0);
    const std::string data = Pattern(0, kSize);
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    std::string badTag = TrailerBytes(7, kSize, kChunk);
    badTag[0] = 'q';
    // Most rows set every bitfield bit, so a trailer wrongly accepted would show up as local
    // chunks. With chunk size 1 the bitfield would need 5000 bytes where one is present, and a
    // data size of ~0ull - 5 would overflow once bitfield and trailer are added.
    const Case cases[] = {
        {"a plain file of exactly the data size", data},
        {"chunk size 0", data + "\xFF" + TrailerBytes(7, kSize, 0)},
        {"a tiny chunk size sizing a huge bitfield", data + "\xFF" + TrailerBytes(7, kSize, 1)},
        {"a data size past the file", data + "\xFF" + TrailerBytes(7, ~0ull - 5, kChunk)},
        {"a wrong tag", data + "\xFF" + badTag},
        {"a length that is not data, bitfield and trailer", data + "\xFF\xFF" + TrailerBytes(7, kSize, kChunk)},
        {"shorter than a trailer", "ptv3"},
    };
    for (const Case& c : cases)
    {
        WriteFile(m_path, c.bytes);
        auto partial = Open();
        ASSERT_NE(partial, nullptr) << c.what;
        EXPECT_FALSE(partial->IsComplete()) << c.what;
        EXPECT_EQ(partial->GetLocalAmount(), 0u) << c.what;
        partial.reset();
        // Whatever length was found, the file ends up laid out for 40000 bytes: the four-byte one
        // grows, and the one with two bitfield bytes loses its extra byte.
        EXPECT_EQ(ReadFile(m_path).size(), kSize + 1 + kTrailerSize) << c.what;
    }
}

// No data means no chunks and no bitfield byte, and with nothing missing the file is complete from
// the start.
TEST_F(PartialFileTest, AnEmptyFileIsJustItsTrailerAndComplete)
{
    auto partial = Open(0, 3);
    ASSERT_NE(partial, nullptr);
    EXPECT_TRUE(partial->IsComplete());
    // The reset has to come before the next Open. In a plain assignment the new file would be
    // opened while the old one still held the lock.
    partial.reset();
    EXPECT_EQ(ReadFile(m_path), TrailerBytes(3, 0, kChunk));
    partial = Open(0, 3);
    ASSERT_NE(partial, nullptr);
    EXPECT_TRUE(partial->IsComplete());
}

TEST_F(PartialFileTest, TheTailTestLooksForTheBitfieldWhereTheTailHoldsIt)
{
    // Three chunks: the bitfield byte 0x07 says all are there.
    const std::string trailer = TrailerBytes(7, kSize, kChunk);
    const u64 fileSize = kSize + 300;
    const std::string atZero = std::string("\x07") + trailer;
    const std::string at260 = std::string(260, '\0') + "\x07" + trailer;
    const std::string partialBits = std::string("\x03") + trailer;
    struct Case
    {
        std::string tail;
        u64 fileSize;
        bool complete;
    };
    // In the first two rows the bitfield is the byte right before the trailer, at index 0 of a
    // 25-byte tail and index 260 of a 285-byte one. 0x03 lacks chunk 2. A file as long as its data
    // needs no bitfield, one shorter than its data cannot be complete, and the last tail is one
    // byte short of a trailer.
    const Case cases[] = {
        {atZero, fileSize, true},
        {at260, fileSize, true},
        {partialBits, fileSize, false},
        {trailer, kSize, true}, // the data size is the file's size
        {trailer, fileSize, false}, // no room for the bitfield
        {atZero, kSize - 1, false},
        {trailer.substr(1), fileSize, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(IsTailComplete(reinterpret_cast<const u8*>(c.tail.data()), c.tail.size(), c.fileSize),
                  c.complete)
            << c.tail.size() << " bytes";
    }
}

TEST_F(PartialFileTest, ASecondProcessOpensReadOnlyAndLeavesTheLockAlone)
{
    {
        // Chunk 0 is written and the file closed first, so the reader has something to find and
        // the child can take the lock.
        auto partial = Open();
        ASSERT_NE(partial, nullptr);
        ASSERT_TRUE(WriteChunk(*partial, 0, kChunk));
    }
    TestSupport::HoldingChild child([this](const std::function<void()>& keep) {
        auto holder = Open();
        // The child reports success only if it opened the file as the writer; otherwise the reader
        // below would prove nothing about a lock held elsewhere.
        const int code = holder != nullptr && !holder->IsReadOnly() ? 0 : 1;
        keep();
        return code;
    });
    ASSERT_TRUE(child.Holding());
    {
        auto reader = Open();
        ASSERT_NE(reader, nullptr);
        EXPECT_TRUE(reader->IsReadOnly());
        EXPECT_TRUE(reader->IsRangeLocal(0, kChunk));
        EXPECT_FALSE(WriteChunk(*reader, 0, 0));
    }
    EXPECT_TRUE(FileExists(m_path + ".lock")) << "only the holder deletes the lock file";
    EXPECT_EQ(child.Release(), 0);
    // By the time Release returns, the child's holder is gone and has taken the lock file with it.
    EXPECT_FALSE(FileExists(m_path + ".lock"));
}

TEST_F(PartialFileTest, DataWrittenAnywhereCountsOnceItsChunksAreWhole)
{
    auto partial = Open();
    ASSERT_NE(partial, nullptr);
    const std::string bytes = Pattern(10000, 30000);
    // This write covers 10000 to 40000. Chunks 1 and 2 are whole, but chunk 0 has only its bytes
    // from 10000 to 16383 and stays missing.
    ASSERT_TRUE(partial->WriteData(bytes.data(), 10000, 30000));
    EXPECT_FALSE(partial->IsRangeLocal(0, 1));
    EXPECT_TRUE(partial->IsRangeLocal(16384, kSize - 16384));
    const std::string head = Pattern(0, 10000);
    // These 10000 bytes do not fill chunk 0 by themselves. It becomes local because the part
    // written before is remembered and the two meet at 10000.
    ASSERT_TRUE(partial->WriteData(head.data(), 0, 10000));
    EXPECT_TRUE(partial->IsRangeLocal(0, kSize));
    // 39990 + 11 = 40001, one byte past the end, so the write is refused even though its first ten
    // bytes would fit.
    EXPECT_FALSE(partial->WriteData(head.data(), kSize - 10, 11));
}

TEST_F(PartialFileTest, MatchingComparesThePathExactly)
{
    auto partial = Open();
    ASSERT_NE(partial, nullptr);
    std::string upper = m_path;
    // The name keeps its length and differs in case alone, so a comparison that ignored case would
    // wrongly match.
    upper.replace(upper.size() - 8, 8, "DATA.BIN");
    EXPECT_TRUE(partial->Matches(m_path.c_str(), kSize, 7));
    EXPECT_FALSE(partial->Matches(upper.c_str(), kSize, 7));
    EXPECT_FALSE(partial->Matches(m_path.c_str(), kSize + 1, 7));
    EXPECT_FALSE(partial->Matches(m_path.c_str(), kSize, 8));
}

TEST_F(PartialFileTest, AFullDiskDuringSetupFailsAtOnceWithTheReason)
{
    FullDiskStack stack(m_stack.Holder());
    ASSERT_NE(stack.layer, nullptr);
    File::StackLayer** disk = &stack.layer;
    // With no room at all, the first write of the setup is refused. The lock file still gets made,
    // which is why its absence is checked at the end.
    g_diskRoom = 0;
    SetPartialOpenQuickRetries(false); // giving up must not wait for the retries
    const int marker = static_cast<int>(Debug::ChainDepth());
    std::unique_ptr<PartialFile> partial(OpenPartialFile(disk, m_path.c_str(), kSize, 7, kChunk, nullptr));
    EXPECT_EQ(partial, nullptr);
    const auto records = StreamingTesting::RecordsSince(marker);
    // Asserted because the next check indexes from the end with size() - 2, which would wrap on a
    // shorter list.
    ASSERT_GE(records.size(), 2u) << testing::PrintToString(records);
    EXPECT_EQ(records[records.size() - 2], "22/11/Failed to create data archive - Insufficient disk space");
    EXPECT_EQ(records.back(), "22/0/Storage::PartialFile::RebuildHeader - Failed to write to disk");
    EXPECT_FALSE(FileExists(m_path + ".lock"));
}

TEST_F(PartialFileTest, AChunkTheDiskRefusesStaysMissingAndTheFileStaysSound)
{
    FullDiskStack stack(m_stack.Holder());
    ASSERT_NE(stack.layer, nullptr);
    File::StackLayer** disk = &stack.layer;
    g_diskRoom = 1 << 30;
    {
        std::unique_ptr<PartialFile> partial(OpenPartialFile(disk, m_path.c_str(), kSize, 7, kChunk, nullptr));
        ASSERT_NE(partial, nullptr);
        ASSERT_TRUE(WriteChunk(*partial, 0, kChunk));
        // Replaces what was left of the first allowance after the setup and chunk 0 have been
        // written. The bitfield takes one byte, and the next chunk needs 16384.
        g_diskRoom = 100; // room for the bitfield, not for another chunk
        EXPECT_FALSE(WriteChunk(*partial, 16384, kChunk));
        EXPECT_FALSE(partial->IsRangeLocal(16384, 1));
    }
    // Opened on the plain stack after the full one is gone, so the state comes from the disk
    // alone: chunk 0 kept, chunk 1 still missing.
    auto partial = Open();
    ASSERT_NE(partial, nullptr);
    EXPECT_TRUE(partial->IsRangeLocal(0, kChunk));
    EXPECT_FALSE(partial->IsRangeLocal(16384, 1));
    std::string buffer(kChunk, '\0');
    ASSERT_TRUE(partial->Read(buffer.data(), 0, kChunk));
    EXPECT_EQ(buffer, Pattern(0, kChunk));
}

// The disk takes the new bitfield and refuses the trailer: the bits in the new size must
// never be read under the old one, where they would claim chunks that are not there.
TEST_F(PartialFileTest, ALayoutForAnotherChunkSizeCutShortStartsOverNextTime)
{
    ASSERT_EQ(::mkdir((m_dir / "sub").c_str(), 0755), 0);
    // Chunks of 12288, 0, 1 and 3 on disk; as chunks of 8192 only 0 to 2 are whole.
    WriteFile(m_path, Pattern(0, kSize) + "\x0B" + TrailerBytes(7, kSize, 12288));
    {
        FullDiskStack stack(m_stack.Holder());
        ASSERT_NE(stack.layer, nullptr);
        // The one-byte bitfield uses up the room and the 24-byte trailer is refused. The new bits
        // are 0x07; read with the old size of 12288 they would claim chunk 2, bytes 24576 to
        // 36863, which was never there.
        g_diskRoom = 1;
        std::unique_ptr<PartialFile> partial(OpenPartialFile(&stack.layer, m_path.c_str(), kSize, 7, 8192, nullptr));
        EXPECT_EQ(partial, nullptr);
    }
    EXPECT_EQ(ReadFile(m_path).substr(0, kSize), Pattern(0, kSize));
    auto partial = Open(kSize, 7, 8192);
    ASSERT_NE(partial, nullptr);
    EXPECT_FALSE(partial->IsRangeLocal(24576, 1));
    EXPECT_EQ(partial->GetLocalAmount(), 0u) << "a file without a sound trailer starts over";
}

TEST_F(PartialFileTest, AnEarlierPartialFileErrorOnTheChainDoesNotStopTheRetries)
{
    File::StackLayer* flaky = File::MakeLayer(&kFlakyOpen);
    ASSERT_NE(flaky, nullptr);
    File::AssignLayer(&flaky->next, *m_stack.Holder());
    // Pushed before the open, so it is not the open's own failure. A retry decision that looked at
    // the whole chain would take it for one and give up after the first attempt.
    Debug::PushError(0, "an older partial-file failure", Debug::FACILITY_PARTIAL_FILE);
    g_failOpens = 2;
    std::unique_ptr<PartialFile> partial(OpenPartialFile(&flaky, m_path.c_str(), kSize, 7, kChunk, nullptr));
    EXPECT_NE(partial, nullptr) << "the third attempt opens";
    // The partial file was opened through the flaky layer, so it is closed before that layer is
    // released.
    partial.reset();
    (void)File::ReleaseLayer(flaky);
}

TEST_F(PartialFileTest, ALinkInThePlaceOfTheDataOrLockFileIsNeverWrittenThrough)
{
    // The folder may be another user's, who put links to files of ours there. A link at
    // the data file's name fails the open at once (no retry makes it a file); one at the
    // lock's name too, before the data file is touched. Neither target changes.
    const std::string target = m_dir / "target";
    for (const char* linked : {"Data.bin", "Data.bin.lock"})
    {
        SCOPED_TRACE(linked);
        WriteFile(target, "precious");
        // Made anew for each of the two names, since the end of the loop removes the folder
        // together with the link and anything the open left there.
        std::filesystem::create_directories(m_dir / "sub");
        const std::string link = m_dir / (std::string("sub/") + linked);
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        File::StackLayer* counting = File::MakeLayer(&kCountingOpen);
        ASSERT_NE(counting, nullptr);
        File::AssignLayer(&counting->next, *m_stack.Holder());
        g_dataOpens = 0;
        std::unique_ptr<PartialFile> partial(OpenPartialFile(&counting, m_path.c_str(), kSize, 7, kChunk, nullptr));
        EXPECT_EQ(partial, nullptr);
        // A link at the data file's name is met by a single open, which is not repeated. A link at
        // the lock's name stops the open earlier, so the data file is not opened at all.
        EXPECT_EQ(g_dataOpens.load(), std::string(linked) == "Data.bin" ? 1 : 0) << "a link was waited for";
        partial.reset();
        (void)File::ReleaseLayer(counting);
        EXPECT_EQ(ReadFile(target), "precious");
        // remove_all deletes the link itself and does not follow it, so the target stays in place
        // for the next round.
        std::filesystem::remove_all(m_dir / "sub");
    }
}

TEST_F(PartialFileTest, TrailerChecksOnAnOpenFile)
{
    ASSERT_EQ(::mkdir((m_dir / "sub").c_str(), 0755), 0);
    WriteFile(m_path, Pattern(0, kSize) + "\x07" + TrailerBytes(static_cast<u32>(-7), kSize, kChunk));
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(m_path.c_str(), File::OPEN_READ | File::OPEN_EXISTING, &file));
    EXPECT_TRUE(HasPartialTrailer(m_stack.Holder(), file));
    EXPECT_TRUE(TrailerMatches(m_stack.Holder(), file, kSize, static_cast<u32>(-7)));
    EXPECT_FALSE(TrailerMatches(m_stack.Holder(), file, kSize, 7)) << "the exact version";
    EXPECT_FALSE(TrailerMatches(m_stack.Holder(), file, kSize + 1, static_cast<u32>(-7)));
    // The tail from 40000 to 40025 is 25 bytes: the bitfield 0x07 and the trailer. Starting ten
    // bytes later leaves 15, fewer than the 24 a trailer takes.
    EXPECT_TRUE(IsPartialTailComplete(m_stack.Holder(), file, kSize, kSize + 25));
    EXPECT_FALSE(IsPartialTailComplete(m_stack.Holder(), file, kSize + 10, kSize + 25)) << "shorter than a trailer";
    u32 chunk = 0;
    u64 size = 0;
    u32 version = 0;
    ASSERT_TRUE(ReadPartialFileTrailer(m_stack.Holder(), file, nullptr, &chunk, &size, &version));
    EXPECT_EQ(chunk, kChunk);
    EXPECT_EQ(size, kSize);
    EXPECT_EQ(version, static_cast<u32>(-7));
    (void)File::Close(file);

    // Five bytes cannot hold a trailer, so both checks have to report failure instead of reading
    // from before the start of the file.
    WriteFile(m_path, "short");
    ASSERT_TRUE(File::Open(m_path.c_str(), File::OPEN_READ | File::OPEN_EXISTING, &file));
    EXPECT_FALSE(HasPartialTrailer(m_stack.Holder(), file));
    EXPECT_FALSE(ReadPartialFileTrailer(m_stack.Holder(), file, nullptr, &chunk, &size, &version));
    (void)File::Close(file);
}

TEST(PartialTrailerChecks, ATrailerAlreadyReadIsCheckedAsTheFileWouldBe)
{
    // Only three fields are filled in. The tag comes from the struct's defaults, as the tagged
    // column expects for this trailer.
    PartialTrailer sound;
    sound.fileVersion = static_cast<u32>(-7);
    sound.dataSize = kSize;
    sound.chunkSize = kChunk;
    // Copied from the sound trailer so that the tag is the one difference. Size and version still
    // agree, and the mismatch in the last row can come from the tag alone.
    PartialTrailer untagged = sound;
    untagged.tag = 0x33767471;
    struct Case
    {
        const PartialTrailer* trailer;
        u64 size;
        u32 version;
        bool tagged;
        bool matches;
        const char* what;
    };
    const Case cases[] = {
        {&sound, kSize, static_cast<u32>(-7), true, true, "size and version"},
        {&sound, kSize, 7, true, false, "the exact version, not its magnitude"},
        {&sound, kSize + 1, static_cast<u32>(-7), true, false, "another size"},
        {&untagged, kSize, static_cast<u32>(-7), false, false, "no tag"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(HasTrailerTag(*c.trailer), c.tagged) << c.what;
        EXPECT_EQ(TrailerMatches(*c.trailer, c.size, c.version), c.matches) << c.what;
    }
}
