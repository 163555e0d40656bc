// The block-MD5 layer over a memory stream standing in for the archive: writes store
// one MD5 per chunk after the data on close, reads validate every chunk they touch
// (whole, inside one chunk, across chunks), a bad chunk is offered to the error
// handler three times, and spans widen to whole chunks.
#include "archive/errors/VnqErrorHandler.h"
#include "archive/stream/IOStackManager.h"
#include "archive/stream/MemoryLayer.h"
#include "archive/vorna/BlockMD5Layer.h"
#include "archive/vorna/IOHandler.h"
#include "core/hash/HashMD5.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using namespace System_Vorna;
constexpr u64 kBase = 100;

class BlockMD5Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IOStackManager::SetLayerDescriptor(IO_LAYER_BLOCK_MD5, &BlockMD5Layer());
        m_memory = OpenMemoryStream(nullptr);
        ASSERT_NE(m_memory, nullptr);
    }
    void TearDown() override { FreeFileRecord(m_memory); }

    // A block-MD5 stream of chunk size k over the memory stream, for a file of stored
    // size s (0 for a new one) at kBase.
    HSFILERecord* Open(u32 k, u64 s, bool writable)
    {
        BlockEntry entry;
        entry.filePosition = kBase;
        entry.storedSize = s;
        entry.fileSize = s;
        IOStream* stream = IOStream::Allocate("chunks", nullptr, &entry, 0);
        stream->stack = IOStackManager::GetLayerStack(IO_LAYER_BLOCK_MD5);
        IORequest open{};
        open.op = IO_OPEN;
        open.stream = stream;
        open.entry = &entry;
        open.amount = k;
        open.flags = writable ? 4 : 0;
        EXPECT_TRUE(IssueRequest(stream, &open));
        stream->handler = new IOHandler(stream, m_memory->stream, kBase);
        stream->errorHandler = Halvorne::Vorna::CreateErrorHandler(Halvorne::Vorna::ERROR_HANDLER_PLAIN).release();
        return BoxStream(stream);
    }

    bool Write(HSFILERecord* file, const std::string& data, u64 offset)
    {
        return StreamWriteAt(file->stream, data.data(), kBase + offset, static_cast<u32>(data.size()));
    }

    bool Read(HSFILERecord* file, u64 offset, u32 amount, std::string* out)
    {
        out->assign(amount, '\0');
        return StreamReadAt(file->stream, out->data(), kBase + offset, amount, nullptr);
    }

    std::string Memory(u64 offset, u32 amount)
    {
        std::string out(amount, '\0');
        EXPECT_TRUE(StreamReadAt(m_memory->stream, out.data(), offset, amount, nullptr));
        return out;
    }

    HSFILERecord* m_memory = nullptr;
};

std::string Data(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
    {
        s[i] = static_cast<char>(i * 13 + (i >> 9));
    }
    return s;
}

TEST_F(BlockMD5Test, WritesStoreChunkDigestsAndReadsValidateThem)
{
    const u32 k = 16384;
    const std::string data = Data(40000);
    HSFILERecord* writer = Open(k, 0, true);
    // Out of order and in odd pieces: partial chunks are rebuilt from what was written.
    ASSERT_TRUE(Write(writer, data.substr(0, 10000), 0));
    ASSERT_TRUE(Write(writer, data.substr(10000, 25000), 10000));
    ASSERT_TRUE(Write(writer, data.substr(35000), 35000));
    FreeFileRecord(writer); // close stores the digests after the data
    EXPECT_EQ(Memory(kBase, 40000), data);

    for (u32 chunk = 0; chunk < 3; ++chunk)
    {
        const u32 length = chunk < 2 ? k : 40000 - 2 * k;
        Halvorne::u8 digest[16];
        Halvorne::Hash::MD5(digest, data.data() + chunk * k, length);
        EXPECT_EQ(Memory(kBase + 40000 + 16 * chunk, 16), std::string(reinterpret_cast<char*>(digest), 16)) << chunk;
    }
    HSFILERecord* reader = Open(k, 40000, false);
    struct Case
    {
        u64 offset;
        u32 amount;
    };
    for (const Case& c : {Case{0, 40000}, Case{100, 100}, Case{16000, 1000}, Case{35000, 5000}, Case{1, 39999},
                          Case{16384, 16384}, Case{0, 1}})
    {
        std::string out;
        ASSERT_TRUE(Read(reader, c.offset, c.amount, &out)) << c.offset;
        EXPECT_TRUE(out == data.substr(c.offset, c.amount)) << c.offset;
    }
    FreeFileRecord(reader);
}

