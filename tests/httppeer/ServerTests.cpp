/*
 * Checks the peer server from the outside, over real connections to a server that each fixture
 * test starts on its own temporary folder. Requests go out either as raw text, where exact bytes,
 * timing and the way the connection ends matter, or through httplib, where the view of an ordinary
 * client matters. The control client scripts replies and reads back the recorded requests, so a
 * test usually scripts a path, fetches it and then looks at the reply or the record. The tests
 * move from files and generated content to scripted faults, records and the control interface, and
 * end with stopping and starting.
 */
#include "tools/httppeer/Server.h"

#include "tests/support/HttpPeerClient.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"
#include "tools/httppeer/HttpDate.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using HttpPeer::GeneratedBytes;
using TestSupport::ParsedResponse;
using TestSupport::PeerReply;
using TestSupport::PeerRequest;
using TestSupport::RawReply;

namespace
{
// "0123456789" a hundred times.
std::string Digits()
{
    std::string text;
    for (int i = 0; i < 100; ++i)
    {
        text += "0123456789";
    }
    return text;
}

// Builds the raw text of one request. "Connection: close" makes the server end the connection
// after its reply, which is how the raw exchange knows the reply is complete. POST and PUT get a
// Content-Length even with an empty body, so that POST "/_peer/requests" without a body declares
// length 0.
std::string Request(std::string_view method, std::string_view target, std::string_view headers = "",
                    std::string_view body = "")
{
    std::string request = std::string(method) + " " + std::string(target) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + std::string(headers);
    if (!body.empty() || method == "POST" || method == "PUT")
    {
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return request + "\r\n" + std::string(body);
}

// The peak resident size of this process so far, in bytes.
std::uint64_t PeakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        // The line reads like "VmHWM:   5120 kB": substr(6) drops the label, stoull skips the
        // blanks and stops before the unit, and 5120 * 1024 gives 5242880 bytes. Without such a
        // line the result is 0.
        if (line.rfind("VmHWM:", 0) == 0)
        {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// Gives each test a fresh server, an empty record and a root holding the 1000 bytes of digits.txt,
// so tests share no scripts or requests.
class PeerServerTest : public ::testing::Test
{
protected:
    // The order matters: the port is known only after Start, and the control client needs it. A
    // failed ASSERT in SetUp keeps the test body from running against a server that is not there.
    void SetUp() override
    {
        HttpPeer::ServerOptions options;
        options.root = m_root.Path();
        m_server = std::make_unique<HttpPeer::Server>(options);
        std::string error;
        ASSERT_TRUE(m_server->Start(error)) << error;
        m_peer = TestSupport::HttpPeerClient(m_server->Port());
        TestSupport::WriteFile(m_root / "digits.txt", Digits());
    }

    // Takes the request as raw text, so malformed or pipelined input reaches the server as
    // written. The timeout bounds a reply that does not end.
    RawReply Exchange(const std::string& request, std::chrono::milliseconds timeout = 10s)
    {
        return TestSupport::RawHttpExchange(m_server->Port(), request, timeout);
    }

    // Expects the server to close the connection, as the request asked. The body comes back as it
    // was on the wire, so a chunked reply still has its chunk framing.
    ParsedResponse Fetch(std::string_view target, std::string_view headers = "")
    {
        const RawReply reply = Exchange(Request("GET", target, headers));
        EXPECT_TRUE(reply.closed) << target;
        return TestSupport::ParseResponse(reply.bytes);
    }

    httplib::Client Client()
    {
        httplib::Client client("127.0.0.1", m_server->Port());
        client.set_read_timeout(30);
        return client;
    }

    // Members are destroyed in reverse order, so the server goes before the folder it serves. Keep
    // the root declared first.
    TestSupport::TempDir m_root;
    std::unique_ptr<HttpPeer::Server> m_server;
    TestSupport::HttpPeerClient m_peer;
};
} // namespace

// Files and generated content

TEST_F(PeerServerTest, ServesFileRangesLikeAContentServer)
{
    // One request and the slice of the digits it must return; a refused range has length 0 and so
    // an empty body.
    struct Case
    {
        const char* range; // the Range header, "" for none
        int status;
        const char* contentRange;
        std::size_t first, length;
    };
    const Case kCases[] = {
        {"", 200, "", 0, 1000},
        {"bytes=0-1023", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=10-19", 206, "bytes 10-19/1000", 10, 10},
        {"bytes=995-", 206, "bytes 995-999/1000", 995, 5},
        {"bytes=-3", 206, "bytes 997-999/1000", 997, 3},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=0-1,4-5", 200, "", 0, 1000}, // several ranges: the whole file
    };
    const std::string digits = Digits();
    // An end past the file is cut to its last byte, so 0-1023 becomes 0-999. A suffix counts from
    // the end: -3 is 997-999. A start at 1000 is one past the last byte and gets 416 with the size
    // alone.
    for (const Case& c : kCases)
    {
        const std::string header = *c.range ? std::string("Range: ") + c.range + "\r\n" : std::string();
        const ParsedResponse response = Fetch("/digits.txt", header);
        EXPECT_EQ(response.status, c.status) << c.range;
        EXPECT_EQ(response.Header("Content-Range"), c.contentRange) << c.range;
        EXPECT_EQ(response.Header("Content-Length"), std::to_string(c.length)) << c.range;
        EXPECT_EQ(response.body, digits.substr(c.first, c.length)) << c.range;
        EXPECT_EQ(response.Header("Accept-Ranges"), "bytes") << c.range;
    }
}

TEST_F(PeerServerTest, HeadGivesTheHeadersOfGetWithoutABody)
{
    // The range still applies to HEAD: Content-Length names the 10 bytes a GET would send. Reading
    // up to the close would show any body sent by mistake.
    const RawReply reply = Exchange(Request("HEAD", "/digits.txt", "Range: bytes=10-19\r\n"));
    const ParsedResponse response = TestSupport::ParseResponse(reply.bytes);
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.Header("Content-Length"), "10");
    EXPECT_EQ(response.Header("Content-Range"), "bytes 10-19/1000");
    EXPECT_EQ(response.body, "");
}

TEST_F(PeerServerTest, ServesGeneratedContentUnderAnyPrefixWithRanges)
{
    ParsedResponse whole = Fetch("/t/gen/_gen/100000");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, GeneratedBytes(0, 100000));

    // The 20 bytes lie across offset 65536, six before it and fourteen after, so content made in
    // blocks of 64 KiB must join up there. The query plays no part in finding the content.
    const ParsedResponse part = Fetch("/other/_gen/100000?any=query", "Range: bytes=65530-65549\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.Header("Content-Range"), "bytes 65530-65549/100000");
    EXPECT_EQ(part.body, GeneratedBytes(65530, 20));

    const ParsedResponse empty = Fetch("/_gen/0");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.Header("Content-Length"), "0");
    // Empty content has no byte 0, so even an open range from the start cannot be satisfied.
    EXPECT_EQ(Fetch("/_gen/0", "Range: bytes=0-\r\n").status, 416);
    EXPECT_EQ(Fetch("/_gen/12x").status, 404);
    EXPECT_EQ(Fetch("/_gen/").status, 404);
}

TEST_F(PeerServerTest, StreamsLargeBodiesWithoutHoldingThemInMemory)
{
    constexpr std::uint64_t kSize = 200ull << 20;
    // The peak belongs to the whole process and never falls, so it is read before the download and
    // compared before the large strings below are built. Client and server share the process,
    // which is why the client too must not collect the body.
    const std::uint64_t peakBefore = PeakResidentBytes();
    httplib::Client client = Client();
    std::uint64_t received = 0;
    bool matches = true;
    const httplib::Result result =
        client.Get("/big/_gen/" + std::to_string(kSize),
                   [&](const char* data, size_t n)
                   {
                       // Spot checks: the first bytes of every chunk.
                       const std::size_t check = std::min<std::size_t>(n, 16);
                       // The offset is the count of bytes received so far, so a lost, repeated or
                       // misplaced chunk shows up here. Once false, the flag stays false.
                       matches = matches && std::string(data, check) == GeneratedBytes(received, check);
                       received += n;
                       return true;
                   });
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(received, kSize);
    EXPECT_TRUE(matches);
    // 200 MiB may raise the peak by less than 50 MiB.
    EXPECT_LT(PeakResidentBytes() - peakBefore, kSize / 4) << "the body must stream, not sit in memory";

    // A range deep inside a large file comes from the file itself.
    const std::string big = GeneratedBytes(0, 24 << 20);
    // 24 MiB is 25165824 bytes, so the range up to 20999999 lies inside the file.
    TestSupport::WriteFile(m_root / "big.bin", big);
    const httplib::Result range = client.Get("/big.bin", {{"Range", "bytes=20000000-20999999"}});
    ASSERT_TRUE(range);
    EXPECT_EQ(range->status, 206);
    // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of binary data.
    EXPECT_TRUE(range->body == big.substr(20000000, 1000000));
}

TEST_F(PeerServerTest, FilesCarryLastModifiedAndHonourIfModifiedSince)
{
    const std::time_t modified = 1'600'000'000;
    const utimbuf times{modified, modified};
    // SetUp has just written the file, so its time is set by hand to get a known date.
    ASSERT_EQ(utime((m_root / "digits.txt").c_str(), &times), 0);
    const std::string date = HttpPeer::FormatHttpDate(modified);
    EXPECT_EQ(date, "Sun, 13 Sep 2020 12:26:40 GMT");

    EXPECT_EQ(Fetch("/digits.txt").Header("Last-Modified"), date);
    // A file exactly as old as the date counts as unchanged; one second earlier, below, makes it
    // newer and brings the whole file.
    const ParsedResponse same = Fetch("/digits.txt", "If-Modified-Since: " + date + "\r\n");
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");
    const ParsedResponse older =
        Fetch("/digits.txt", "If-Modified-Since: " + HttpPeer::FormatHttpDate(modified - 1) + "\r\n");
    EXPECT_EQ(older.status, 200);
    EXPECT_EQ(older.body.size(), 1000u);
    // A date that cannot be parsed is ignored, not refused.
    EXPECT_EQ(Fetch("/digits.txt", "If-Modified-Since: yesterday\r\n").status, 200);
}

TEST_F(PeerServerTest, ServesNothingOutsideItsRoot)
{
    TestSupport::TempDir outside;
    TestSupport::WriteFile(outside / "secret", "secret");
    // The last part of the folder's path. The targets below climb out of the root and come down
    // again through this name.
    const std::string name = std::filesystem::path(outside.Path()).filename().string();
    // The folder must exist for "/sub/../.." to be a real path on disk; the check after the loop
    // uses it as well.
    mkdir((m_root / "sub").c_str(), 0755);
    for (const std::string& target :
         {"/../" + name + "/secret", "/sub/../../" + name + "/secret", "/%2e%2e/" + name + "/secret",
          "/sub/%2E%2E/%2e%2e/" + name + "/secret"})
    {
        // Sent raw, so dot segments and percent escapes arrive as written; a client might tidy
        // them up first. The escaped forms catch a check made before decoding.
        const ParsedResponse response = Fetch(target);
        EXPECT_NE(response.status, 200) << target;
        EXPECT_EQ(response.body.find("secret"), std::string::npos) << target;
    }
    EXPECT_EQ(Fetch("/sub").status, 404) << "folders are not listed";
    EXPECT_EQ(Fetch("/missing.txt").status, 404);
}

TEST_F(PeerServerTest, UnscriptedPathsServeOnlyGetAndHead)
{
    // The file exists, so the method alone is the reason for the refusal.
    const RawReply reply = Exchange(Request("POST", "/digits.txt", "", "x"));
    const ParsedResponse response = TestSupport::ParseResponse(reply.bytes);
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.Header("Allow"), "GET, HEAD");
}

