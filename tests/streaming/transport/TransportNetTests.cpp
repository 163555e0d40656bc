// Range fetches against the loopback content peer: the exact requests of each layout
// (split sizes that cut blocks among them), the records and request counts of each
// fault, a server that ignores Range, a failed middle part and the record it leaves,
// fail-over between servers, the cookie, the stop flag, local files.
#include "streaming/transport/Transport.h"

#include "streaming/stats/DownloadStatistics.h"
#include "streaming/transport/TransportSettings.h"

#include "tests/streaming/StreamingTesting.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/TempDir.h"
#include "tools/httppeer/GeneratedContent.h"
#include "tools/manifestwriter/ManifestWriter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::RecordsSince;
using TestSupport::PeerReply;
using Transport::BlockFormat;
using Transport::Location;

namespace
{
const TestSupport::HttpPeerClient& Peer()
{
    return TestSupport::SharedHttpPeer();
}

using Requests = std::vector<std::pair<std::string, std::string>>; // {name, Range}

class TransportNet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(Peer().Port(), 0);
        StreamingTesting::ClearErrors();
        SetTransportTimeout(kDefaultTransportTimeoutMs);
        SetTransportOffline(false);
    }
    void TearDown() override
    {
        SetStreamingStopFlag(nullptr);
        SetTransportLowSpeedLimit(kDefaultLowSpeedBytesPerSecond, kDefaultLowSpeedWindowMs);
        Transport::ForgetSlowServers();
        EXPECT_TRUE(Peer().Reset(m_prefix));
    }

    std::string Server() const { return Peer().Url(m_prefix); }

    // Puts the file's remote layout on the peer.
    void Publish(const std::string& data, const BlockFormat* format, const std::string& name = "file.bin",
                 bool spoil = false) const
    {
        const ManifestWriter::Layout layout{format ? format->md5size : 0, format ? format->splitsize : 0};
        auto files = ManifestWriter::RemoteFiles(name, data, layout);
        if (spoil)
        {
            ManifestWriter::SpoilDigest(files.front().second, layout.md5size, 0);
        }
        for (const auto& [remote, bytes] : files)
        {
            ASSERT_TRUE(Peer().PutFile(m_prefix + remote, bytes));
        }
    }

    // A location on the given servers for the file.
    std::unique_ptr<Location> MakeLocation(const std::vector<std::string>& servers, const BlockFormat* format,
                                           int maxRetry = 2, const std::string& name = "file.bin")
    {
        Lock::RefPtr<URL::ServerList> list(new URL::ServerList);
        for (const std::string& server : servers)
        {
            list->AddServer(server.c_str());
        }
        auto location = std::make_unique<Location>(list.Get());
        location->transport = format;
        location->path = name;
        location->url = servers.front() + name;
        location->maxRetry = maxRetry;
        return location;
    }

    Requests Seen() const
    {
        Requests seen;
        for (const TestSupport::PeerRequest& request : Peer().Requests(m_prefix))
        {
            seen.emplace_back(request.path.substr(m_prefix.size()), request.Header("Range"));
        }
        return seen;
    }

    const std::string m_prefix = TestSupport::UniquePeerPrefix();
};

struct LayoutCase
{
    u64 fileSize;
    int md5size; // 0: no transport
    int splitsize;
    u64 offset;
    u32 size;
    Requests requests;
};

TEST_F(TransportNet, EachLayoutAsksForExactlyTheBlocksOfTheRange)
{
    const LayoutCase cases[] = {
        {1000, 0, 0, 100, 50, {{"file.bin", "bytes=100-149"}}},
        // Blocks 1 and 2 with their digests, in part 0 (parts of 1536 bytes).
        {2000, 64, 1024, 70, 100, {{"file.bin.0", "bytes=96-287"}}},
        // The last, short block up to the file's end and its digest.
        {1000, 64, 1024, 990, 10, {{"file.bin.0", "bytes=1440-1511"}}},
        // Four parts of 192 bytes: the middle ones whole.
        {3000, 64, 128, 100, 300,
         {{"file.bin.0", "bytes=96-191"}, {"file.bin.1", "bytes=0-191"}, {"file.bin.2", "bytes=0-191"},
          {"file.bin.3", "bytes=0-95"}}},
        // A range that starts in a later part.
        {3000, 64, 128, 1000, 20, {{"file.bin.7", "bytes=96-191"}}},
        // Blocks without parts: one file of blocks.
        {500, 100, 0, 150, 100, {{"file.bin", "bytes=132-395"}}},
        {500, 100, 0, 0, 500, {{"file.bin", "bytes=0-659"}}},
    };
    for (const LayoutCase& c : cases)
    {
        const std::string data = HttpPeer::GeneratedBytes(7, c.fileSize);
        const BlockFormat format{c.md5size, c.splitsize};
        const BlockFormat* transport = c.md5size > 0 ? &format : nullptr;
        Publish(data, transport);
        auto location = MakeLocation({Server()}, transport);
        std::string buffer(c.size, '\0');
        const u64 before = GetDownloadStatistics().Received();
        EXPECT_TRUE(Transport::Fetch(*location, buffer.data(), c.fileSize, c.offset, c.size)) << c.offset;
        EXPECT_EQ(buffer, data.substr(c.offset, c.size)) << c.offset;
        EXPECT_EQ(Seen(), c.requests) << c.fileSize << " " << c.md5size << " " << c.offset;
        EXPECT_EQ(GetDownloadStatistics().Received(), before) << "the storage files count what they queue";
        EXPECT_TRUE(RecordsSince(-1).empty());
        ASSERT_TRUE(Peer().Reset(m_prefix));
    }
}

