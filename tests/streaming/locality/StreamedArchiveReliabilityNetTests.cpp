// A streamed archive read while the content servers misbehave: dropped and reset
// connections, a server that answers 200 with the whole part to a range request, a
// part whose digest is wrong, and the first of two servers down. Every file reads back
// right, or its read fails; never with wrong bytes. A read that failed after all its
// download attempts is not read again.
#include "streaming/locality/ArchiveLocality.h"

#include "archive/globals/ArchiveGlobals.h"

#include "tests/streaming/locality/StreamedArchive.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using namespace StreamingTesting;
using TestSupport::PeerReply;

namespace
{
class StreamedArchiveReliabilityNet : public StreamedArchiveTest
{
protected:
    // Loads every file; the ones that read back right. A file that loads must be right.
    std::size_t LoadAll()
    {
        std::size_t right = 0;
        for (const auto& [name, data] : m_files)
        {
            const std::string got = LoadArchiveFile(m_archive, name);
            if (got == "<not loaded>")
            {
                continue;
            }
            EXPECT_EQ(got, data) << name << ": wrong bytes";
            right += got == data ? 1 : 0;
        }
        return right;
    }
};

TEST_F(StreamedArchiveReliabilityNet, PassingFaultsStillReadBackEveryFile)
{
    struct Case
    {
        const char* what;
        std::vector<PeerReply> replies;
    };
    const PeerReply good{.resource = true, .ranges = true};
    const std::vector<Case> cases = {
        {"dropped connections", {PeerReply{.drop = true, .times = 2}, good}},
        {"reset connections", {PeerReply{.reset = true, .times = 2}, good}},
        {"a range answered with the whole part", {PeerReply{.resource = true, .ignoreRange = true, .times = 1}, good}},
        {"a reply cut short", {PeerReply{.resource = true, .ranges = true, .truncateAt = 100, .times = 1}, good}},
    };
    ASSERT_TRUE(PublishArchive());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Peer().Script(RemotePrefix(), c.replies));
        ASSERT_TRUE(m_content.Start());
        ASSERT_TRUE(Open());
        EXPECT_EQ(LoadAll(), m_files.size());
        EXPECT_GT(Requests().size(), 2u) << "the faults were met";
        EXPECT_TRUE(SFileCloseArchive(m_archive));
        m_archive = 0;
        ShutdownStreaming();
        // Start over with nothing local.
        std::filesystem::remove(m_content.Local("Agent.vnq"));
        ASSERT_TRUE(Peer().Reset(m_content.Prefix() + "v1/"));
    }
}

TEST_F(StreamedArchiveReliabilityNet, AServerThatAlwaysIgnoresRangesNeverGivesWrongBytes)
{
    ASSERT_TRUE(PublishArchive());
    ASSERT_TRUE(m_content.Start());
    ASSERT_TRUE(Peer().Script(RemotePrefix(), PeerReply{.resource = true, .ignoreRange = true}));
    // Whatever opens and loads is right (LoadAll checks every file that loads).
    if (Open())
    {
        (void)LoadAll();
    }
    EXPECT_GE(Requests().size(), 1u);
    ASSERT_TRUE(Peer().Reset(m_content.Prefix() + "v1/"));
    if (m_archive == 0)
    {
        ASSERT_TRUE(Open());
    }
    EXPECT_EQ(LoadAll(), m_files.size());
}