// Scripts

TEST_F(PeerServerTest, ScriptedRepliesGoOutByteForByte)
{
    // The length is given because the body has a zero byte in it: 3 + 1 + 4 + 4 = 12. Without it
    // the string would end after "<b>".
    ASSERT_TRUE(m_peer.Script("/t/s/a", PeerReply{.status = 503,
                                                  .headers = {{"Retry-After", "7"},
                                                              {"Set-Cookie", "a=1"},
                                                              {"Set-Cookie", "b=2"},
                                                              {"Content-Type", "text/html"}},
                                                  .body = std::string("<b>\0busy</b>", 12)}));
    // Asking for compression changes nothing: the peer never compresses.
    const RawReply reply = Exchange(Request("GET", "/t/s/a", "Accept-Encoding: gzip, br\r\n"));
    const ParsedResponse response = TestSupport::ParseResponse(reply.bytes);
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.Header("Retry-After"), "7");
    EXPECT_EQ(response.Header("Content-Type"), "text/html");
    EXPECT_EQ(response.Header("Content-Length"), "12");
    EXPECT_FALSE(response.HasHeader("Content-Encoding"));
    EXPECT_EQ(response.body, std::string("<b>\0busy</b>", 12));
    // Counts the header lines themselves: both cookies must arrive as separate lines, neither
    // merged nor dropped.
    int cookies = 0;
    for (const auto& [name, value] : response.headers)
    {
        cookies += name == "Set-Cookie";
    }
    EXPECT_EQ(cookies, 2);
}