struct FaultCase
{
    const char* name;
    std::vector<PeerReply> replies; // for part 0; empty: the spoiled layout
    const char* record;             // "<facility>/<code>/<message>" before " - <url> (<http status>)"
    int httpStatus;
    size_t requests;
};

TEST_F(TransportNet, EachFaultFailsWithItsRecordAfterEveryRetry)
{
    // 1000 bytes in blocks of 64 and parts of 256 (384 remote bytes): the first 100
    // bytes are part 0's remote positions 0-191.
    const BlockFormat format{64, 256};
    const std::string data = HttpPeer::GeneratedBytes(0, 1000);
    const std::string body206(300, 'x');
    const FaultCase cases[] = {
        {"not found", {PeerReply{.status = 404}}, "21/3/DownloadURL failed - File not found", 404, 2},
        {"forbidden", {PeerReply{.status = 403}}, "21/6/DownloadURL failed", 403, 2},
        {"server error", {PeerReply{.status = 500}}, "21/1/DownloadURL failed", 500, 2},
        {"wrong range", {PeerReply{.status = 206, .headers = {{"Content-Range", "bytes 1-192/1512"}}, .body = std::string(192, 'x')}},
         "21/9/DownloadURL failed - Wrong range", 206, 2},
        {"short body", {PeerReply{.resource = true, .truncateAt = 50}}, "21/8/DownloadURL failed", 206, 2},
        // Cut off after the range, whose bytes are then checked.
        {"long body", {PeerReply{.status = 206, .headers = {{"Content-Range", "bytes 0-191/1512"}}, .body = body206}},
         "21/9/MD5 check failed", 206, 2},
        {"wrong digest", {}, "21/0/MD5 check failed", 206, 2},
        {"too slow", {PeerReply{.resource = true, .delayMs = 1500}}, "21/2/DownloadURL failed - Timed out", 0, 2},
    };
    for (const FaultCase& c : cases)
    {
        StreamingTesting::ClearErrors();
        Publish(data, &format, "file.bin", c.replies.empty());
        if (!c.replies.empty())
        {
            ASSERT_TRUE(Peer().Script(m_prefix + "file.bin.0", c.replies));
        }
        SetTransportTimeout(c.httpStatus == 0 ? 300 : kDefaultTransportTimeoutMs);
        auto location = MakeLocation({Server()}, &format);
        std::string buffer(100, '\0');
        EXPECT_FALSE(Transport::Fetch(*location, buffer.data(), 1000, 0, 100)) << c.name;
        EXPECT_EQ(RecordsSince(-1), std::vector<std::string>{std::string(c.record) + " - " + location->url + " (" +
                                                             std::to_string(c.httpStatus) + ")"})
            << c.name;
        EXPECT_EQ(Peer().WaitForRequests(m_prefix, c.requests).size(), c.requests) << c.name;
        ASSERT_TRUE(Peer().Reset(m_prefix));
    }
}