TEST_F(BlockMD5Test, ABadChunkFailsAfterThreeAttempts)
{
    const u32 k = 1024;
    const std::string data = Data(5000);
    HSFILERecord* writer = Open(k, 0, true);
    ASSERT_TRUE(Write(writer, data, 0));
    FreeFileRecord(writer);
    ASSERT_TRUE(StreamWriteAt(m_memory->stream, "X", kBase + 2500, 1)); // chunk 2
    HSFILERecord* reader = Open(k, 5000, false);
    std::string out;
    EXPECT_TRUE(Read(reader, 0, 2048, &out));
    const int marker = static_cast<int>(Halvorne::Debug::ChainDepth());
    EXPECT_FALSE(Read(reader, 2000, 100, &out));
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        EXPECT_TRUE(ArchiveTest::PushedText(marker, "ValidateBlock - ValidateBlock fail 2 1024 " +
                                                        std::to_string(attempt) + " 0"));
    }
    EXPECT_TRUE(ArchiveTest::PushedText(marker, "ValidateRead - InitializeMD5Buffer fail 2 2000"));
    FreeFileRecord(reader);
}

// The whole chunks of a long read are checked side by side: one bad chunk among them,
// wherever it falls in its group, still fails the read with its own index, and reads
// around it still succeed.
TEST_F(BlockMD5Test, ABadChunkAmongManyWholeChunksIsFound)
{
    const u32 k = 1024;
    const u32 size = 20 * k + 300;
    const std::string data = Data(size);
    HSFILERecord* writer = Open(k, 0, true);
    ASSERT_TRUE(Write(writer, data, 0));
    FreeFileRecord(writer);
    HSFILERecord* clean = Open(k, size, false);
    std::string out;
    ASSERT_TRUE(Read(clean, 0, size, &out));
    EXPECT_TRUE(out == data);
    FreeFileRecord(clean);

    ASSERT_TRUE(StreamWriteAt(m_memory->stream, "X", kBase + 11 * k + 7, 1)); // chunk 11
    HSFILERecord* reader = Open(k, size, false);
    EXPECT_TRUE(Read(reader, 0, 11 * k, &out)) << "chunks 0 to 10";
    EXPECT_TRUE(out == data.substr(0, 11 * k));
    EXPECT_TRUE(Read(reader, 12 * k, size - 12 * k, &out)) << "chunk 12 to the short last one";
    EXPECT_TRUE(out == data.substr(12 * k));
    const int marker = static_cast<int>(Halvorne::Debug::ChainDepth());
    EXPECT_FALSE(Read(reader, 0, size, &out));
    EXPECT_TRUE(ArchiveTest::PushedText(marker, "ValidateBlock - ValidateBlock fail 11 1024 1 0"));
    EXPECT_FALSE(ArchiveTest::PushedText(marker, "ValidateBlock - ValidateBlock fail 10 1024 1 0"));
    FreeFileRecord(reader);
}

// A reader opened with the wrong chunk size or data size is set right before its table
// is loaded; afterwards both settings are refused.
TEST_F(BlockMD5Test, ChunkAndDataSizesMaySetOnlyBeforeTheTableIsLoaded)
{
    const u32 k = 1024;
    const std::string data = Data(5000);
    HSFILERecord* writer = Open(k, 0, true);
    ASSERT_TRUE(Write(writer, data, 0));
    FreeFileRecord(writer);
    HSFILERecord* reader = Open(512, 4000, false);
    IOStream* stream = reader->stream;
    EXPECT_FALSE(SetBlockMD5ChunkSize(stream, 0));
    ASSERT_TRUE(SetBlockMD5ChunkSize(stream, k));
    ASSERT_TRUE(SetBlockMD5DataSize(stream, 5000)); // the table lies right after 5000 bytes
    std::string out;
    ASSERT_TRUE(Read(reader, 0, 5000, &out));
    EXPECT_TRUE(out == data);
    EXPECT_FALSE(SetBlockMD5ChunkSize(stream, 2048));
    EXPECT_FALSE(SetBlockMD5DataSize(stream, 4000));
    ASSERT_TRUE(Read(reader, 4500, 500, &out)); // still the sizes that were set
    EXPECT_TRUE(out == data.substr(4500));
    FreeFileRecord(reader);
    // Streams without a block-MD5 state refuse everything.
    for (IOStream* none : {static_cast<IOStream*>(nullptr), m_memory->stream})
    {
        EXPECT_FALSE(SetBlockMD5ChunkSize(none, k));
        EXPECT_FALSE(SetBlockMD5DataSize(none, 10));
        EXPECT_FALSE(FreeBlockMD5Table(none));
    }
}