TEST_F(PeerServerTest, ASequenceFailsOnceThenSucceeds)
{
    // Replies are used in order. The last one has no limit on its uses, so it keeps answering, as
    // the three further fetches show.
    ASSERT_TRUE(m_peer.Script("/t/s/b", {PeerReply{.status = 500}, PeerReply{.body = "ok"}}));
    EXPECT_EQ(Fetch("/t/s/b").status, 500);
    for (int i = 0; i < 3; ++i)
    {
        const ParsedResponse response = Fetch("/t/s/b");
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "ok");
    }
}

TEST_F(PeerServerTest, AnExpiredScriptLeavesThePathToItsFile)
{
    // The script stands in front of a file that exists. After two uses it is spent and the path
    // serves its file again.
    ASSERT_TRUE(m_peer.Script("/digits.txt", PeerReply{.status = 404, .times = 2}));
    EXPECT_EQ(Fetch("/digits.txt").status, 404);
    EXPECT_EQ(Fetch("/digits.txt").status, 404);
    EXPECT_EQ(Fetch("/digits.txt").status, 200);
}

TEST_F(PeerServerTest, ADelayHoldsBackTheWholeReply)
{
    ASSERT_TRUE(m_peer.Script("/t/s/slow", PeerReply{.body = "late", .delayMs = 400}));
    const RawReply reply = Exchange(Request("GET", "/t/s/slow"));
    // Not even the status line may arrive early. The lower bound allows 50 ms for timer error, and
    // the upper one only catches a hang.
    EXPECT_GE(reply.TimeOfByte(1), 350ms);
    EXPECT_LT(reply.TimeOfByte(1), 8000ms);
    EXPECT_EQ(TestSupport::ParseResponse(reply.bytes).body, "late");
}

