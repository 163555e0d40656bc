// Manifests downloaded from the content peer: the digest in the name, retries and their
// records, nested downloads, what a downloaded manifest may not name, the size cap, the
// stop flag and the silence limit.
#include "streaming/manifest/FileManifest.h"
#include "streaming/transport/TransportSettings.h"

#include "tests/streaming/StreamingTesting.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/TempDir.h"
#include "tools/manifestwriter/ManifestWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::RecordsSince;
using TestSupport::PeerReply;

namespace
{
// Reads manifests over HTTP from a shared test peer and judges each read by its result, the files
// it loaded, the error records it left and the number of requests the peer saw. A test either
// publishes a text under a name carrying its digest or scripts the peer's replies with errors,
// delays, sizes and rates. Each fixture works under its own prefix on the peer, so request counts
// do not mix. The stop flag and the silence limit are set through free functions rather than on a
// manifest, so they have to be put back after each test.
const TestSupport::HttpPeerClient& Peer()
{
    return TestSupport::SharedHttpPeer();
}

class ManifestNet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, so no test runs against a peer without a port;
        // TearDown still runs.
        ASSERT_GT(Peer().Port(), 0);
        StreamingTesting::ClearErrors();
        m_manifest.SetBaseDirectory(m_dir.Path());
        // One millisecond between attempts keeps the tests that use up ten attempts short.
        m_manifest.SetDownloadRetryDelay(1);
    }
    void TearDown() override
    {
        // The flag belongs to a test's local variable. A failed ASSERT leaves the test before its
        // own reset, and the pointer would then outlive the flag.
        SetStreamingStopFlag(nullptr);
        SetStreamingSilenceLimit(0);
        EXPECT_TRUE(Peer().Reset(m_prefix));
    }

    // Puts the text on the peer under a name carrying its digest; its URL.
    std::string Publish(const std::string& text, const std::string& stem = "manifest")
    {
        const std::string name = stem + "-" + ManifestWriter::Md5Hex(text) + ".txt";
        // EXPECT and not ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns a string.
        EXPECT_TRUE(Peer().PutFile(m_prefix + name, text));
        return Peer().Url(m_prefix + name);
    }

    TestSupport::TempDir m_dir;
    FileManifest m_manifest;
    const std::string m_prefix = TestSupport::UniquePeerPrefix();
};

TEST_F(ManifestNet, ADownloadedManifestIsCheckedAgainstTheDigestInItsName)
{
    const std::string url = Publish("server=s\nlocation=" + Peer().Url(m_prefix) + "\nfile=a.bin\nsize=10\n");
    ASSERT_TRUE(m_manifest.ReadManifest(url.c_str()));
    EXPECT_TRUE(m_manifest.Resolve());
    EXPECT_NE(m_manifest.GetFile(FileManifest::FileId((m_dir / "a.bin").c_str())), nullptr);
    EXPECT_TRUE(RecordsSince(-1).empty());
    EXPECT_EQ(Peer().Requests(m_prefix).size(), 1u);
}

TEST_F(ManifestNet, AWrongDigestIsRetriedTenTimesThenFails)
{
    // The name has the form of a digest, but not that of the text, so each attempt downloads
    // properly and then fails the check.
    const std::string name = "manifest-" + std::string(32, '0') + ".txt";
    ASSERT_TRUE(Peer().PutFile(m_prefix + name, "file=a.bin\nsize=10\n"));
    EXPECT_FALSE(m_manifest.ReadManifest(Peer().Url(m_prefix + name).c_str()));
    const std::vector<std::string> records = RecordsSince(-1);
    // Ten failed checks, one for each attempt, and the closing record make eleven.
    ASSERT_EQ(records.size(), 11u);
    EXPECT_EQ(records.front(), "20/0/ReadIndirectFile - MD5 validation failed for " + name);
    EXPECT_EQ(records.back(), "20/0/FileManifest::ReadIndirectFile - DownloadURL failed with no error");
    EXPECT_EQ(Peer().Requests(m_prefix).size(), 10u);
}