// A writable stream's table follows its data size, never below what was written, and
// is never dropped: the digests written come out on close.
TEST_F(BlockMD5Test, AWritableStreamKeepsTheDigestsOfWhatItWrote)
{
    const u32 k = 1024;
    const std::string data = Data(3000);
    HSFILERecord* writer = Open(k, 0, true);
    ASSERT_TRUE(Write(writer, data.substr(0, 2000), 0));
    EXPECT_FALSE(SetBlockMD5ChunkSize(writer->stream, 512));
    EXPECT_FALSE(SetBlockMD5DataSize(writer->stream, 1999));
    EXPECT_FALSE(FreeBlockMD5Table(writer->stream));
    ASSERT_TRUE(SetBlockMD5DataSize(writer->stream, 3000));
    ASSERT_TRUE(Write(writer, data.substr(2000), 2000));
    FreeFileRecord(writer);
    HSFILERecord* reader = Open(k, 3000, false);
    std::string out;
    ASSERT_TRUE(Read(reader, 0, 3000, &out));
    EXPECT_TRUE(out == data);
    FreeFileRecord(reader);
}

// Freeing the table of a reader makes the next read load it again: after a chunk was
// rewritten with its digest, the reader that freed its table reads it, the one that
// kept the old table does not.
TEST_F(BlockMD5Test, AFreedTableIsLoadedAgainByTheNextRead)
{
    const u32 k = 1024;
    std::string data = Data(3000);
    HSFILERecord* writer = Open(k, 0, true);
    ASSERT_TRUE(Write(writer, data, 0));
    FreeFileRecord(writer);
    HSFILERecord* freed = Open(k, 3000, false);
    HSFILERecord* kept = Open(k, 3000, false);
    std::string out;
    ASSERT_TRUE(Read(freed, 0, 100, &out));
    ASSERT_TRUE(Read(kept, 0, 100, &out));
    data[1500] = static_cast<char>(data[1500] ^ 0x55);
    HSFILERecord* rewriter = Open(k, 0, true);
    ASSERT_TRUE(Write(rewriter, data, 0));
    FreeFileRecord(rewriter);
    ASSERT_TRUE(FreeBlockMD5Table(freed->stream));
    ASSERT_TRUE(SetBlockMD5ChunkSize(freed->stream, k)); // nothing is loaded now
    ASSERT_TRUE(Read(freed, 1024, 1024, &out));
    EXPECT_TRUE(out == data.substr(1024, 1024));
    EXPECT_FALSE(Read(kept, 1024, 1024, &out));
    FreeFileRecord(freed);
    FreeFileRecord(kept);
}

TEST_F(BlockMD5Test, SpansWidenToWholeChunks)
{
    HSFILERecord* reader = Open(16384, 40000, false);
    struct Case
    {
        u64 offset;
        u32 amount;
        u64 wantOffset;
        u32 wantAmount;
    };
    for (const Case& c : {Case{16000, 1000, 0, 32768}, Case{35000, 5000, 32768, 7232}, Case{0, 1, 0, 16384}})
    {
        IORequest request{};
        request.op = IO_GET_PHYSICAL_ADDRESS_SPAN;
        request.stream = reader->stream;
        request.offset = c.offset;
        request.amount = c.amount;
        ASSERT_TRUE(IssueRequest(reader->stream, &request));
        EXPECT_EQ(request.offset, c.wantOffset);
        EXPECT_EQ(request.amount, c.wantAmount);
    }
    FreeFileRecord(reader);
}
} // namespace
