// The streaming layer end to end: manifest files open through the file API while their
// bytes are on the content peer, reads download what is missing, the storage thread
// keeps it in a partial file, and a second run fetches only what is still missing.
#include "streaming/layer/StreamingLayer.h"

#include "streaming/api/StreamingQueries.h"
#include "streaming/bitfield/BitfieldFactory.h"
#include "streaming/storage/ChunkBufferPool.h"
#include "streaming/storage/StorageThread.h"

#include "tests/streaming/StreamingTesting.h"
#include "tests/streaming/layer/StreamedContent.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::ReadAt;
using StreamingTesting::StreamedContent;

namespace
{
// Drives streamed files through the ordinary file calls while a content peer serves their bytes.
// The fixture generates data, publishes it and starts streaming; a test then opens local paths,
// reads through ReadAt and compares the result with the generated bytes. Two measures tell where
// bytes came from: the local amount of a file and the number of part requests at the peer. Tests
// of a second run close the file, call ShutdownStreaming and start the same content again. A test
// that changes the chunk size or the bitfield setup puts it back once streaming has stopped.
constexpr u64 kChunk = 16384;
// That is 99304 bytes: chunk 6 starts at 98304 and holds 1000 bytes. The uneven end makes the
// tests cover a last chunk that is not full.
constexpr u64 kSize = 6 * kChunk + 1000; // six whole chunks and a short one

// Each test gets a fresh fixture with streaming already started. m_data stays the reference for
// Agent.vnq, and its first 5000 bytes are the reference for sub/Small.bin.
class StreamingLayerNet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a listening peer nothing could be downloaded, so setup stops here instead of
        // letting each read fail later.
        ASSERT_GT(StreamingTesting::Peer().Port(), 0);
        m_data = HttpPeer::GeneratedBytes(7, kSize);
        m_content.Add("Agent.vnq", m_data);
        m_content.Add("sub/Small.bin", m_data.substr(0, 5000));
        m_content.Add("Empty", "");
        // Everything is added before Publish, and Start comes after it, so streaming begins with
        // content that is already being served.
        m_content.Publish();
        ASSERT_TRUE(m_content.Start());
        ASSERT_TRUE(IsStreamingLayerPushed());
    }

    std::string Agent() const { return m_content.Local("Agent.vnq"); }

    StreamedContent m_content;
    std::string m_data;
};

TEST_F(StreamingLayerNet, AStreamedFileOpensWhileRemoteAndReadsTheRightBytes)
{
    EXPECT_FALSE(TestSupport::Exists(Agent())) << "nothing on disk yet";
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(Agent().c_str(), File::OPEN_READ, &file));
    EXPECT_EQ(file->descriptor, -1) << "nothing beneath may act on a descriptor of it";
    File::FileInfo info{};
    ASSERT_TRUE(File::GetFileInfo(file, &info));
    EXPECT_EQ(info.size, kSize);

    struct Case
    {
        u64 offset;
        u32 count;
        const char* what;
    };
    // The reads share one open file and run in this order, so later ones meet chunks that earlier
    // ones fetched. The second covers 16379 to 49157: 5 bytes of chunk 0, chunks 1 and 2 whole,
    // and 5 bytes of chunk 3. The last starts at 81920 and ends exactly at the file's end.
    const Case cases[] = {
        {100, 10, "inside a missing chunk"},
        {kChunk - 5, 2 * kChunk + 10, "unaligned head, whole chunks, unaligned tail"},
        {0, static_cast<u32>(kSize), "local, missing and local pieces"},
        {kSize - 1, 1000, "the last byte only"},
        {5 * kChunk, static_cast<u32>(kChunk + 1000), "the short last chunk"},
    };
    for (const Case& c : cases)
    {
        // A read across the end is expected to come back shortened. For offset 99303 and count
        // 1000 the end is cut from 100303 to 99304, which leaves one byte.
        const u64 end = std::min<u64>(c.offset + c.count, kSize);
        EXPECT_EQ(ReadAt(file, c.offset, c.count), m_data.substr(c.offset, end - c.offset)) << c.what;
    }
    u32 count = 10;
    char byte[10];
    // Starting exactly at the size is a failure, not a successful read of zero bytes; the read at
    // kSize - 1 above is the last offset that succeeds.
    EXPECT_FALSE(File::ReadAt(file, byte, kSize, &count, 0)) << "at the end";
    count = 1;
    EXPECT_FALSE(File::WriteAt(file, byte, 0, &count, 0)) << "streamed files are not written through";
    u64 position = 0;
    EXPECT_FALSE(File::GetPosition(file, &position)) << "what the layer does not do fails";
    EXPECT_TRUE(File::Close(file));
}