// A long body is checked while it arrives, group by group: a wrong digest early in it,
// in a later group, or in its short last block fails every attempt with the digest
// record, and a clean body arrives whole.
TEST_F(TransportNet, DigestsCheckedWhileTheBodyArrivesRejectAWrongBlockAnywhere)
{
    const BlockFormat format{64, 0};
    const u64 size = 64 * 40 + 10; // 41 blocks, the last one short
    const std::string data = HttpPeer::GeneratedBytes(0, size);
    for (const u64 block : {u64{0}, u64{9}, u64{23}, u64{40}})
    {
        StreamingTesting::ClearErrors();
        auto files = ManifestWriter::RemoteFiles("file.bin", data, {format.md5size, format.splitsize});
        ManifestWriter::SpoilDigest(files.front().second, format.md5size, block);
        ASSERT_TRUE(Peer().PutFile(m_prefix + files.front().first, files.front().second));
        auto location = MakeLocation({Server()}, &format);
        std::string buffer(size, '\0');
        EXPECT_FALSE(Transport::Fetch(*location, buffer.data(), size, 0, static_cast<u32>(size))) << block;
        EXPECT_EQ(RecordsSince(-1),
                  std::vector<std::string>{"21/0/MD5 check failed - " + location->url + " (206)"})
            << block;
        EXPECT_EQ(Peer().WaitForRequests(m_prefix, 2).size(), 2u) << block;
        ASSERT_TRUE(Peer().Reset(m_prefix));
    }
    Publish(data, &format);
    auto location = MakeLocation({Server()}, &format);
    std::string buffer(size, '\0');
    ASSERT_TRUE(Transport::Fetch(*location, buffer.data(), size, 0, static_cast<u32>(size)));
    EXPECT_EQ(buffer, data);
    // From inside a block to inside another: the data comes out of the records whole.
    std::string middle(1000, '\0');
    ASSERT_TRUE(Transport::Fetch(*location, middle.data(), size, 70, 1000));
    EXPECT_EQ(middle, data.substr(70, 1000));
}

// Checks at every report of a fetch that the reported prefix of its buffer already
// holds the expected bytes; keeps the reports.
class PrefixChecker final : public Transport::FetchProgress
{
public:
    PrefixChecker(const std::string& buffer, const std::string& expected) : m_buffer(buffer), m_expected(expected) {}

    void OnFilled(u64 filled) override
    {
        EXPECT_GT(filled, Last()) << "reports only grow";
        ASSERT_LE(filled, m_buffer.size());
        EXPECT_EQ(m_buffer.compare(0, filled, m_expected, 0, filled), 0) << "wrong bytes reported up to " << filled;
        m_reports.push_back(filled);
    }
    u64 Last() const { return m_reports.empty() ? 0 : m_reports.back(); }
    const std::vector<u64>& Reports() const { return m_reports; }

private:
    const std::string& m_buffer;
    const std::string& m_expected;
    std::vector<u64> m_reports;
};