TEST_F(PeerServerTest, AStallPausesInTheMiddleOfTheBody)
{
    // Generated bytes 1 to 4000 go out, then nothing for half a second, then the other 6000.
    ASSERT_TRUE(
        m_peer.Script("/t/s/stall", PeerReply{.generate = 10000, .stallAfter = 4000, .stallMs = 500}));
    const RawReply reply = Exchange(Request("GET", "/t/s/stall"));
    const ParsedResponse response = TestSupport::ParseResponse(reply.bytes);
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Length"), "10000");
    EXPECT_EQ(response.body, GeneratedBytes(0, 10000)) << "the whole body once the stall is over";
    // Byte 4000 of the body is the last before the pause and 4001 the first after it; headLength
    // moves both past the headers.
    const auto beforeStall = reply.TimeOfByte(response.headLength + 4000);
    const auto afterStall = reply.TimeOfByte(response.headLength + 4001);
    EXPECT_GE(afterStall - beforeStall, 400ms);
    EXPECT_LT(afterStall - beforeStall, 8000ms);
}

TEST_F(PeerServerTest, ARateSpreadsTheBodyOverItsTime)
{
    // 4000 bytes at 2000 a second: the last byte leaves about two seconds after the first.
    ASSERT_TRUE(m_peer.Script("/t/s/rate", PeerReply{.generate = 4000, .rate = 2000}));
    const RawReply reply = Exchange(Request("GET", "/t/s/rate"));
    const ParsedResponse response = TestSupport::ParseResponse(reply.bytes);
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.body, GeneratedBytes(0, 4000));
    const auto first = reply.TimeOfByte(response.headLength + 1);
    const auto last = reply.TimeOfByte(response.headLength + 4000);
    // The bounds are wide because sending in steps and a busy machine both shift the times.
    EXPECT_GE(last - first, 1500ms);
    EXPECT_LT(last - first, 10000ms);
}

TEST_F(PeerServerTest, AShortBodyDeclaresItsFullLengthThenCloses)
{
    // The headers promise 5000 bytes and the connection closes after 1000, like a transfer that
    // broke off.
    ASSERT_TRUE(m_peer.Script("/t/s/short", PeerReply{.generate = 5000, .truncateAt = 1000}));
    const RawReply reply = Exchange(Request("GET", "/t/s/short"));
    EXPECT_TRUE(reply.closed);
    // The exchange must end because the server closed, not because the client gave up waiting.
    EXPECT_FALSE(reply.timedOut);
    const ParsedResponse response = TestSupport::ParseResponse(reply.bytes);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Length"), "5000");
    EXPECT_EQ(response.body, GeneratedBytes(0, 1000));

    // The same through a client that insists on the length.
    httplib::Client client = Client();
    const httplib::Result result = client.Get("/t/s/short");
    // The status was 200, yet the client reports an error because 4000 of the promised bytes are
    // missing.
    EXPECT_FALSE(result);
}

