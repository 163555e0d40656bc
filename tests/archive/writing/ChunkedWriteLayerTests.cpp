// The chunked-write layer: which writes it takes, the read-back check, and the whole
// stack (chunked writes under the aligned-unit cache) over a real file.
#include "archive/writing/WritingLayers.h"

#include "archive/stream/IOStackManager.h"
#include "archive/writing/WritingServices.h"
#include "core/file/FileApi.h"
#include "tests/archive/writing/LayerStackTesting.h"
#include "tests/support/FileTesting.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <random>

using namespace WritingTest;

namespace
{
// The data sizes in these tests are written in terms of the layer's own chunk size, so the rows
// keep their meaning if that size changes.
constexpr u64 kChunk = kWriteChunkBytes;

// Byte i is seed + i * 31, cut to a char. 31 is odd, so the pattern takes 256 bytes to repeat, and
// two different seeds differ at every offset. A write that lands elsewhere or keeps old bytes
// therefore shows up in a compare.
std::string Bytes(u64 length, char seed)
{
    std::string text(length, '\0');
    for (u64 i = 0; i < length; ++i)
    {
        text[i] = static_cast<char>(seed + i * 31);
    }
    return text;
}

// A real file under a stack of just the file layer and the chunked-write layer, with no cache
// between, so a test sees which writes the chunked layer itself takes. Construction issues the
// open request and destruction the close.
struct ChunkedFile
{
    explicit ChunkedFile(const std::string& contents)
        : path(dir / "chunked"), stack({&FileLayer(), &ChunkedWriteLayer()})
    {
        TestSupport::WriteFile(path, contents);
        stream.stack = stack.Top();
        IORequest request{};
        request.op = IO_OPEN;
        request.stream = &stream;
        request.name = path.c_str();
        request.flags = 0x1003;
        // A constructor cannot return the result, so it is kept here and the test must check
        // opened before it writes.
        opened = IssueRequest(&stream, &request);
    }
    ~ChunkedFile()
    {
        IORequest request{};
        request.op = IO_CLOSE;
        request.stream = &stream;
        // EXPECT rather than ASSERT: a fatal assertion returns from the function, which GoogleTest
        // does not allow in a destructor.
        EXPECT_TRUE(IssueRequest(&stream, &request));
    }
    bool Write(u64 offset, const std::string& data)
    {
        return StreamWriteAt(&stream, data.data(), offset, static_cast<u32>(data.size()));
    }
    // Must stay declared ahead of path: members are initialised in declaration order and path is
    // built from dir. It also outlives the stream, so the folder is still there when the
    // destructor closes the file.
    TestSupport::TempDir dir;
    std::string path;
    Stack stack;
    IOStream stream;
    bool opened = false;
};

TEST(ChunkedWriteLayerTest, OnlyChunkAlignedWritesAndWholeChunksInsideTheData)
{
    const std::string original = Bytes(2 * kChunk, 'a');
    struct Row
    {
        u64 offset;
        u64 length;
        bool accepted;
    };
    const Row rows[] = {
        {100, 100, false},            // not on a chunk boundary
        {0, 100, false},              // inside the data and not whole chunks
        {0, kChunk, true},            // one whole chunk inside the data
        {kChunk, kChunk + 10, true},  // reaches past the end
        {2 * kChunk, 100, true},      // appends
    };
    for (const Row& row : rows)
    {
        // Each row works on a freshly written file, so an accepted write cannot change what the
        // next row starts from.
        SCOPED_TRACE(row.offset);
        ChunkedFile file(original);
        ASSERT_TRUE(file.opened);
        const std::string data = Bytes(row.length, 'z');
        EXPECT_EQ(file.Write(row.offset, data), row.accepted);
        std::string expected = original;
        if (row.accepted)
        {
            // The model grows before the replace. The row at kChunk with kChunk + 10 bytes ends at
            // 2 * kChunk + 10, so it gains ten bytes; the row at 0 with one chunk keeps the size
            // at 2 * kChunk.
            expected.resize(std::max<u64>(expected.size(), row.offset + row.length));
            expected.replace(row.offset, row.length, data);
        }
        // Checked with the stream still open and not flushed: an accepted write is already in the
        // file, and a refused one has changed neither size nor bytes.
        EXPECT_EQ(StreamGetSize(&file.stream), expected.size());
        EXPECT_EQ(TestSupport::ReadFile(file.path), expected);
    }
}

TEST(ChunkedWriteLayerTest, AChunkThatReadsBackDifferentFailsTheWrite)
{
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "size", "");
    FakeStream fake({&FakeLayer(), &ChunkedWriteLayer()});
    Halvorne::File::File* sizeFile = nullptr;
    ASSERT_TRUE(Halvorne::File::Open((dir / "size").c_str(), 0x1001, &sizeFile));
    fake.stream.file = sizeFile;
    ASSERT_TRUE(fake.Open());
    // One whole chunk and a short tail of 50 bytes. The same data goes to the same offset twice,
    // so only corruptWrites can make the second write fail.
    const std::string data = Bytes(kChunk + 50, 'q');
    EXPECT_TRUE(StreamWriteAt(&fake.stream, data.data(), 0, static_cast<u32>(data.size())));
    fake.fake.corruptWrites = true;
    EXPECT_FALSE(StreamWriteAt(&fake.stream, data.data(), 0, static_cast<u32>(data.size())));
    EXPECT_TRUE(fake.Close());
    EXPECT_TRUE(Halvorne::File::Close(sizeFile));
}