TEST_F(TransportNet, AFetchReportsItsCheckedPrefixWhileTheRestArrivesAndNothingPastAFault)
{
    const BlockFormat format{1024, 32768}; // parts of 32 records of 1056 bytes
    const u64 size = 64 * 1024 + 100;      // three parts, the last one short
    const u64 record = 1024 + 32;
    const std::string data = HttpPeer::GeneratedBytes(3, size);
    Publish(data, &format);
    std::string spoiled = ManifestWriter::RemoteFiles("file.bin", data, {format.md5size, format.splitsize})[1].second;
    ManifestWriter::SpoilDigest(spoiled, format.md5size, 20);
    const PeerReply good{.resource = true, .ranges = true};
    struct Case
    {
        const char* what;
        std::vector<PeerReply> part1;
        bool fetched;
        const char* record; // the failure's text
    };
    const Case cases[] = {
        {"the middle part stalls after 12 records", {PeerReply{.resource = true, .ranges = true, .stallAfter = 12 * record, .stallMs = 1500}}, true, ""},
        {"a wrong digest in the middle part's record 20", {PeerReply{.body = spoiled, .ranges = true}}, false, "21/0/MD5 check failed - "},
        {"the middle part cut after 20 records, once", {PeerReply{.resource = true, .ranges = true, .truncateAt = 20 * record + 100, .times = 1}, good}, true, ""},
        {"the middle part cut after 20 records, always", {PeerReply{.resource = true, .ranges = true, .truncateAt = 20 * record + 100}}, false, "21/8/DownloadURL failed - "},
    };
    for (const Case& c : cases)
    {
        StreamingTesting::ClearErrors();
        ASSERT_TRUE(Peer().Script(m_prefix + "file.bin.1", c.part1));
        auto location = MakeLocation({Server()}, &format);
        std::string buffer(size, '\x5A');
        PrefixChecker checker(buffer, data);
        EXPECT_EQ(Transport::Fetch(*location, buffer.data(), size, 0, static_cast<u32>(size), &checker), c.fetched)
            << c.what;
        if (c.fetched)
        {
            EXPECT_EQ(buffer, data) << c.what;
            EXPECT_EQ(checker.Last(), size) << c.what;
            EXPECT_TRUE(RecordsSince(-1).empty()) << c.what;
        }
        else
        {
            EXPECT_LE(checker.Last(), 32768u + 20 * 1024) << c.what << ": nothing from the fault on";
            EXPECT_EQ(buffer.substr(checker.Last(), 65536 - checker.Last()), std::string(65536 - checker.Last(), '\x5A'))
                << c.what << ": nothing unchecked in the buffer";
            // The last part still came, to its own place, and went untold.
            EXPECT_EQ(buffer.substr(65536), data.substr(65536)) << c.what;
            EXPECT_EQ(RecordsSince(-1), std::vector<std::string>{c.record + location->url + " (206)"}) << c.what;
        }
        if (c.part1.front().stallMs > 0)
        {
            const auto& reports = checker.Reports();
            EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](u64 r) { return r > 32768 && r < 65536; }))
                << "the middle part's first records were reported while it stalled";
        }
        ASSERT_TRUE(Peer().Reset(m_prefix + "file.bin.1"));
    }
}

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort
{
public:
    RefusingPort()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            m_port = ntohs(address.sin_port);
        }
    }
    ~RefusingPort()
    {
        if (m_fd >= 0)
        {
            close(m_fd);
        }
    }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST_F(TransportNet, ARefusedConnectionAndAMissingRetryFailWithoutAReply)
{
    RefusingPort refusing;
    ASSERT_GT(refusing.Port(), 0);
    auto location = MakeLocation({"http://127.0.0.1:" + std::to_string(refusing.Port()) + "/"}, nullptr);
    std::string buffer(10, '\0');
    EXPECT_FALSE(Transport::Fetch(*location, buffer.data(), 100, 0, 10));
    EXPECT_EQ(RecordsSince(-1), std::vector<std::string>{"21/1/DownloadURL failed - " + location->url + " (0)"});

    StreamingTesting::ClearErrors();
    auto noRetry = MakeLocation({Server()}, nullptr, 0);
    EXPECT_FALSE(Transport::Fetch(*noRetry, buffer.data(), 100, 0, 10));
    EXPECT_EQ(RecordsSince(-1), std::vector<std::string>{"21/0/Unknown error - " + noRetry->url + " (0)"});
    EXPECT_TRUE(Seen().empty());

    StreamingTesting::ClearErrors();
    SetTransportOffline(true);
    EXPECT_TRUE(IsTransportOffline());
    EXPECT_FALSE(Transport::Fetch(*noRetry, buffer.data(), 100, 0, 10));
    SetTransportOffline(false);
    EXPECT_TRUE(RecordsSince(-1).empty()) << "offline fails without a record";
}