TEST_F(ManifestNet, FailedDownloadsAreRetriedAndANameWithoutDigestIsAcceptedWithAWarning)
{
    // The first two requests get status 500 and the third gets the text, which gives two failure
    // records and then the warning about the name.
    ASSERT_TRUE(Peer().Script(m_prefix + "plain.txt", std::vector<PeerReply>{PeerReply{.status = 500, .times = 2},
                                                                             PeerReply{.body = "file=a.bin\nsize=3\n"}}));
    ASSERT_TRUE(m_manifest.ReadManifest(Peer().Url(m_prefix + "plain.txt").c_str()));
    EXPECT_EQ(RecordsSince(-1), (std::vector<std::string>{
                                    "21/1/ReadIndirectFile - HTTP Download failed for plain.txt. Error Code: 1",
                                    "21/1/ReadIndirectFile - HTTP Download failed for plain.txt. Error Code: 1",
                                    "20/0/ValidateMD5 - Warning, failed to find MD5 from plain.txt"}));

    StreamingTesting::ClearErrors();
    ASSERT_TRUE(Peer().Script(m_prefix + "gone.txt", PeerReply{.status = 404}));
    EXPECT_FALSE(m_manifest.ReadManifest(Peer().Url(m_prefix + "gone.txt").c_str()));
    EXPECT_EQ(RecordsSince(-1).back(), "20/3/FileManifest::ReadIndirectFile - DownloadURL failed - gone.txt");
    // Counted under the full name, since the requests for plain.txt share the fixture's prefix.
    EXPECT_EQ(Peer().Requests(m_prefix + "gone.txt").size(), 10u);

    StreamingTesting::ClearErrors();
    // Cancelled before the read begins: the cancellation carries over to the next read instead of
    // being cleared by it.
    m_manifest.CancelDownload();
    EXPECT_FALSE(m_manifest.ReadManifest(Peer().Url(m_prefix + "plain.txt").c_str()));
    EXPECT_TRUE(RecordsSince(-1).empty()) << "a cancelled download fails at once";
}

TEST_F(ManifestNet, NestedDownloadsAndPartialManifestsComeFromTheServers)
{
    const std::string inner = Publish("file=inner.bin\nsize=4\n", "inner");
    const std::string partialText = "file=partial.bin\nsize=6\n";
    const std::string partialName = "partial-" + ManifestWriter::Md5Hex(partialText) + ".txt";
    ASSERT_TRUE(Peer().PutFile(m_prefix + "content/" + partialName, partialText));
    // The inner manifest is named by its full URL, the partial one by its bare name, which is
    // found below the server's location, content/.
    const std::string outer = Publish("server=s\nlocation=" + Peer().Url(m_prefix + "content/") + "\nmanifest=" + inner +
                                      "\nmanifest_partial=" + partialName + "\nfile=outer.bin\nsize=8\n");
    ASSERT_TRUE(m_manifest.ReadManifest(outer.c_str()));
    for (const char* name : {"inner.bin", "partial.bin", "outer.bin"})
    {
        EXPECT_NE(m_manifest.GetFile(FileManifest::FileId((m_dir / name).c_str())), nullptr) << name;
    }
    // One digest for each text read: outer, inner and partial.
    EXPECT_EQ(m_manifest.Digests().size(), 3u);
}

TEST_F(ManifestNet, ADownloadedManifestMayNotNameLocalFiles)
{
    // The file exists and is well formed, so a refusal cannot come from a missing or broken file.
    TestSupport::WriteFile(m_dir / "local.txt", "file=secret.bin\nsize=1\n");
    struct Case
    {
        std::string text;
        std::string record;
    };
    // The relative name is reported with its full path under the base directory, so both manifest
    // cases give the same record. The scheme is matched whatever its case, while the record keeps
    // the spelling of the text.
    const Case cases[] = {
        {"manifest=" + (m_dir / "local.txt") + "\n",
         "20/0/FileManifest::ReadManifest - A downloaded manifest may not read a local file: " + (m_dir / "local.txt")},
        {"manifest=local.txt\n",
         "20/0/FileManifest::ReadManifest - A downloaded manifest may not read a local file: " + (m_dir / "local.txt")},
        {"server=s\nlocation=file:///etc/\n",
         "20/0/ManifestInfo::ReadDirectFileFromBuffer - A downloaded manifest may not name a local server: file:///etc/"},
        {"server=s\nlocation=FILE:///etc/\n",
         "20/0/ManifestInfo::ReadDirectFileFromBuffer - A downloaded manifest may not name a local server: FILE:///etc/"},
    };
    for (const Case& c : cases)
    {
        StreamingTesting::ClearErrors();
        // A new manifest for each case, so nothing from an earlier read can affect the next one.
        FileManifest manifest;
        manifest.SetBaseDirectory(m_dir.Path());
        manifest.SetDownloadRetryDelay(1);
        EXPECT_FALSE(manifest.ReadManifest(Publish(c.text).c_str())) << c.text;
        const std::vector<std::string> records = RecordsSince(-1);
        ASSERT_FALSE(records.empty()) << c.text;
        EXPECT_EQ(records.front(), c.record);
        // Only local.txt names secret.bin, so finding it would mean that the local file had been
        // read after all.
        EXPECT_EQ(manifest.GetFile(FileManifest::FileId((m_dir / "secret.bin").c_str())), nullptr);
    }
    // The same texts read from a local file are fine.
    TestSupport::WriteFile(m_dir / "outer.txt", "manifest=local.txt\nserver=s\nlocation=file:///etc/\n");
    EXPECT_TRUE(m_manifest.ReadManifest((m_dir / "outer.txt").c_str()));
}