TEST_F(PeerServerTest, ADroppedConnectionGetsNoReplyAtAll)
{
    // Three ways to answer on one path: an orderly close, a connection reset, then a normal reply.
    // The raw exchange tells the first two apart, and neither may send a single byte.
    ASSERT_TRUE(m_peer.Script("/t/s/drop",
                              {PeerReply{.drop = true}, PeerReply{.reset = true}, PeerReply{.body = "x"}}));
    const RawReply dropped = Exchange(Request("GET", "/t/s/drop"));
    EXPECT_TRUE(dropped.closed);
    EXPECT_EQ(dropped.bytes, "");
    const RawReply reset = Exchange(Request("GET", "/t/s/drop"));
    EXPECT_TRUE(reset.reset);
    EXPECT_EQ(reset.bytes, "");
    EXPECT_EQ(Fetch("/t/s/drop").body, "x");
    EXPECT_EQ(m_peer.Requests("/t/s/drop").size(), 3u) << "dropped requests are recorded too";
}

TEST_F(PeerServerTest, RedirectsPointWhereTheScriptSays)
{
    ASSERT_TRUE(m_peer.Script("/t/s/old", PeerReply{.status = 301, .redirect = "/t/s/new?from=old"}));
    ASSERT_TRUE(m_peer.Script("/t/s/new", PeerReply{.body = "moved here"}));
    const ParsedResponse response = Fetch("/t/s/old");
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(response.Header("Location"), "/t/s/new?from=old");

    httplib::Client client = Client();
    // httplib does not follow redirects unless told to.
    client.set_follow_location(true);
    const httplib::Result followed = client.Get("/t/s/old");
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->body, "moved here");
    const std::vector<PeerRequest> requests = m_peer.Requests("/t/s/");
    // The raw fetch made one request and the following client two: the old path, then the new one.
    // The last target keeps its query, though the script for "/t/s/new" was matched by path alone.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].target, "/t/s/new?from=old");

    // A redirect without a status of its own gets 302.
    ASSERT_TRUE(m_peer.Script("/t/s/found", PeerReply{.redirect = "/elsewhere"}));
    EXPECT_EQ(Fetch("/t/s/found").status, 302);
}

TEST_F(PeerServerTest, ChunkedRepliesHaveNoContentLength)
{
    ASSERT_TRUE(m_peer.Script("/t/s/chunked", PeerReply{.generate = 700000, .chunked = true}));
    const ParsedResponse response = Fetch("/t/s/chunked");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(response.HasHeader("Content-Length"));
    // The raw body still has its framing, so it must end with the zero-size chunk that closes a
    // chunked body. The client below removes the framing and compares the content.
    EXPECT_TRUE(response.body.ends_with("\r\n0\r\n\r\n"));

    httplib::Client client = Client();
    const httplib::Result result = client.Get("/t/s/chunked");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->body == GeneratedBytes(0, 700000));
}

TEST_F(PeerServerTest, ScriptedBodiesHonourRangeOnlyWhenAsked)
{
    ASSERT_TRUE(m_peer.Script("/t/s/plain", PeerReply{.body = "0123456789"}));
    // The two scripts differ only in the ranges flag, so any difference between the replies comes
    // from it.
    ASSERT_TRUE(m_peer.Script("/t/s/ranged", PeerReply{.body = "0123456789", .ranges = true}));
    const ParsedResponse plain = Fetch("/t/s/plain", "Range: bytes=2-4\r\n");
    EXPECT_EQ(plain.status, 200) << "a script that ignores Range is a server that ignores it";
    EXPECT_EQ(plain.body, "0123456789");
    const ParsedResponse ranged = Fetch("/t/s/ranged", "Range: bytes=2-4\r\n");
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.body, "234");
    // Offset 10 is one past the last of the ten bytes.
    EXPECT_EQ(Fetch("/t/s/ranged", "Range: bytes=10-\r\n").status, 416);
}

TEST_F(PeerServerTest, AResourceReplyServesThePathsOwnBytesWithTheScriptsFaults)
{
    // The range is applied first and the fault second: bytes 10-999 make a length of 990, and the
    // cut counts from the start of that range, which leaves "01234".
    ASSERT_TRUE(m_peer.Script("/digits.txt", PeerReply{.resource = true, .truncateAt = 5, .times = 1}));
    const RawReply reply = Exchange(Request("GET", "/digits.txt", "Range: bytes=10-\r\n"));
    const ParsedResponse response = TestSupport::ParseResponse(reply.bytes);
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.Header("Content-Length"), "990");
    EXPECT_EQ(response.body, "01234");
    EXPECT_TRUE(reply.closed);
}