TEST_F(TransportNet, AFailedPartDoesNotStopTheLaterPartsAndTheFetchFailsForIt)
{
    // 400 bytes in blocks of 64 and parts of 128: parts 0 to 3, of 192 remote bytes
    // (the last one 96).
    const BlockFormat format{64, 128};
    const std::string data = HttpPeer::GeneratedBytes(0, 1000);
    const PeerReply refused{.status = 206,
                            .headers = {{"Content-Range", "bytes 0-191/192"}},
                            .body = std::string(192, 'x')};
    // The requests of parts 0 to 3 when part n is asked times[n] times.
    const auto asked = [](const std::vector<int>& times) {
        Requests requests;
        for (size_t n = 0; n < times.size(); ++n)
        {
            for (int time = 0; time < times[n]; ++time)
            {
                requests.emplace_back("file.bin." + std::to_string(n), n < 3 ? "bytes=0-191" : "bytes=0-95");
            }
        }
        return requests;
    };
    const Requests middleFailsTwice = asked({1, 2, 1, 1});
    struct Case
    {
        std::vector<std::pair<const char*, PeerReply>> scripts; // the failing parts, the first first
        Requests requests;
        const char* record; // the failure's text before " - <url>"
        int httpStatus;
    };
    const Case cases[] = {
        // A middle part fails as itself, though the parts after it arrive.
        {{{"file.bin.1", PeerReply{.status = 404}}},
         middleFailsTwice,
         "21/3/DownloadURL failed - File not found",
         404},
        {{{"file.bin.1", PeerReply{.status = 500}}}, middleFailsTwice, "21/1/DownloadURL failed", 500},
        {{{"file.bin.1", PeerReply{.status = 403}}}, middleFailsTwice, "21/6/DownloadURL failed", 403},
        {{{"file.bin.1", refused}}, middleFailsTwice, "21/0/MD5 check failed", 206},
        // Of two failed parts the first is the fetch's failure, not the later one.
        {{{"file.bin.1", PeerReply{.status = 404}}, {"file.bin.3", PeerReply{.status = 500}}},
         asked({1, 2, 1, 2}),
         "21/3/DownloadURL failed - File not found",
         404},
        {{{"file.bin.3", PeerReply{.status = 404}}}, asked({1, 1, 1, 2}), "21/3/DownloadURL failed - File not found", 404},
        // No reply at all: the servers are at fault, and the later parts would wait
        // for them as long; the fetch ends there.
        {{{"file.bin.1", PeerReply{.drop = true}}}, {}, "21/8/DownloadURL failed", 0},
        {{{"file.bin.1", PeerReply{.resource = true, .delayMs = 1500}}},
         {},
         "21/2/DownloadURL failed - Timed out",
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.scripts.front().first) + " " + c.record);
        StreamingTesting::ClearErrors();
        Publish(data, &format);
        std::vector<bool> scripted(4, false);
        for (const auto& [name, reply] : c.scripts)
        {
            ASSERT_TRUE(Peer().Script(m_prefix + name, reply));
            scripted[static_cast<size_t>(name[9] - '0')] = true;
        }
        SetTransportTimeout(c.httpStatus == 0 ? 300 : kDefaultTransportTimeoutMs);
        auto location = MakeLocation({Server()}, &format);
        std::string buffer(400, '\0');
        EXPECT_FALSE(Transport::Fetch(*location, buffer.data(), 1000, 0, 400));
        EXPECT_EQ(RecordsSince(-1), std::vector<std::string>{std::string(c.record) + " - " + location->url + " (" +
                                                             std::to_string(c.httpStatus) + ")"});
        if (!c.requests.empty())
        {
            EXPECT_EQ(Seen(), c.requests);
        }
        else
        {
            // (libcurl itself may ask a dropped connection's request once more.)
            for (const auto& [name, range] : Seen())
            {
                EXPECT_TRUE(name == "file.bin.0" || name == "file.bin.1") << name << " was asked";
            }
        }
        // Each part's bytes in their own place; a failed part's place stays empty, and
        // without a reply nothing comes after it.
        const size_t firstFailed = static_cast<size_t>(c.scripts.front().first[9] - '0');
        for (size_t n = 0; n < 4; ++n)
        {
            const u64 from = n * 128;
            const u64 count = std::min<u64>(from + 128, 400) - from;
            const bool arrives = !scripted[n] && (n < firstFailed || c.httpStatus != 0);
            EXPECT_EQ(buffer.substr(from, count), arrives ? data.substr(from, count) : std::string(count, '\0'))
                << "part " << n;
        }
        ASSERT_TRUE(Peer().Reset(m_prefix));
    }
}

