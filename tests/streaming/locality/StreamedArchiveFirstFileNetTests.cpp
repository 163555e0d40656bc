// The requests before the first file's bytes of a streamed archive laid out as content
// servers hold it (2,000 files of 16 KiB, 16 KiB MD5 blocks, 4 MiB parts). Each one
// waits for the one before, so every request is a round trip: the manifest, the
// header's block, the tables with "(attributes)" in front of them as one range, and
// the file's own blocks.
#include "streaming/locality/ArchiveLocality.h"
#include "streaming/locality/LocalityHelper.h"

#include "archive/handles/ArchiveTable.h"
#include "streaming/storage/ReadSlices.h"

#include "tests/streaming/locality/StreamedArchive.h"

#include <gtest/gtest.h>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using namespace StreamingTesting;

namespace
{
constexpr int kFiles = 2000;
constexpr u32 kFileBytes = 16384;
constexpr u64 kBlock = 16384;
constexpr u64 kPart = 4u << 20;

std::string FileName(int index) { return "data\\file" + std::to_string(index) + ".bin"; }

// The archive-file bytes a request for a part asked for, in whole blocks.
Span Asked(const TestSupport::PeerRequest& request)
{
    const std::string range = request.Header("Range");
    EXPECT_EQ(range.rfind("bytes=", 0), 0u) << request.path;
    const std::size_t dash = range.find('-');
    const u64 first = std::stoull(range.substr(6, dash - 6));
    const u64 last = std::stoull(range.substr(dash + 1));
    const u64 base = std::stoull(request.path.substr(request.path.rfind('.') + 1)) * kPart;
    return {base + first / (kBlock + 32) * kBlock, base + (last / (kBlock + 32) + 1) * kBlock};
}

class StreamedArchiveFirstFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(Peer().Port(), 0);
        System_Vorna::ArchiveCreateParams params;
        params.extendedFormat = 1;
        params.rawChunkSize = 16384;
        TestSupport::TempDir build;
        const std::string path = build / "Agent.vnq";
        ArchiveHandle handle = 0;
        ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, &params));
        for (int i = 0; i < kFiles; ++i)
        {
            ASSERT_TRUE(WriteArchiveFile(handle, FileName(i), ArchiveFileData(kFileBytes, i, false), 0));
        }
        ASSERT_TRUE(SFileCloseArchive(handle));
        m_size = TestSupport::ReadFile(path).size();
        m_content.Add("Agent.vnq", TestSupport::ReadFile(path));
        m_content.SetLayout({static_cast<int>(kBlock), static_cast<int>(kPart)});
        m_content.Publish();
        ASSERT_TRUE(m_content.Start());
    }

    void TearDown() override
    {
        if (m_archive != 0)
        {
            EXPECT_TRUE(SFileCloseArchive(m_archive));
        }
    }

    ArchiveRange StoredSpan(const char* name) const
    {
        FileLocation location;
        EXPECT_TRUE(FindArchiveFileLocation(m_archive, name, nullptr, 0, &location)) << name;
        return StoredSpanOf(location);
    }

    // Read-ahead fetches beside the reads and would add requests of its own timing:
    // only the reads' requests, each waiting for the one before, are counted here.
    const ReadAheadSwitch m_alone{false};
    StreamedContent m_content;
    u64 m_size = 0;
    ArchiveHandle m_archive = 0;
};