TEST_F(StreamedArchiveReliabilityNet, AWrongDigestFailsOnlyTheReadsOfItsBlock)
{
    ASSERT_TRUE(PublishArchive());
    ASSERT_TRUE(m_content.Start());
    ASSERT_TRUE(Open());
    const std::string victim = "data\\noise.bin";
    FileLocation location;
    ASSERT_TRUE(FindArchiveFileLocation(m_archive, victim.c_str(), nullptr, 0, &location));
    // A block in the middle of the file's stored data, served with a wrong digest.
    const u64 block = (location.DataStart() + location.entry.storedSize / 2) / kBlockBytes;
    const u64 part = block * kBlockBytes / kPartBytes;
    std::string stream = ManifestWriter::RemoteFiles("Agent.vnq", m_bytes, {kBlockBytes, kPartBytes})[part].second;
    ManifestWriter::SpoilDigest(stream, kBlockBytes, block - part * kPartBytes / kBlockBytes);
    ASSERT_TRUE(Peer().Script(RemotePrefix() + "." + std::to_string(part), PeerReply{.body = stream, .ranges = true}));

    EXPECT_EQ(LoadArchiveFile(m_archive, victim), "<not loaded>") << "the bad block is never taken";
    const u64 badBegin = block * kBlockBytes;
    for (const auto& [name, data] : m_files)
    {
        FileLocation other;
        ASSERT_TRUE(FindArchiveFileLocation(m_archive, name.c_str(), nullptr, 0, &other));
        const ArchiveRange span = StoredSpanOf(other);
        const u64 chunkBegin = span.offset / 16384 * 16384;
        const u64 chunkEnd = (span.offset + span.amount + 16383) / 16384 * 16384;
        const bool sharesTheChunk = badBegin + kBlockBytes > chunkBegin && badBegin < chunkEnd;
        const std::string got = LoadArchiveFile(m_archive, name);
        if (!sharesTheChunk)
        {
            EXPECT_EQ(got, data) << name;
        }
        else if (got != "<not loaded>")
        {
            EXPECT_EQ(got, data) << name << ": wrong bytes";
        }
    }
    // Served right again, the block is fetched and the file reads back.
    ASSERT_TRUE(Peer().Reset(m_content.Prefix() + "v1/"));
    EXPECT_EQ(LoadArchiveFile(m_archive, victim), m_files[victim]);
}

TEST_F(StreamedArchiveReliabilityNet, TheFirstOfTwoServersDownServesEverythingFromTheOther)
{
    std::string deadUrl;
    {
        TestSupport::PrivateHttpPeer dead;
        ASSERT_TRUE(dead.Running());
        deadUrl = dead.Client().Url("/dead/");
        EXPECT_TRUE(dead.Stop());
    }
    ASSERT_TRUE(PublishArchive({{"dead", deadUrl}}));
    ASSERT_TRUE(m_content.Start());
    ASSERT_TRUE(Open());
    EXPECT_EQ(LoadAll(), m_files.size());
}

TEST_F(StreamedArchiveReliabilityNet, AStreamedReadThatFailedIsNotReadAgain)
{
    // Read in order, so that every request the peer sees is the read's own.
    const ReadAheadSwitch alone(false);
    // Without repair a failed read goes to the library's read fallback, the read once
    // more, which streaming storage switches off: its fetch had all its attempts.
    struct RepairOff
    {
        RepairOff() { SFileDisableRepair(true); }
        ~RepairOff() { SFileDisableRepair(false); }
    } repairOff;
    ASSERT_TRUE(PublishArchive());
    ASSERT_TRUE(m_content.Start());
    ASSERT_TRUE(Open());
    const std::string name = "data\\plain.bin";
    FileLocation location;
    ASSERT_TRUE(FindArchiveFileLocation(m_archive, name.c_str(), nullptr, 0, &location));
    const ArchiveRange span = StoredSpanOf(location);
    for (u64 part = span.offset / kPartBytes; part <= (span.offset + span.amount - 1) / kPartBytes; ++part)
    {
        ASSERT_TRUE(Peer().Script(RemotePrefix() + "." + std::to_string(part), PeerReply{.status = 404}));
    }
    const std::size_t before = Requests().size();
    EXPECT_EQ(LoadArchiveFile(m_archive, name), "<not loaded>");
    const std::vector<TestSupport::PeerRequest> requests = Requests();
    ASSERT_GT(requests.size(), before);
    std::map<std::string, int> perPart;
    for (std::size_t i = before; i < requests.size(); ++i)
    {
        ++perPart[requests[i].path];
    }
    for (const auto& [part, count] : perPart)
    {
        // The server's five attempts (the manifest's maxretry), once.
        EXPECT_EQ(count, 5) << part;
    }
}
} // namespace