TEST_F(TransportNet, AServerThatIgnoresRangeServesRangesThatStartAtTheBeginning)
{
    const BlockFormat blocks{64, 256}; // parts of 384 remote bytes
    const std::string data = HttpPeer::GeneratedBytes(9, 1000);
    struct Case
    {
        const char* what;
        const BlockFormat* format;
        u64 offset;
        u32 size;
        bool fetched;
        const char* remote; // the part asked
    };
    const Case cases[] = {
        {"plain, from the start", nullptr, 0, 100, true, "file.bin"},
        {"plain, the whole file", nullptr, 0, 1000, true, "file.bin"},
        {"plain, from the middle", nullptr, 500, 100, false, "file.bin"},
        {"blocks, from a part's start", &blocks, 256, 100, true, "file.bin.1"},
        {"blocks, inside a part", &blocks, 330, 100, false, "file.bin.1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StreamingTesting::ClearErrors();
        Publish(data, c.format);
        ASSERT_TRUE(Peer().Script(m_prefix + c.remote, PeerReply{.resource = true, .ignoreRange = true}));
        auto location = MakeLocation({Server()}, c.format);
        std::string buffer(c.size, '\0');
        EXPECT_EQ(Transport::Fetch(*location, buffer.data(), 1000, c.offset, c.size), c.fetched);
        if (c.fetched)
        {
            EXPECT_EQ(buffer, data.substr(c.offset, c.size));
            EXPECT_TRUE(RecordsSince(-1).empty());
            EXPECT_EQ(Peer().Requests(m_prefix).size(), 1u) << "cut after the range, not retried";
        }
        else
        {
            EXPECT_EQ(RecordsSince(-1), std::vector<std::string>{"21/9/DownloadURL failed - Wrong range - " +
                                                                 location->url + " (200)"});
        }
        ASSERT_TRUE(Peer().Reset(m_prefix));
    }
}

// Split sizes that are not a multiple of the block size cut blocks, and even digests,
// between two parts: every range still comes out right, and a wrong digest in a block
// that a cut splits still fails the fetch.
TEST_F(TransportNet, SplitSizesThatCutBlocksFollowTheLayoutFormula)
{
    const u64 size = 1000;
    const std::string data = HttpPeer::GeneratedBytes(11, size);
    const BlockFormat formats[] = {{64, 100}, {64, 30}, {100, 250}, {64, 200}};
    for (const BlockFormat& format : formats)
    {
        SCOPED_TRACE(std::to_string(format.md5size) + "/" + std::to_string(format.splitsize));
        Publish(data, &format);
        auto location = MakeLocation({Server()}, &format);
        for (const auto& [offset, count] : std::vector<std::pair<u64, u32>>{
                 {0, 1000}, {0, 1}, {70, 100}, {99, 2}, {130, 333}, {640, 360}, {999, 1}})
        {
            std::string buffer(count, '\0');
            EXPECT_TRUE(Transport::Fetch(*location, buffer.data(), size, offset, count)) << offset << "+" << count;
            EXPECT_EQ(buffer, data.substr(offset, count)) << offset << "+" << count;
        }
        EXPECT_TRUE(RecordsSince(-1).empty());
        ASSERT_TRUE(Peer().Reset(m_prefix));
    }

    // Block 1 of {64, 100} lies in parts 0 and 1, its digest in part 1.
    const BlockFormat cut{64, 100};
    std::string stream = ManifestWriter::BlockedStream(data, 64);
    ManifestWriter::SpoilDigest(stream, 64, 1);
    const u64 part = 100 + 32;
    for (u64 n = 0; n * part < stream.size(); ++n)
    {
        ASSERT_TRUE(Peer().PutFile(m_prefix + "file.bin." + std::to_string(n), stream.substr(n * part, part)));
    }
    auto location = MakeLocation({Server()}, &cut);
    std::string buffer(100, '\0');
    EXPECT_FALSE(Transport::Fetch(*location, buffer.data(), size, 0, 100));
    EXPECT_EQ(RecordsSince(-1).back(), "21/0/MD5 check failed - " + location->url + " (206)");
    StreamingTesting::ClearErrors();
    EXPECT_TRUE(Transport::Fetch(*location, buffer.data(), size, 200, 100)) << "blocks clear of the bad one";
    EXPECT_EQ(buffer, data.substr(200, 100));
}

TEST_F(TransportNet, TheStopFlagEndsAFetchFromAStalledServerWithinAboutASecond)
{
    const BlockFormat format{64, 256};
    const std::string data = HttpPeer::GeneratedBytes(13, 1000);
    Publish(data, &format);
    ASSERT_TRUE(Peer().Script(m_prefix + "file.bin.0", PeerReply{.resource = true, .delayMs = 30000}));
    std::atomic<bool> stop{false};
    SetStreamingStopFlag(&stop);
    auto location = MakeLocation({Server()}, &format, 10);
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        stop.store(true);
    });
    std::string buffer(100, '\0');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Transport::Fetch(*location, buffer.data(), 1000, 0, 100));
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_LT(took, std::chrono::seconds(5)) << "the stall or the retries were waited out";
    EXPECT_EQ(RecordsSince(-1), std::vector<std::string>{"21/9/DownloadURL failed - Stopped - " + location->url + " (0)"});
    EXPECT_EQ(Peer().Requests(m_prefix).size(), 1u);
    // While it holds, nothing more is asked.
    StreamingTesting::ClearErrors();
    EXPECT_FALSE(Transport::Fetch(*location, buffer.data(), 1000, 500, 100));
    EXPECT_EQ(Peer().Requests(m_prefix).size(), 1u);
    SetStreamingStopFlag(nullptr);
}

TEST_F(TransportNet, ARetryMovesToTheOtherServer)
{
    TestSupport::TempDir root;
    TestSupport::PrivateHttpPeer second(root.Path());
    ASSERT_TRUE(second.Running());
    const BlockFormat format{64, 0};
    const std::string data = HttpPeer::GeneratedBytes(3, 600);
    for (const auto& [name, bytes] : ManifestWriter::RemoteFiles("file.bin", data, {64, 0}))
    {
        ASSERT_TRUE(second.Client().PutFile("/b/" + name, bytes));
    }
    // The shared peer fails every request; whichever server comes first, the second
    // attempt goes to the other one.
    ASSERT_TRUE(Peer().Script(m_prefix + "file.bin", PeerReply{.status = 503}));
    for (int round = 0; round < 4; ++round)
    {
        auto location = MakeLocation({Server(), second.Client().Url("/b/")}, &format, 2);
        std::string buffer(200, '\0');
        EXPECT_TRUE(Transport::Fetch(*location, buffer.data(), 600, 100, 200)) << round;
        EXPECT_EQ(buffer, data.substr(100, 200));
        EXPECT_LE(Seen().size(), 1u);
        EXPECT_EQ(second.Client().Requests("/b/").size(), 1u);
        ASSERT_TRUE(Peer().Reset(m_prefix));
        ASSERT_TRUE(Peer().Script(m_prefix + "file.bin", PeerReply{.status = 503}));
        ASSERT_TRUE(second.Client().Reset("/b/"));
    }
    EXPECT_TRUE(RecordsSince(-1).empty());
}