TEST_F(StreamingLayerNet, ChunksReachThePartialFileAndASecondRunFetchesOnlyWhatIsMissing)
{
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(Agent().c_str(), File::OPEN_READ, &file));
    EXPECT_EQ(ReadAt(file, 0, 2 * kChunk), m_data.substr(0, 2 * kChunk));
    // Ten bytes are asked for, but the whole short chunk is fetched and kept, which is why 1000
    // bytes count as local below.
    EXPECT_EQ(ReadAt(file, kSize - 10, 10), m_data.substr(kSize - 10));
    // The read may return before the storage thread has written its chunks, so the amount is
    // polled. The goal is 2 * 16384 + 1000 = 33768 bytes.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return GetFileLocalAmount(file) == static_cast<i64>(2 * kChunk + 1000); }))
        << GetFileLocalAmount(file);
    EXPECT_EQ(GetManifestFileLocalAmountInRange(Agent().c_str(), 0, kSize), 2 * kChunk + 1000);
    EXPECT_EQ(IsManifestFileRangeLocal(Agent().c_str(), 0, 2 * kChunk), 1);
    // One byte is enough to ask about chunk 2: it was not read, so the answer turns from 1 to 0
    // right at the chunk border.
    EXPECT_EQ(IsManifestFileRangeLocal(Agent().c_str(), 2 * kChunk, 1), 0);
    EXPECT_TRUE(File::Close(file));
    // The first run has to end completely before the next Start, so that what the second run knows
    // of the chunks comes from the partial file.
    ShutdownStreaming();
    EXPECT_FALSE(Storage::IsStorageStarted());

    ASSERT_TRUE(m_content.Start());
    ASSERT_TRUE(File::Open(Agent().c_str(), File::OPEN_READ, &file));
    // The baseline is taken after the open, so a request made while opening would not be mistaken
    // for one made by the reads.
    const std::size_t before = m_content.PartRequests("Agent.vnq");
    EXPECT_EQ(ReadAt(file, 0, 2 * kChunk), m_data.substr(0, 2 * kChunk));
    EXPECT_EQ(ReadAt(file, kSize - 1000, 1000), m_data.substr(kSize - 1000));
    EXPECT_EQ(m_content.PartRequests("Agent.vnq"), before) << "the kept chunks are read from disk";
    // Chunk 3 was never read in the first run. The rise in requests also shows that the counter
    // used for the check above does react to a fetch.
    EXPECT_EQ(ReadAt(file, 3 * kChunk, 10), m_data.substr(3 * kChunk, 10));
    EXPECT_GT(m_content.PartRequests("Agent.vnq"), before);
    EXPECT_TRUE(File::Close(file));
}

TEST_F(StreamingLayerNet, FetchRangeMakesTheWholeFileLocalThroughTheQueue)
{
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(Agent().c_str(), File::OPEN_READ, &file));
    // Starting from FETCH_FAILED means that a call which left the status untouched could not pass
    // the check for FETCH_LOCAL.
    FetchStatus status = FETCH_FAILED;
    ASSERT_TRUE(FetchRange(file, 0, kSize, &status, 0));
    EXPECT_EQ(status, FETCH_LOCAL);
    // No wait is needed here, unlike after a plain read: once FetchRange has returned, the chunks
    // already count as local.
    EXPECT_EQ(GetFileLocalAmount(file), static_cast<i64>(kSize));
    const std::size_t before = m_content.PartRequests("Agent.vnq");
    EXPECT_EQ(ReadAt(file, 0, static_cast<u32>(kSize)), m_data);
    EXPECT_EQ(m_content.PartRequests("Agent.vnq"), before);
    EXPECT_TRUE(File::Close(file));
    ShutdownStreaming();
    // The partial file on disk: the data, its bitfield and its trailer.
    EXPECT_EQ(TestSupport::ReadFile(Agent()).substr(0, kSize), m_data);
}