TEST_F(ManifestNet, AReplyLargerThanAnyManifestIsRefusedAtOnce)
{
    using System_Streaming::kMaxManifestBytes;
    struct Case
    {
        const char* what;
        PeerReply reply;
    };
    // The first case is 2,147,483,648 bytes, one more than a signed 32-bit int holds, hence the
    // u64 before the shift. The chunked reply announces no length, so its size shows only as the
    // bytes arrive. The last case tests the boundary itself.
    const Case cases[] = {
        {"two gigabytes", PeerReply{.generate = u64{2} << 30}},
        {"twenty megabytes without a length", PeerReply{.generate = u64{20} << 20, .chunked = true}},
        {"one byte over the cap", PeerReply{.generate = u64{kMaxManifestBytes} + 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StreamingTesting::ClearErrors();
        ASSERT_TRUE(Peer().Script(m_prefix + "big.txt", c.reply));
        FileManifest manifest;
        manifest.SetBaseDirectory(m_dir.Path());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(manifest.ReadManifest(Peer().Url(m_prefix + "big.txt").c_str()));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "read whole";
        // A wrong digest or a failed download takes ten requests; an oversized reply must end the
        // read at the first.
        EXPECT_EQ(Peer().Requests(m_prefix + "big.txt").size(), 1u) << "refused, not retried";
        const std::vector<std::string> records = RecordsSince(-1);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front(), "20/0/FileManifest::ReadIndirectFile - Manifest larger than " +
                                       std::to_string(kMaxManifestBytes) + " bytes: big.txt");
        // The next case uses the same name, so its request count has to start again from zero.
        ASSERT_TRUE(Peer().Reset(m_prefix));
    }

    // A manifest file on disk is held to the same cap; a long one below it reads.
    StreamingTesting::ClearErrors();
    // Nothing but line ends, one byte over the cap, so the size is the only reason to refuse it.
    TestSupport::WriteFile(m_dir / "big.txt", std::string(kMaxManifestBytes + 1, '\n'));
    EXPECT_FALSE(m_manifest.ReadManifest((m_dir / "big.txt").c_str()));
    EXPECT_EQ(RecordsSince(-1), std::vector<std::string>{"20/0/Manifests::ReadDirectFile - Manifest larger than " +
                                                         std::to_string(kMaxManifestBytes) + " bytes: " +
                                                         (m_dir / "big.txt")});
    // The entry is 19 bytes long, so the text ends 81 bytes below the cap. It stands last, so
    // finding a.bin shows that the text was read to its end.
    const std::string longText = std::string(kMaxManifestBytes - 100, '\n') + "file=a.bin\nsize=10\n";
    ASSERT_TRUE(m_manifest.ReadManifest(Publish(longText).c_str()));
    EXPECT_NE(m_manifest.GetFile(FileManifest::FileId((m_dir / "a.bin").c_str())), nullptr);
}

TEST_F(ManifestNet, TheStopFlagEndsTheDownloadAndItsRetriesWithinAboutASecond)
{
    struct Case
    {
        const char* what;
        PeerReply reply;
        unsigned retryDelayMs;
    };
    // Left alone, each case would outlast the five seconds allowed below: 30 seconds of delay, 40
    // bytes at one a second, or a pause of 60 seconds after a quick error.
    const Case cases[] = {
        {"a server that holds its reply", PeerReply{.body = "file=a.bin\nsize=1\n", .delayMs = 30000}, 1},
        {"a server that sends a byte a second", PeerReply{.body = std::string(40, '\n'), .rate = 1}, 1},
        {"the pause before the next attempt", PeerReply{.status = 500}, 60000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StreamingTesting::ClearErrors();
        ASSERT_TRUE(Peer().Script(m_prefix + "held.txt", c.reply));
        std::atomic<bool> stop{false};
        // Only the address is handed over, so the flag must stay alive until it is taken back at
        // the end of the loop body.
        SetStreamingStopFlag(&stop);
        FileManifest manifest;
        manifest.SetBaseDirectory(m_dir.Path());
        manifest.SetDownloadRetryDelay(c.retryDelayMs);
        std::thread stopper([&stop] {
            // Long enough for the request to reach the peer first, so the stop meets a download or
            // a pause already under way.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            stop.store(true);
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(manifest.ReadManifest(Peer().Url(m_prefix + "held.txt").c_str()));
        const auto took = std::chrono::steady_clock::now() - start;
        // Joined before the next ASSERT: a fatal failure that left the scope with the thread still
        // joinable would end the whole process.
        stopper.join();
        // Generous: the suite runs in parallel under the sanitizers.
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_EQ(Peer().Requests(m_prefix + "held.txt").size(), 1u);
        const std::vector<std::string> records = RecordsSince(-1);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back(), "20/0/FileManifest::ReadIndirectFile - DownloadURL canceled");
        // Once stopped, a later download fails at once.
        EXPECT_FALSE(manifest.ReadManifest(Peer().Url(m_prefix + "held.txt").c_str()));
        // The count is still one, so the second read gave up before sending a request.
        EXPECT_EQ(Peer().Requests(m_prefix + "held.txt").size(), 1u);
        SetStreamingStopFlag(nullptr);
        ASSERT_TRUE(Peer().Reset(m_prefix));
    }
}
// A server that takes every attempt and sends nothing: the attempts and their pauses
// end once it has been silent for the limit, counted from the read's start; one that
// keeps sending, however long it takes, is read to the end.
TEST_F(ManifestNet, TheSilenceLimitEndsTheAttemptsOfAServerThatNeverAnswers)
{
    constexpr unsigned kSilenceMs = 1500;
    ASSERT_TRUE(
        Peer().Script(m_prefix + "silent.txt", PeerReply{.body = "file=a.bin\nsize=1\n", .delayMs = 60000}));
    SetStreamingSilenceLimit(kSilenceMs);
    // Waits 1800 ms, longer than the limit, before reading. If the silence were counted from the
    // setting of the limit, the read would end at once and miss the lower bound below.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs + 300)); // idle: no silence of a server
    FileManifest manifest;
    manifest.SetBaseDirectory(m_dir.Path());
    manifest.SetDownloadRetryDelay(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(manifest.ReadManifest(Peer().Url(m_prefix + "silent.txt").c_str()));
    const auto took = std::chrono::steady_clock::now() - start;
    // Allows 100 ms of slack, so the read must last at least 1400 ms.
    EXPECT_GE(took, std::chrono::milliseconds(kSilenceMs - 100));
    // Generous: the suite runs in parallel under the sanitizers.
    EXPECT_LT(took, std::chrono::milliseconds(kSilenceMs + 4000));
    // The first attempt uses up the whole limit while waiting, so no second one is started.
    EXPECT_EQ(Peer().Requests(m_prefix + "silent.txt").size(), 1u);
    const std::vector<std::string> records = RecordsSince(-1);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), "20/0/FileManifest::ReadIndirectFile - DownloadURL canceled");

    StreamingTesting::ClearErrors();
    std::string text;
    // Stops at the first entry that brings the text to 3000 bytes or more; the number in each name
    // keeps the entries distinct.
    for (int i = 0; text.size() < 3000; ++i)
    {
        text += "file=f" + std::to_string(i) + ".bin\nsize=1\n";
    }
    const std::string url = Publish(text, "slow");
    // The scripted reply must go under the published name, because the digest in it is checked
    // against the text.
    const std::string name = url.substr(url.rfind('/') + 1);
    // Above the low-speed limit, about three silence limits in all.
    ASSERT_TRUE(Peer().Script(m_prefix + name, PeerReply{.resource = true, .rate = 1100}));
    SetStreamingSilenceLimit(1000);
    FileManifest slow;
    slow.SetBaseDirectory(m_dir.Path());
    const auto slowStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(slow.ReadManifest(url.c_str())) << StreamingTesting::RecordsSince(-1).size();
    // The transfer lasts at least twice the limit of 1000 ms and still succeeds, so the limit does
    // not bound the total time.
    EXPECT_GE(std::chrono::steady_clock::now() - slowStart, std::chrono::milliseconds(2000));
    // A single request shows that the slow transfer was neither cut off nor started again.
    EXPECT_EQ(Peer().Requests(m_prefix + name).size(), 1u);
}
} // namespace