TEST_F(PeerServerTest, AResourceReplyCanIgnoreRangeLikeAServerWithoutRangeSupport)
{
    // Such a reply must look as if no Range had been sent: status 200, the full length and no
    // Content-Range. A client that trusts its own request would take byte 0 for byte 10.
    ASSERT_TRUE(m_peer.Script("/digits.txt", PeerReply{.resource = true, .ignoreRange = true}));
    const ParsedResponse response = Fetch("/digits.txt", "Range: bytes=10-19\r\n");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Length"), "1000");
    EXPECT_FALSE(response.HasHeader("Content-Range"));
    EXPECT_EQ(response.body.substr(0, 10), "0123456789");
}

// Records

TEST_F(PeerServerTest, RecordsExactlyWhatTheClientSent)
{
    // Seven bytes with a line break, a zero and a byte that is not valid UTF-8, to show that the
    // record keeps the body unchanged on its way through the control interface.
    const std::string body("abc\r\n\0\xff", 7);
    const std::string request = "POST /t/r/post?x=1&y=%20 HTTP/1.1\r\n"
                                "Host: 127.0.0.1\r\n"
                                "User-Agent: Halvorne Web Client\r\n"
                                "Cookie: session=xyz\r\n"
                                "Range: bytes=0-1023\r\n"
                                "Accept-Encoding: gzip\r\n"
                                "Content-type: text/html\r\n"
                                "Connection: close\r\n"
                                "Content-Length: 7\r\n\r\n" +
                                body;
    // Needed because an unscripted path refuses POST with 405. An empty reply means status 200.
    ASSERT_TRUE(m_peer.Script("/t/r/post", PeerReply{}));
    EXPECT_EQ(TestSupport::ParseResponse(Exchange(request).bytes).status, 200);

    const std::vector<PeerRequest> requests = m_peer.Requests("/t/r/");
    ASSERT_EQ(requests.size(), 1u);
    const PeerRequest& seen = requests[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/t/r/post?x=1&y=%20");
    EXPECT_EQ(seen.path, "/t/r/post");
    EXPECT_EQ(seen.version, "HTTP/1.1");
    EXPECT_EQ(seen.body, body);
    // Names are looked up without regard to case: the client sent "User-Agent" here and
    // "Content-type" further down.
    EXPECT_EQ(seen.Header("user-agent"), "Halvorne Web Client");
    EXPECT_EQ(seen.Header("Cookie"), "session=xyz");
    EXPECT_EQ(seen.Header("Range"), "bytes=0-1023");
    EXPECT_EQ(seen.Header("Accept-Encoding"), "gzip");
    EXPECT_EQ(seen.Header("Content-Type"), "text/html");
    EXPECT_EQ(seen.Header("Content-Length"), "7");
    // The request above has exactly eight header lines, counting Host, Connection and
    // Content-Length.
    EXPECT_EQ(seen.headers.size(), 8u)
        << "nothing the client did not send, such as the library's address entries";
    EXPECT_FALSE(seen.HasHeader("REMOTE_ADDR"));
    EXPECT_GT(seen.seq, 0u);
}

TEST_F(PeerServerTest, RecordsFormAndMultipartBodiesAsTheirBytes)
{
    // The server library would parse these (and refuse a form over 8 KiB).
    ASSERT_TRUE(m_peer.Script("/t/f/form", PeerReply{.status = 204}));
    // 2 + 20000 + 6 = 20008 bytes, well over that limit. The escaped blank must stay "%20" and not
    // be decoded.
    const std::string form = "a=" + std::string(20000, 'x') + "&b=%20";
    const std::string multipart =
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.bin\"\r\n\r\n" +
        std::string("\0\1\2", 3) + "\r\n--XyZ--\r\n";
    // The exchanges run one after the other, so the records below come in the same order.
    for (const auto& [type, body] :
         {std::pair<std::string, std::string>("application/x-www-form-urlencoded", form),
          std::pair<std::string, std::string>("multipart/form-data; boundary=XyZ", multipart)})
    {
        const ParsedResponse response = TestSupport::ParseResponse(
            Exchange(Request("POST", "/t/f/form", "Content-Type: " + type + "\r\n", body)).bytes);
        EXPECT_EQ(response.status, 204) << type;
    }
    const std::vector<PeerRequest> requests = m_peer.Requests("/t/f/");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, form);
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].body, multipart);
}