TEST_F(StreamingLayerNet, OpensShareOneRecordUntilTheLastClose)
{
    File::File* first = nullptr;
    File::File* second = nullptr;
    ASSERT_TRUE(File::Open(Agent().c_str(), File::OPEN_READ, &first));
    // Puts "/./" before the file name, giving another string for the same file. Both opens must
    // return the same pointer, so records are matched by the resolved path and not by the text
    // passed in.
    const std::string otherSpelling = Agent().substr(0, Agent().rfind('/')) + "/./Agent.vnq";
    ASSERT_TRUE(File::Open(otherSpelling.c_str(), File::OPEN_READ, &second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(OpenStreamedFileCount(), 1u);
    // Each successful open needs its own close, even though the pointers are equal. The first
    // close leaves the record usable, and the second brings the count to zero.
    EXPECT_TRUE(File::Close(first));
    EXPECT_EQ(OpenStreamedFileCount(), 1u);
    EXPECT_EQ(ReadAt(second, 0, 10), m_data.substr(0, 10));
    EXPECT_TRUE(File::Close(second));
    EXPECT_EQ(OpenStreamedFileCount(), 0u);

    const std::string upper = Agent().substr(0, Agent().rfind('/')) + "/AGENT.VNQ";
    EXPECT_FALSE(IsManifestFile(upper.c_str())) << "letter case counts, as on the disk";
}

TEST_F(StreamingLayerNet, PathQueriesKnowManifestFilesThatAreNotOnDisk)
{
    EXPECT_EQ(File::GetPathKind(Agent().c_str()), static_cast<int>(File::kKindFile));
    EXPECT_FALSE(File::IsLocalFile(Agent().c_str())) << "beneath streaming there is nothing yet";
    EXPECT_EQ(File::GetPathKind(m_content.Local("Empty").c_str()), static_cast<int>(File::kKindDirectory))
        << "an empty manifest entry stands for a folder";
    File::FileInfo info{};
    ASSERT_TRUE(File::GetPathInfo(Agent().c_str(), &info));
    EXPECT_EQ(info.size, kSize);
    EXPECT_EQ(info.attributes, File::kAttributeFile);

    // Holds name and directory flag pairs. Being a set, it makes the comparison independent of the
    // order in which entries are listed.
    std::set<std::pair<std::string, bool>> listed;
    // This file is in no manifest, so the listing has to merge what is on disk with what the
    // manifest names.
    TestSupport::WriteFile(m_content.Local("OnDisk.txt"), "x");
    ASSERT_TRUE(File::ProcessDirFast(
        m_content.Local("").c_str(), &listed,
        [](File::DirEntry* entry) {
            static_cast<std::set<std::pair<std::string, bool>>*>(entry->context)->emplace(entry->name, entry->isDirectory);
            return true;
        },
        false));
    // "sub" comes from the manifest path sub/Small.bin, since no such folder was made on disk by
    // this test. "Empty" is not listed, although its path kind is a directory.
    EXPECT_EQ(listed, (std::set<std::pair<std::string, bool>>{{"Agent.vnq", false}, {"OnDisk.txt", false}, {"sub", true}}));

    // The call reports success, yet the next check still finds a file at the path: callers must
    // not take true to mean that the name is gone.
    EXPECT_TRUE(File::Delete(Agent().c_str())) << "a manifest file is never deleted";
    EXPECT_EQ(File::GetPathKind(Agent().c_str()), static_cast<int>(File::kKindFile));
}

TEST_F(StreamingLayerNet, ATreeRemovalKeepsAManifestFilesPartialFile)
{
    // The small file's bytes reach its partial file; a file of no manifest lies beside it.
    const std::string small = m_content.Local("sub/Small.bin");
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(small.c_str(), File::OPEN_READ, &file));
    EXPECT_EQ(ReadAt(file, 0, 5000), m_data.substr(0, 5000));
    // The file is shorter than one chunk, so all 5000 bytes become local together. Without the
    // wait, the tree removal could run before there is a partial file to keep.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return GetFileLocalAmount(file) == 5000; }));
    EXPECT_TRUE(File::Close(file));
    ASSERT_TRUE(File::IsLocalFile(small.c_str()));
    TestSupport::WriteFile(m_content.Local("sub/stray.txt"), "x");

    // The layer keeps its file, so the tree cannot go whole: everything else goes.
    EXPECT_FALSE(File::RemoveDirectoryTree(m_content.Local("sub").c_str(), false));
    EXPECT_TRUE(File::IsLocalFile(small.c_str())) << "the partial file went";
    EXPECT_FALSE(TestSupport::Exists(m_content.Local("sub/stray.txt")));
    ASSERT_TRUE(File::Open(small.c_str(), File::OPEN_READ, &file));
    const std::size_t before = m_content.PartRequests("sub/Small.bin");
    EXPECT_EQ(ReadAt(file, 0, 5000), m_data.substr(0, 5000));
    EXPECT_EQ(m_content.PartRequests("sub/Small.bin"), before) << "the kept bytes are read from disk";
    EXPECT_TRUE(File::Close(file));
}

TEST_F(StreamingLayerNet, TheStreamingOpenModeKeepsTheBitfieldInAMetaFile)
{
    File::File* file = nullptr;
    const std::string small = m_content.Local("sub/Small.bin");
    ASSERT_TRUE(File::Open(small.c_str(), File::OPEN_READ | File::OPEN_STREAMING, &file));
    EXPECT_EQ(ReadAt(file, 0, 5000), m_data.substr(0, 5000));
    // The flush comes before the look at the disk, so the check for the .meta file does not depend
    // on when the storage thread gets to its work.
    ASSERT_TRUE(File::Flush(file));
    EXPECT_TRUE(File::IsLocalFile((small + ".meta").c_str()));
    EXPECT_TRUE(File::Close(file));
}

TEST_F(StreamingLayerNet, RecordsHeldAtShutdownAreOrphanedAndCloseFreesThem)
{
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(Agent().c_str(), File::OPEN_READ, &file));
    EXPECT_EQ(ReadAt(file, 0, 10), m_data.substr(0, 10));
    // Streaming stops while the file is still open. From here the pointer stays valid but reads
    // through it fail, and the caller still owes the close, which succeeds.
    ShutdownStreaming();
    EXPECT_FALSE(TestSupport::Exists(Agent() + ".lock")) << "the partial file was closed with its lock";
    u32 count = 10;
    char bytes[10];
    EXPECT_FALSE(File::ReadAt(file, bytes, 0, &count, 0));
    EXPECT_TRUE(File::Close(file));
}
} // namespace