// The stack an archive file gets for verified writes: any mix of writes through the
// cache reaches the file as chunk-aligned writes and reads back the same.
TEST(ChunkedWriteLayerTest, TheCachedChunkedStackRoundTripsOverARealFile)
{
    System_Vorna::InstallWritingServices();
    TestSupport::TempDir dir;
    const std::string path = dir / "stacked";
    std::string model = Bytes(kChunk + 12345, 'm');
    TestSupport::WriteFile(path, model);
    HSFILERecord* file = OpenDiskStream(path.c_str(), IO_LAYER_FILE | IO_LAYER_CHUNKED_WRITE, 0x1003);
    ASSERT_NE(file, nullptr);
    // Only the file and chunked-write layers were asked for, yet the aligned-unit layer has to be
    // there too. Without it the unaligned writes below would be refused, as the row at offset 100
    // is in the first test.
    EXPECT_EQ(file->stream->stack->id & (IO_LAYER_ALIGN_UNIT | IO_LAYER_CHUNKED_WRITE),
              IO_LAYER_ALIGN_UNIT | IO_LAYER_CHUNKED_WRITE);
    // The seed is fixed, so each run makes the same writes and a failing step can be repeated.
    std::mt19937 random(3);
    for (int step = 0; step < 30; ++step)
    {
        // The + 1 lets the offset equal the size, which is an append. It never goes beyond, so no
        // write leaves a gap.
        const u64 offset = random() % (model.size() + 1);
        // About half the steps are short writes under 3000 bytes, the others run up to one byte
        // less than two chunks. A length of 0 can come up and has to succeed as well.
        const u64 length = random() % 2 == 0 ? random() % 3000 : random() % (2 * kChunk);
        const std::string data = Bytes(length, static_cast<char>(step));
        ASSERT_TRUE(StreamWriteAt(file->stream, data.data(), offset, static_cast<u32>(length)));
        model.resize(std::max<u64>(model.size(), offset + length));
        model.replace(offset, length, data);
    }
    // The cache may still hold changed units, so they are flushed before the file is compared on
    // disk.
    ASSERT_TRUE(StreamFlush(file->stream));
    EXPECT_EQ(TestSupport::ReadFile(path), model);
    std::string back(model.size(), '\0');
    ASSERT_TRUE(StreamReadAt(file->stream, back.data(), 0, static_cast<u32>(back.size()), nullptr));
    EXPECT_EQ(back, model);
    FreeFileRecord(file);
}
} // namespace

TEST(ChunkedWriteLayerTest, TheCachedChunkedStackFollowsABaseSetAfterItOpened)
{
    // An archive sets its stream's base once it has found its header, after the open.
    System_Vorna::InstallWritingServices();
    TestSupport::TempDir dir;
    const std::string path = dir / "based";
    constexpr u64 kBase = 1000;
    std::string model = Bytes(3000, 'b');
    TestSupport::WriteFile(path, model);
    HSFILERecord* file = OpenDiskStream(path.c_str(), IO_LAYER_FILE | IO_LAYER_CHUNKED_WRITE, 0x1003);
    ASSERT_NE(file, nullptr);
    IOStream* stream = file->stream;
    char head[16];
    ASSERT_TRUE(StreamReadAt(stream, head, 0, sizeof(head), nullptr)); // unit 0 cached from file position 0
    ASSERT_TRUE(StreamWriteAt(stream, "early", 10, 5));                 // and left dirty there
    model.replace(10, 5, "early");

    // The base moves while a changed unit is cached for the old one. That unit must still reach
    // file position 10, and must not be served as the new offset 0, which is file position 1000.
    stream->basePosition = kBase;
    EXPECT_EQ(StreamGetSize(stream), model.size() - kBase);
    std::string back(200, '\0');
    ASSERT_TRUE(StreamReadAt(stream, back.data(), 0, 200, nullptr));
    EXPECT_EQ(back, model.substr(kBase, 200));
    ASSERT_TRUE(StreamWriteAt(stream, "later", 20, 5));
    model.replace(kBase + 20, 5, "later");
    // Growing past the end counts from the base too.
    const std::string tail = Bytes(kChunk, 't');
    ASSERT_TRUE(StreamWriteAt(stream, tail.data(), kChunk, static_cast<u32>(tail.size())));
    // The resize fills the stretch from the old end up to the write with zero bytes, which is what
    // the file has to hold there.
    model.resize(kBase + kChunk);
    model += tail;
    // The file now ends at kBase + 2 * kChunk, and the base is not counted in the stream's size.
    EXPECT_EQ(StreamGetSize(stream), 2 * kChunk);
    ASSERT_TRUE(StreamFlush(stream));
    EXPECT_EQ(TestSupport::ReadFile(path), model);
    FreeFileRecord(file);
}