TEST_F(TransportNet, AServerThatTricklesFailsOnceAsTooSlowAndTheNextServerServes)
{
    TestSupport::TempDir root;
    TestSupport::PrivateHttpPeer second(root.Path());
    ASSERT_TRUE(second.Running());
    const BlockFormat format{64, 0};
    const std::string data = HttpPeer::GeneratedBytes(5, 600);
    Publish(data, &format);
    for (const auto& [name, bytes] : ManifestWriter::RemoteFiles("file.bin", data, {64, 0}))
    {
        ASSERT_TRUE(second.Client().PutFile("/b/" + name, bytes));
    }
    // A byte a second: it never stalls, so only the low-speed limit ends it.
    ASSERT_TRUE(Peer().Script(m_prefix + "file.bin", PeerReply{.resource = true, .rate = 1}));
    SetTransportLowSpeedLimit(1024, 1000);

    // Alone, it is asked once, however many retries the location allows.
    auto alone = MakeLocation({Server()}, &format, 10);
    std::string buffer(200, '\0');
    EXPECT_FALSE(Transport::Fetch(*alone, buffer.data(), 600, 100, 200));
    EXPECT_EQ(RecordsSince(-1),
              std::vector<std::string>{"21/2/DownloadURL failed - Too slow - " + alone->url + " (206)"});
    EXPECT_EQ(Peer().Requests(m_prefix + "file.bin").size(), 1u);

    // Beside a good server, whichever comes first, the fetch ends there: found too slow
    // once, the slow one is asked last from then on.
    StreamingTesting::ClearErrors();
    for (int round = 0; round < 3; ++round)
    {
        if (round == 1)
        {
            Transport::ForgetSlowServers(); // the order is the list's own again
        }
        ASSERT_TRUE(Peer().Reset(m_prefix + "file.bin"));
        ASSERT_TRUE(Peer().Script(m_prefix + "file.bin", PeerReply{.resource = true, .rate = 1}));
        ASSERT_TRUE(second.Client().Reset("/b/"));
        auto location = MakeLocation({Server(), second.Client().Url("/b/")}, &format, 10);
        EXPECT_TRUE(Transport::Fetch(*location, buffer.data(), 600, 100, 200)) << round;
        EXPECT_EQ(buffer, data.substr(100, 200));
        EXPECT_LE(Peer().Requests(m_prefix + "file.bin").size(), 1u);
        EXPECT_EQ(second.Client().Requests("/b/").size(), 1u);
    }
    EXPECT_TRUE(RecordsSince(-1).empty());
}

TEST_F(TransportNet, SlowMarksOfAnotherListDoNotCountAsServersOfThisOne)
{
    const BlockFormat format{64, 0};
    const std::string data = HttpPeer::GeneratedBytes(7, 600);
    for (const char* dir : {"z/", "x/", "y/"})
    {
        for (const auto& [name, bytes] : ManifestWriter::RemoteFiles("file.bin", data, {64, 0}))
        {
            ASSERT_TRUE(Peer().PutFile(m_prefix + dir + name, bytes));
        }
    }
    const PeerReply trickle{.resource = true, .rate = 1};
    ASSERT_TRUE(Peer().Script(m_prefix + "z/file.bin", trickle));
    ASSERT_TRUE(Peer().Script(m_prefix + "x/file.bin", trickle));
    SetTransportLowSpeedLimit(1024, 1000);

    // Another list's server is found too slow and stays marked.
    auto other = MakeLocation({Peer().Url(m_prefix + "z/")}, &format, 10);
    std::string buffer(200, '\0');
    EXPECT_FALSE(Transport::Fetch(*other, buffer.data(), 600, 100, 200));
    ASSERT_EQ(Peer().Requests(m_prefix + "z/").size(), 1u);
    StreamingTesting::ClearErrors();

    // This list's good server carries a bad record, so the slow one is asked first;
    // the mark of the other list's server must not stand in for the good one.
    const std::string good = Peer().Url(m_prefix + "y/");
    auto location = MakeLocation({Peer().Url(m_prefix + "x/"), good}, &format, 10);
    {
        URL::ServerListLock guard(location->servers);
        URL::ServerList::Server* server = location->servers->Find(good.c_str());
        ASSERT_NE(server, nullptr);
        server->attempts = 1;
        server->failures = 2;
    }
    EXPECT_TRUE(Transport::Fetch(*location, buffer.data(), 600, 100, 200));
    EXPECT_EQ(buffer, data.substr(100, 200));
    EXPECT_EQ(Peer().Requests(m_prefix + "x/").size(), 1u);
    EXPECT_EQ(Peer().Requests(m_prefix + "y/").size(), 1u);
    EXPECT_EQ(Peer().Requests(m_prefix + "z/").size(), 1u);
    EXPECT_TRUE(RecordsSince(-1).empty());
}

