// The storage file's own operations over a streamed file: local reads and chunk writes
// of its backing store, the version test, downloads of a range through its HTTP source,
// and whether an open file has a storage file.
#include "streaming/storage/StreamedStorageFile.h"

#include "streaming/layer/StreamingLayer.h"
#include "streaming/manifest/FileManifest.h"

#include "tests/streaming/layer/StreamedContent.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvorne;
using namespace Halvorne::Storage;
using StreamingTesting::StreamedContent;

namespace
{
// Runs the storage file inside a working streaming setup: the fixture publishes generated bytes on
// the test peer, opens the file through streaming and takes the storage file behind the open
// handle. The tests compare what comes back with the original kept in m_data. A plain download
// leaves no local copy, while a chunk write makes its range local and readable. The file is six
// whole chunks and a short seventh, 98304 + 1000 = 99304 bytes, so its end falls inside a chunk.
constexpr u64 kChunk = 16384;
constexpr u64 kSize = 6 * kChunk + 1000;

class StreamedStorageFileNet : public ::testing::Test
{
protected:
    // The steps build on each other: the content is published before streaming starts, and the
    // storage file is taken from a file that is already open. A fatal assertion here skips the
    // test's body, yet TearDown still runs.
    void SetUp() override
    {
        ASSERT_GT(StreamingTesting::Peer().Port(), 0);
        m_data = HttpPeer::GeneratedBytes(11, kSize);
        m_content.Add("Pack.bin", m_data);
        m_content.Publish();
        ASSERT_TRUE(m_content.Start());
        ASSERT_TRUE(File::Open(m_content.Local("Pack.bin").c_str(), File::OPEN_READ, &m_file));
        m_storage = Streaming::StorageOfFile(m_file);
        ASSERT_TRUE(m_storage);
    }
    void TearDown() override
    {
        m_storage = {};
        // Still null when SetUp failed before the open.
        if (m_file != nullptr)
        {
            (void)File::Close(m_file);
        }
    }

    StreamedContent m_content;
    std::string m_data;
    File::File* m_file = nullptr;
    Lock::RefPtr<StreamedStorageFile> m_storage;
};
} // namespace

TEST_F(StreamedStorageFileNet, ARangeIsDownloadedThroughTheHttpSourceAndNothingElse)
{
    const std::size_t before = m_content.PartRequests("Pack.bin");
    std::string bytes(kChunk + 500, '\0');
    // Bytes 16184 to 33067, which cross the chunk boundaries at 16384 and 32768: a download need
    // not start or end on one.
    ASSERT_TRUE(m_storage->ReadRemote(StorageRange{static_cast<i64>(kChunk - 200), static_cast<i64>(bytes.size()), 2,
                                                   false},
                                      bytes.data()));
    EXPECT_EQ(bytes, m_data.substr(kChunk - 200, bytes.size()));
    EXPECT_GT(m_content.PartRequests("Pack.bin"), before);
    EXPECT_FALSE(m_storage->IsRangeLocal(kChunk - 200, 1)) << "a plain download is not written";

    struct Case
    {
        i64 offset;
        i64 size;
        const char* what;
    };
    const Case cases[] = {
        {0, 0, "empty"},
        {-1, 10, "before the file"},
        {100, -5, "a negative size"},
        {static_cast<i64>(kSize), 1, "at the end"},
        {static_cast<i64>(kSize) - 10, 11, "past the end"},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(m_storage->ReadRemote(StorageRange{c.offset, c.size, 0, false}, bytes.data())) << c.what;
    }
    // The range itself is valid, so only the null destination can be the cause.
    EXPECT_FALSE(m_storage->ReadRemote(StorageRange{0, 10, 1, false}, nullptr));
}

TEST_F(StreamedStorageFileNet, ChunksWrittenLocallyAreReadLocally)
{
    std::string bytes(kChunk, '\0');
    EXPECT_FALSE(m_storage->ReadLocal(bytes.data(), kChunk, kChunk)) << "missing";
    EXPECT_FALSE(m_storage->WriteLocal(m_data.data() + 100, 100, static_cast<u32>(kChunk))) << "not at a chunk boundary";
    ASSERT_TRUE(m_storage->WriteLocal(m_data.data() + kChunk, kChunk, static_cast<u32>(kChunk)));
    EXPECT_TRUE(m_storage->IsRangeLocal(kChunk, kChunk));
    ASSERT_TRUE(m_storage->ReadLocal(bytes.data(), kChunk, kChunk));
    EXPECT_EQ(bytes, m_data.substr(kChunk, kChunk));
    const u64 last = 6 * kChunk;
    ASSERT_TRUE(m_storage->WriteLocal(m_data.data() + last, last, 1000)) << "the short last chunk";
    // Bytes 99294 to 99304, one more than the file holds. The last chunk was just written, so the
    // refusal comes from the file's end and not from missing data.
    EXPECT_FALSE(m_storage->ReadLocal(bytes.data(), kSize - 10, 11)) << "past the end";
    EXPECT_FALSE(m_storage->ReadLocal(nullptr, kChunk, 1));

    const Streaming::Manifests::FileItem* item =
        Streaming::GetManifest().GetFile(Streaming::FileManifest::FileId(m_content.Local("Pack.bin").c_str()));
    ASSERT_NE(item, nullptr);
    const u32 version = static_cast<u32>(item->fileversion);
    EXPECT_TRUE(m_storage->MatchesVersion(version));
    EXPECT_FALSE(m_storage->MatchesVersion(version + 1));
}

TEST_F(StreamedStorageFileNet, AnOpenStreamedFileHasStorageUntilStreamingStops)
{
    EXPECT_TRUE(FileHasStorage(&m_file));
    const std::string plainPath = m_content.Local("plain.txt");
    File::File* plain = nullptr;
    ASSERT_TRUE(File::Open(plainPath.c_str(), File::OPEN_READ | File::OPEN_WRITE, &plain));
    EXPECT_FALSE(FileHasStorage(&plain)) << "not a manifest file";
    (void)File::Close(plain);
    // The test's own reference goes first, so that it keeps nothing alive through the shutdown.
    // The file handle stays open past it and is closed in TearDown.
    m_storage = {};
    Streaming::ShutdownStreaming();
    EXPECT_FALSE(FileHasStorage(&m_file)) << "an orphaned record keeps no storage file";
}