namespace
{
TEST_F(StreamingLayerNet, WithEveryPoolSlotHeldAnUnalignedPieceFailsAndAlignedOnesAreWrittenDirectly)
{
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(Agent().c_str(), File::OPEN_READ, &file));
    Storage::ChunkBufferPool& pool = Storage::GetChunkBufferPool();
    // 127 and 1 take all 128 slots of the pool. Both results must be nonzero, or slots would
    // remain free and the read below could succeed.
    const u32 most = pool.AllocateExact(127);
    const u32 last = pool.AllocateExact(1);
    ASSERT_NE(most, 0u);
    ASSERT_NE(last, 0u);
    // Marks the place in the debug records before the failing read, so that only records added
    // from here on are examined.
    const int marker = Debug::ChainDepth();
    // ReadAt gives the text "<failed>" for a failed read. Bytes 100 to 109 are part of a chunk, so
    // the chunk needs a pool slot to land in, and none is free.
    EXPECT_EQ(ReadAt(file, 100, 10), "<failed>");
    const std::vector<std::string> records = StreamingTesting::RecordsSince(marker);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), "4/104/FetchData - fail to fetch remote unaligned data: offset 100 amount 10");

    // Offset 16384 and length 32768 cover chunks 1 and 2 exactly, so they can go straight into the
    // caller's buffer without a slot.
    EXPECT_EQ(ReadAt(file, kChunk, static_cast<u32>(2 * kChunk)), m_data.substr(kChunk, 2 * kChunk));
    EXPECT_EQ(GetFileLocalAmountInRange(file, kChunk, 2 * kChunk), static_cast<i64>(2 * kChunk))
        << "no slot to wait in: the reader wrote them itself";
    pool.Release(most);
    pool.Release(last);
    // The same read as before now succeeds, so the earlier failure left nothing behind that blocks
    // the chunk.
    EXPECT_EQ(ReadAt(file, 100, 10), m_data.substr(100, 10));
    EXPECT_TRUE(File::Close(file));
}
} // namespace

namespace
{
TEST_F(StreamingLayerNet, WithBitfieldsInSharedMemoryTheFileStreamsAndKeepsItsChunks)
{
    // The mode is chosen before the first open, because a partial file takes its bitfield setup
    // when it is opened.
    SetStreamingLocalityMode(0); // no partial file is open yet
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(Agent().c_str(), File::OPEN_READ, &file));
    FetchStatus status = FETCH_FAILED;
    ASSERT_TRUE(FetchRange(file, 0, 3 * kChunk, &status, 0));
    EXPECT_EQ(ReadAt(file, 0, static_cast<u32>(3 * kChunk)), m_data.substr(0, 3 * kChunk));
    EXPECT_TRUE(File::Close(file));
    ShutdownStreaming();