TEST_F(TransportNet, TheCookieGoesWithEveryRequestAndSynchronousFetchesWorkAlike)
{
    const BlockFormat format{64, 128};
    const std::string data = HttpPeer::GeneratedBytes(5, 1000);
    Publish(data, &format);
    SetTransportCookie("session", "abc");
    SetTransportSynchronous(true);
    auto location = MakeLocation({Server()}, &format);
    std::string buffer(300, '\0');
    const bool fetched = Transport::Fetch(*location, buffer.data(), 1000, 500, 300);
    SetTransportSynchronous(false);
    SetTransportCookie("", "");
    EXPECT_TRUE(fetched);
    EXPECT_EQ(buffer, data.substr(500, 300));
    const std::vector<TestSupport::PeerRequest> requests = Peer().Requests(m_prefix);
    ASSERT_EQ(requests.size(), 4u); // blocks 7 to 12 lie in parts 3 to 6
    for (const TestSupport::PeerRequest& request : requests)
    {
        EXPECT_EQ(request.Header("Cookie"), "session=abc");
    }
    EXPECT_TRUE(RecordsSince(-1).empty());

    // Cleared, it goes with no later fetch of this thread, whose callback had it.
    ASSERT_TRUE(Peer().Reset(m_prefix));
    Publish(data, &format);
    ASSERT_TRUE(Transport::Fetch(*location, buffer.data(), 1000, 500, 300));
    EXPECT_EQ(buffer, data.substr(500, 300));
    ASSERT_EQ(Peer().Requests(m_prefix).size(), 4u);
    for (const TestSupport::PeerRequest& request : Peer().Requests(m_prefix))
    {
        EXPECT_FALSE(request.HasHeader("Cookie")) << request.Header("Cookie");
    }
}

TEST_F(TransportNet, LocalLocationsReadTheFile)
{
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "local.bin", "0123456789");
    auto location = MakeLocation({Server()}, nullptr);
    location->url = "FILE://" + (dir / "local.bin");
    char buffer[4] = {};
    EXPECT_TRUE(Transport::Fetch(*location, buffer, 10, 3, 4));
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_FALSE(Transport::Fetch(*location, buffer, 10, 8, 4)) << "past the end";
    location->url = "ftp://x/y";
    EXPECT_FALSE(Transport::Fetch(*location, buffer, 10, 0, 4));
    EXPECT_TRUE(Seen().empty());
}
} // namespace

// Split sizes down to a single byte, below the block size or not dividing it: one part
// per remote byte if need be, each block joined from its parts and checked, the data
// right.
TEST_F(TransportNet, TinySplitSizesStillBringTheirRangesRight)
{
    const u64 size = 150;
    const std::string data = HttpPeer::GeneratedBytes(17, size);
    const BlockFormat formats[] = {{64, 1}, {64, 2}, {64, 63}, {64, 65}, {1, 1}, {3, 2}, {100, 7}};
    for (const BlockFormat& format : formats)
    {
        SCOPED_TRACE(std::to_string(format.md5size) + "/" + std::to_string(format.splitsize));
        Publish(data, &format);
        auto location = MakeLocation({Server()}, &format);
        for (const auto& [offset, count] : std::vector<std::pair<u64, u32>>{{0, 150}, {63, 3}, {149, 1}})
        {
            std::string buffer(count, '\0');
            EXPECT_TRUE(Transport::Fetch(*location, buffer.data(), size, offset, count)) << offset << "+" << count;
            EXPECT_EQ(buffer, data.substr(offset, count)) << offset << "+" << count;
        }
        EXPECT_TRUE(RecordsSince(-1).empty());
        ASSERT_TRUE(Peer().Reset(m_prefix));
    }
}