TEST_F(PeerServerTest, RecordsRequestsTheLibraryRefusesAndKeepsServing)
{
    // The server library answers an unparsable Range itself; the request is still on record.
    const ParsedResponse refused = Fetch("/t/r/bad", "Range: bytes=5-2\r\n");
    EXPECT_EQ(refused.status, 416);
    const std::vector<PeerRequest> requests = m_peer.Requests("/t/r/bad");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Range"), "bytes=5-2");

    // Not a request at all: the server must close this connection and still answer the next one.
    const RawReply garbage = Exchange("NONSENSE\r\n\r\n");
    EXPECT_TRUE(garbage.closed);
    EXPECT_EQ(Fetch("/digits.txt").status, 200);
}

TEST_F(PeerServerTest, KeepAliveConnectionsRecordEveryRequest)
{
    // Both requests are sent at once on one connection. The first leaves it open and the second
    // asks to close it, so the exchange ends only after both replies.
    const std::string twoRequests = "GET /t/k/1 HTTP/1.1\r\nHost: x\r\n\r\n"
                                    "GET /t/k/2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const RawReply reply = Exchange(twoRequests);
    EXPECT_TRUE(reply.closed);
    const std::vector<PeerRequest> requests = m_peer.Requests("/t/k/");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/t/k/1");
    EXPECT_EQ(requests[1].target, "/t/k/2");
    // The sequence number grows with each record, which gives requests a lasting order.
    EXPECT_LT(requests[0].seq, requests[1].seq);
}

TEST_F(PeerServerTest, PrefixesKeepTestsApart)
{
    ASSERT_TRUE(m_peer.Script("/t/a/x", PeerReply{.status = 201}));
    ASSERT_TRUE(m_peer.Script("/t/b/x", PeerReply{.status = 202}));
    Fetch("/t/a/x");
    Fetch("/t/b/x");
    // This path has neither script nor file, but a request is recorded whatever its reply, so
    // "/t/b/" counts two.
    Fetch("/t/b/y");
    EXPECT_EQ(m_peer.Requests("/t/a/").size(), 1u);
    EXPECT_EQ(m_peer.Requests("/t/b/").size(), 2u);
    EXPECT_EQ(m_peer.Requests("/t/").size(), 3u);

    // A reset drops both the records and the scripts under its prefix and leaves other prefixes
    // alone.
    ASSERT_TRUE(m_peer.Reset("/t/a/"));
    EXPECT_EQ(m_peer.Requests("/t/a/").size(), 0u);
    EXPECT_EQ(m_peer.Requests("/t/b/").size(), 2u);
    EXPECT_EQ(Fetch("/t/a/x").status, 404) << "the script under the prefix went too";
    EXPECT_EQ(Fetch("/t/b/x").status, 202);

    // The empty prefix matches every path, so this clears the whole server.
    ASSERT_TRUE(m_peer.Reset(""));
    EXPECT_EQ(m_peer.Requests("").size(), 0u);
    EXPECT_EQ(m_server->Scripts().Size(), 0u);
}

TEST_F(PeerServerTest, WaitingForRequestsEndsWhenTheyArriveOrTimeRunsOut)
{
    // Sends its request while the main thread is already waiting, so the wait has to wake up for
    // it.
    std::thread late(
        [this]
        {
            std::this_thread::sleep_for(200ms);
            Fetch("/t/w/late");
        });
    const auto start = std::chrono::steady_clock::now();
    const std::vector<PeerRequest> arrived = m_peer.WaitForRequests("/t/w/", 1, 10s);
    // Joined before the ASSERT, since an early return with a joinable thread would terminate the
    // process.
    late.join();
    ASSERT_EQ(arrived.size(), 1u);
    // Well under the 10 s limit: the wait must end when the request arrives, not when its time is
    // up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);

    const auto before = std::chrono::steady_clock::now();
    // Two are asked for but one is there, so the wait runs its full 300 ms and then returns what
    // it has. The check allows 50 ms for timer error.
    EXPECT_EQ(m_peer.WaitForRequests("/t/w/", 2, 300ms).size(), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 250ms);
}

// The control interface