    ASSERT_TRUE(m_content.Start());
    ASSERT_TRUE(File::Open(Agent().c_str(), File::OPEN_READ, &file));
    // Asked before any read of this run, so the 3 * 16384 = 49152 bytes must have been recovered
    // from what the first run left on disk.
    EXPECT_EQ(GetFileLocalAmount(file), static_cast<i64>(3 * kChunk));
    EXPECT_TRUE(File::Close(file));
    ShutdownStreaming();
    // Restores the built-in factory for the tests that follow, after the shutdown, when no partial
    // file is open.
    SetBitfieldFactory(Storage::GetBuiltInBitfieldFactory());
}
} // namespace

namespace
{
TEST_F(StreamingLayerNet, TheFileStackShuttingDownStopsStreamingFirst)
{
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(Agent().c_str(), File::OPEN_READ, &file));
    EXPECT_EQ(ReadAt(file, 0, 10), m_data.substr(0, 10));
    // Called with a file still open. Streaming has to go down with the stack, and the held pointer
    // then behaves as after ShutdownStreaming: reads fail and the close succeeds.
    File::ShutdownFileStack();
    EXPECT_FALSE(IsStreamingInitialized());
    EXPECT_FALSE(IsStreamingLayerPushed());
    EXPECT_FALSE(Storage::IsStorageStarted()) << "no storage thread is left behind";
    EXPECT_EQ(ReadAt(file, 0, 10), "<failed>");
    EXPECT_TRUE(File::Close(file));
    EXPECT_FALSE(IsManifestFile(Agent().c_str()));
    EXPECT_TRUE(File::IsDirectory(m_content.Local("").c_str())) << "the stack starts again on the next use";
}
} // namespace

TEST(StreamingLayerNetLarge, ARemotePieceLongerThanThePoolIsWrittenByTheReaderItself)
{
    ASSERT_GT(StreamingTesting::Peer().Port(), 0);
    constexpr u64 kChunks = 200; // more than the pool's 128 slots
    const std::string data = HttpPeer::GeneratedBytes(13, kChunks * kChunk);
    StreamedContent content;
    content.Add("Big.bin", data);
    content.Publish();
    ASSERT_TRUE(content.Start());
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(content.Local("Big.bin").c_str(), File::OPEN_READ, &file));
    EXPECT_EQ(ReadAt(file, 0, static_cast<u32>(data.size())), data);
    // Checked without polling: with 200 chunks against 128 slots, the reader writes the data
    // itself, so nothing is left for the storage thread to finish.
    EXPECT_EQ(GetFileLocalAmount(file), static_cast<i64>(data.size())) << "on disk before the read returned";
    EXPECT_TRUE(File::Close(file));
}

TEST(StreamingLayerNetChunkSize, AnotherChunkSizeKeepsThePartialFilesChunksAndThePoolFollowsIt)
{
    ASSERT_GT(StreamingTesting::Peer().Port(), 0);
    // 81925 bytes are ten chunks of 8192 and 5 bytes, or five chunks of 16384 and the same 5, so
    // both sizes end in a short chunk.
    const std::string data = HttpPeer::GeneratedBytes(17, 10 * 8192 + 5);
    StreamedContent content;
    content.Add("Agent.vnq", data);
    content.Publish();
    const std::string path = content.Local("Agent.vnq");
    File::File* file = nullptr;

    ASSERT_TRUE(content.Start());
    ASSERT_TRUE(File::Open(path.c_str(), File::OPEN_READ, &file));
    FetchStatus status = FETCH_FAILED;
    ASSERT_TRUE(FetchRange(file, 0, 2 * kDefaultChunkSize, &status, 0)); // the first two chunks
    EXPECT_TRUE(File::Close(file));
    ShutdownStreaming();

    // The size changes between two runs, after the shutdown and before the next Start, while no
    // file is open with the old size.
    SetStreamingChunkSize(8192);
    ASSERT_TRUE(content.Start());
    ASSERT_TRUE(File::Open(path.c_str(), File::OPEN_READ, &file));
    EXPECT_EQ(GetFileLocalAmount(file), 2 * kDefaultChunkSize) << "each chunk on disk gives two of the new size";
    // Bytes 32766 to 32770 cross the border at 32768: two come from the last kept chunk and three
    // from the first missing one.
    EXPECT_EQ(ReadAt(file, 32766, 5), data.substr(32766, 5)) << "a kept chunk and a missing one of the new size";
    ASSERT_TRUE(FetchRange(file, 0, data.size(), &status, 0));
    EXPECT_EQ(status, FETCH_LOCAL);
    EXPECT_EQ(ReadAt(file, 0, static_cast<u32>(data.size())), data);
    EXPECT_TRUE(File::Close(file));
    ShutdownStreaming();
    // The chunk size is not tied to this test's content, so it is put back for later tests.
    SetStreamingChunkSize(kDefaultChunkSize);
}