TEST_F(StreamedArchiveFirstFile, TheHeaderTheTablesAndTheFileComeInThreeRequests)
{
    ASSERT_TRUE(SFileOpenArchive(m_content.Local("Agent.vnq").c_str(), 0, 0, &m_archive));
    ASSERT_EQ(LoadArchiveFile(m_archive, FileName(0)), ArchiveFileData(kFileBytes, 0, false));

    const std::vector<TestSupport::PeerRequest> all = Peer().Requests(m_content.Prefix());
    ASSERT_FALSE(all.empty());
    EXPECT_NE(all.front().path.find("/manifest-"), std::string::npos) << "the manifest comes first";
    const std::vector<TestSupport::PeerRequest> parts = Peer().Requests(m_content.Prefix() + "v1/Agent.vnq.");
    EXPECT_EQ(all.size(), parts.size() + 1) << "nothing but the manifest and the archive's parts";
    ASSERT_EQ(parts.size(), 3u);

    const Span header = Asked(parts[0]);
    EXPECT_EQ(header.begin, 0u);
    EXPECT_EQ(header.end, kBlock) << "the header's block alone";

    // Where the tables and "(attributes)" are (the tables are loaded by now).
    System_Vorna::Archive* archive = System_Vorna::GetArchivePtr(m_archive, false);
    ASSERT_NE(archive, nullptr);
    const u64 hash = archive->headerPosition + archive->header.HashPosition();
    const ArchiveRange attributes = StoredSpan("(attributes)");
    ASSERT_GT(attributes.amount, 0u);
    ASSERT_LT(attributes.offset, hash) << "the writer stores it in front of the tables";
    const Span tables = Asked(parts[1]);
    EXPECT_LE(tables.begin, attributes.offset);
    EXPECT_GT(tables.begin + 2 * kBlock, attributes.offset) << "little more in front than \"(attributes)\"";
    EXPECT_GE(tables.end, m_size) << "to the tables' end, the archive's end";

    const ArchiveRange file = StoredSpan(FileName(0).c_str());
    const Span own = Asked(parts[2]);
    EXPECT_GE(own.begin, file.offset / kBlock * kBlock);
    EXPECT_LE(own.end, (file.offset + file.amount + kBlock - 1) / kBlock * kBlock) << "only the file's blocks";
}

// With read-ahead on, the header's request brings the block after it too (in the same
// round trips: a fresh connection's second flight is twice its first), which holds the
// first file, and the tables come as slices at once: the first file needs no request of
// its own.
TEST_F(StreamedArchiveFirstFile, WithReadAheadTheFirstFileComesWithTheHeaderAndTheTablesInSlices)
{
    const ReadAheadSwitch on{true};
    ASSERT_TRUE(SFileOpenArchive(m_content.Local("Agent.vnq").c_str(), 0, 0, &m_archive));
    ASSERT_EQ(LoadArchiveFile(m_archive, FileName(0)), ArchiveFileData(kFileBytes, 0, false));

    const std::vector<TestSupport::PeerRequest> parts = Peer().Requests(m_content.Prefix() + "v1/Agent.vnq.");
    ASSERT_GE(parts.size(), 3u);
    EXPECT_LE(parts.size(), 1 + Storage::kMaxReadSlices);
    const Span header = Asked(parts[0]);
    EXPECT_EQ(header.begin, 0u);
    EXPECT_EQ(header.end, 2 * kBlock) << "the header's block and the next";
    const ArchiveRange file = StoredSpan(FileName(0).c_str());
    EXPECT_LE(file.offset + file.amount, header.end) << "the first file lies in them";

    const ArchiveRange attributes = StoredSpan("(attributes)");
    u64 begin = m_size;
    u64 covered = 0;
    for (size_t i = 1; i < parts.size(); ++i)
    {
        const Span slice = Asked(parts[i]);
        EXPECT_GT(slice.end, slice.begin);
        EXPECT_GE(slice.begin, header.end) << "a slice of the tables, not the first file";
        begin = std::min(begin, slice.begin);
        covered += std::min(slice.end, m_size) - slice.begin; // the last block may be short
    }
    EXPECT_LE(begin, attributes.offset);
    EXPECT_EQ(begin + covered, m_size) << "the slices cover the tables once, to the archive's end";
}

TEST_F(StreamedArchiveFirstFile, TheNextFilesAskOnlyForTheirOwnBlocks)
{
    // Everything the open read is local: each later file costs its own blocks alone.
    ASSERT_TRUE(SFileOpenArchive(m_content.Local("Agent.vnq").c_str(), 0, 0, &m_archive));
    ASSERT_EQ(LoadArchiveFile(m_archive, FileName(0)), ArchiveFileData(kFileBytes, 0, false));
    for (int i : {1, 1000})
    {
        SCOPED_TRACE(i);
        const std::size_t before = Peer().Requests(m_content.Prefix()).size();
        EXPECT_EQ(LoadArchiveFile(m_archive, FileName(i)), ArchiveFileData(kFileBytes, i, false));
        const std::vector<TestSupport::PeerRequest> all = Peer().Requests(m_content.Prefix());
        ASSERT_EQ(all.size(), before + 1);
        const ArchiveRange file = StoredSpan(FileName(i).c_str());
        const Span own = Asked(all.back());
        EXPECT_GE(own.begin, file.offset / kBlock * kBlock);
        EXPECT_LE(own.end, (file.offset + file.amount + kBlock - 1) / kBlock * kBlock);
    }
}
} // namespace