TEST_F(PeerServerTest, TheControlInterfaceExplainsRefusals)
{
    httplib::Client client = Client();
    // An unknown member is refused by name; ignoring it would leave a script that silently does
    // less than the test wanted.
    const httplib::Result bad =
        client.Post("/_peer/script", "{\"path\": \"/t/c\", \"stauts\": 1}", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(bad->body, "{\"error\":\"unknown member \\\"stauts\\\"\"}");

    const httplib::Result notJson = client.Post("/_peer/script", "{", "application/json");
    ASSERT_TRUE(notJson);
    EXPECT_EQ(notJson->status, 400);

    // Wrong types and deep nesting are refused with their reason, and the peer serves on.
    const httplib::Result numberRedirect =
        client.Post("/_peer/script", "{\"path\": \"/t/c\", \"redirect\": 7}", "application/json");
    ASSERT_TRUE(numberRedirect);
    EXPECT_EQ(numberRedirect->status, 400);
    EXPECT_EQ(numberRedirect->body, "{\"error\":\"redirect must be a string\"}");
    // 60,000 arrays inside each other: a recursive parser without a depth limit could run out of
    // stack on this and take the process down.
    const std::string deep = std::string(60'000, '[') + std::string(60'000, ']');
    const httplib::Result nested = client.Post("/_peer/script", deep, "application/json");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->status, 400);
    EXPECT_NE(nested->body.find("nested deeper than"), std::string::npos) << nested->body;

    // Each row is one rule: a wrong method gets 405, an unknown name 404, and a bad number or a
    // wait of more than 60000 ms gets 400. A prefix without any records is a valid question.
    const struct
    {
        const char* method;
        const char* target;
        int status;
    } kCalls[] = {
        {"GET", "/_peer/script", 405},         {"GET", "/_peer/reset", 405},
        {"POST", "/_peer/requests", 405},      {"GET", "/_peer/nothing", 404},
        {"GET", "/_peer/requests?min=x", 400}, {"GET", "/_peer/requests?min=1&timeoutMs=60001", 400},
        {"GET", "/_peer/status", 200},         {"GET", "/_peer/requests?prefix=/nothing/", 200},
    };
    for (const auto& call : kCalls)
    {
        const ParsedResponse response =
            TestSupport::ParseResponse(Exchange(Request(call.method, call.target)).bytes);
        EXPECT_EQ(response.status, call.status) << call.method << " " << call.target;
        // Refusals are JSON as well, so a client can parse any of these replies in the same way.
        EXPECT_EQ(response.Header("Content-Type"), "application/json") << call.target;
    }
    EXPECT_EQ(m_peer.Requests("").size(), 0u) << "control requests are not recorded";
    EXPECT_EQ(m_peer.Root(), m_root.Path());
}

TEST_F(PeerServerTest, StopEndsStallsAndWaitsAtOnce)
{
    // Ten bytes go out, then a pause of ten minutes, far longer than the test may take.
    ASSERT_TRUE(
        m_peer.Script("/t/stop/stall", PeerReply{.generate = 100, .stallAfter = 10, .stallMs = 600000}));
    // Both threads would block for up to 60 s, so finishing within the 10 s checked below means
    // that Stop woke them.
    std::thread stalled([this] { Exchange(Request("GET", "/t/stop/stall"), 60s); });
    std::thread waiting(
        [this]
        { Exchange(Request("GET", "/_peer/requests?prefix=/t/stop/never&min=1&timeoutMs=60000"), 60s); });
    // Stop must not come before the server has the stalled request, or there would be no stall to
    // end.
    ASSERT_EQ(m_peer.WaitForRequests("/t/stop/stall", 1).size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    m_server->Stop();
    stalled.join();
    waiting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    m_server->Stop(); // twice is harmless
}

TEST(PeerServer, StartsOnAFixedPortAndReportsItsAbsence)
{
    HttpPeer::Server first(HttpPeer::ServerOptions{});
    std::string error;
    ASSERT_TRUE(first.Start(error)) << error;

    HttpPeer::ServerOptions taken;
    // The first server is still running and holds this port, so the second must fail to start and
    // say why.
    taken.port = first.Port();
    HttpPeer::Server second(taken);
    EXPECT_FALSE(second.Start(error)) << "a port in use is not shared";
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;

    HttpPeer::ServerOptions invalid;
    // Ports end at 65535, so this must be refused and not cut down to 16 bits, which would give
    // 4464.
    invalid.port = 70000;
    HttpPeer::Server third(invalid);
    EXPECT_FALSE(third.Start(error));

    // Without a root there are no files to serve, and a path that the fixture would answer gets
    // 404.
    HttpPeer::Server noRoot(HttpPeer::ServerOptions{});
    ASSERT_TRUE(noRoot.Start(error));
    // "HTTP/1.1 " is nine characters long, so the three after it are the status.
    EXPECT_EQ(
        TestSupport::RawHttpExchange(noRoot.Port(), Request("GET", "/digits.txt"), 10s).bytes.substr(9, 3),
        "404");
}
