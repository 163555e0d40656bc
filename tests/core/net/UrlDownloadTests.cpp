// URL downloads against the loopback HTTP peer: statuses, the request on the wire,
// redirects, cancellation, no-progress limits, cookies, refusals, and the browser launch.

#include "core/net/UrlDownload.h"

#include "tests/support/DroppedRun.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/OtherUser.h"
#include "tests/support/RecordingDownloadCallback.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThreadSwitches.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using Halvorne::URL::DownloadURL;
using TestSupport::PeerReply;
using TestSupport::PeerRequest;
using TestSupport::RecordingDownloadCallback;
using Clock = std::chrono::steady_clock;

namespace
{
// All downloads in these tests go to this one shared peer, so tests stay apart only by the path
// prefix they script and query, not by having a server each.
const TestSupport::HttpPeerClient& Peer()
{
    return TestSupport::SharedHttpPeer();
}

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort
{
public:
    RefusingPort()
    {
        // The descriptor stays open for the object's lifetime. While it is bound, no other socket
        // can take the port, and a TCP connect to a port that is bound but not listening is
        // refused at once.
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        // Zero-initialised, so sin_port is 0 and bind lets the kernel pick a free port;
        // getsockname below reads back which one it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            // If socket, bind or getsockname fails, m_port keeps its 0, so a caller must check
            // Port() before building a URL from it.
            m_port = ntohs(address.sin_port);
        }
    }
    // Closing gives the port back to the system, so the object has to outlive the downloads aimed
    // at it.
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

// Runs the download to its end; the DownloadURL result.
bool Download(const std::string& url, RecordingDownloadCallback& callback)
{
    // A false result means there is nothing to wait for: either a synchronous request has already
    // ended, or the request was never taken on.
    const bool result = DownloadURL(url.c_str(), &callback);
    if (!callback.synchronous && result)
    {
        // An accepted asynchronous request is still running here. The callback lives in the
        // caller's frame, so returning before completion would leave the download with a dangling
        // pointer. EXPECT is used because fatal assertions need a function that returns void.
        EXPECT_TRUE(callback.WaitDone()) << url;
    }
    return result;
}

bool Contains(const std::vector<std::string>& events, const std::string& event)
{
    return std::find(events.begin(), events.end(), event) != events.end();
}

int CountPrefix(const std::vector<std::string>& events, const std::string& prefix)
{
    // rfind with position 0 can match only at the start, which makes it a starts-with test:
    // "status:" counts "status:200" but not an event that merely contains it.
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

// The one request the peer recorded under prefix.
PeerRequest OnlyRequest(const std::string& prefix)
{
    // Waits for one request and then checks the count, so a repeat or a redirect hop under the
    // same prefix shows up as a failure. Tests that download several times must narrow the prefix
    // or reset the peer in between.
    const std::vector<PeerRequest> requests = Peer().WaitForRequests(prefix, 1);
    EXPECT_EQ(requests.size(), 1u) << prefix;
    // front() of an empty vector is undefined, so a missing request yields a blank one and the
    // caller's own checks go on to fail normally.
    return requests.empty() ? PeerRequest{} : requests.front();
}

// GoogleTest builds a new fixture object for each test, so m_prefix differs from test to test.
// TearDown resets what the peer holds under that prefix and leaves other prefixes alone.
class UrlDownloadTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no URL is built without a peer
    // port.
    void SetUp() override { ASSERT_GT(Peer().Port(), 0); }
    void TearDown() override { EXPECT_TRUE(Peer().Reset(m_prefix)); }

    std::string Path(const std::string& name) const { return m_prefix + name; }
    // Path and Url name the same resource from two sides: scripts and recorded requests use the
    // bare path, the client needs the full URL. Both must be given the same name.
    std::string Url(const std::string& name) const { return Peer().Url(m_prefix + name); }

    const std::string m_prefix = TestSupport::UniquePeerPrefix();
};

// One scripted reply with the results expected from both modes. They are listed separately because
// the modes differ once a response breaks off: asynchronous reports have already gone out by then,
// synchronous ones have not.
struct StatusCase
{
    const char* name;
    PeerReply reply;
    int asyncStatus;
    int syncStatus;
    int statusCode;  // what OnStatusCode hears
    int asyncCalls;  // OnStatusCode calls: one when a response was handled
    int syncCalls;   // a synchronous transfer that failed handles no response
    const char* asyncBody;
    const char* syncBody;
};

TEST_F(UrlDownloadTest, StatusesFollowTheResponseAndTheTransferResult)
{
    // The rows give 0 for 2xx, own values for 304, 400, 403 and 404, 1 for the other error codes,
    // 8 for a broken transfer and 2 for a time-out. In "short-body" the reply stops after 4 of 10
    // bytes: an asynchronous callback has already heard 200 and "0123", a synchronous one hears
    // neither.
    const StatusCase cases[] = {
        {"ok", PeerReply{.body = "hello"}, 0, 0, 200, 1, 1, "hello", "hello"},
        {"partial", PeerReply{.status = 206, .body = "part"}, 0, 0, 206, 1, 1, "part", "part"},
        {"empty", PeerReply{.status = 204}, 0, 0, 204, 1, 1, "", ""},
        {"not-modified", PeerReply{.status = 304}, 4, 4, 304, 1, 1, "", ""},
        {"bad-request", PeerReply{.status = 400, .body = "no"}, 10, 10, 400, 1, 1, "", ""},
        {"forbidden", PeerReply{.status = 403, .body = "no"}, 6, 6, 403, 1, 1, "", ""},
        {"not-found", PeerReply{.status = 404, .body = "missing page"}, 3, 3, 404, 1, 1, "", ""},
        {"server-error", PeerReply{.status = 500, .body = "oops"}, 1, 1, 500, 1, 1, "", ""},
        {"teapot", PeerReply{.status = 418}, 1, 1, 418, 1, 1, "", ""},
        {"empty-reply", PeerReply{.drop = true}, 8, 8, 0, 0, 0, "", ""},
        {"reset", PeerReply{.reset = true}, 8, 8, 0, 0, 0, "", ""},
        {"short-body", PeerReply{.body = "0123456789", .truncateAt = 4}, 8, 8, 200, 1, 0, "0123", ""},
        {"no-answer", PeerReply{.body = "late", .delayMs = 3000}, 2, 2, 0, 0, 0, "", ""},
    };
    for (const StatusCase& c : cases)
    {
        for (const bool synchronous : {false, true})
        {
            // The mode is part of the name, so both runs of a row have a script and a path of
            // their own, for example "ok-sync" and "ok-async".
            const std::string name = std::string(c.name) + (synchronous ? "-sync" : "-async");
            SCOPED_TRACE(name);
            ASSERT_TRUE(Peer().Script(Path(name), c.reply));
            RecordingDownloadCallback callback;
            callback.synchronous = synchronous;
            // Well below the 3000 ms delay of "no-answer", so that row must time out, while the
            // other replies come without a scripted delay.
            callback.timeoutMs = 500;
            const int expected = synchronous ? c.syncStatus : c.asyncStatus;
            const std::string body = synchronous ? c.syncBody : c.asyncBody;
            // The return value means different things: a synchronous call answers whether the
            // transfer succeeded, an asynchronous one only that the request was taken on, so it is
            // true even for rows that fail later.
            EXPECT_EQ(Download(Url(name), callback), synchronous ? expected == 0 : true);
            EXPECT_EQ(callback.Completions(), 1);
            EXPECT_EQ(callback.Status(), expected);
            const std::vector<std::string> events = callback.Events();
            EXPECT_EQ(CountPrefix(events, "status:"), synchronous ? c.syncCalls : c.asyncCalls);
            // Rows that end without a response expect no status call, so their 0 in statusCode is
            // a filler and is not compared.
            if (CountPrefix(events, "status:") > 0)
            {
                EXPECT_EQ(callback.StatusCode(), c.statusCode);
            }
            EXPECT_EQ(callback.Body(), body);
            // A failure must not be announced by an empty data call either: no chunk at all may
            // arrive. The asynchronous "short-body" row is left out by its non-empty body.
            if (expected != 0 && body.empty())
            {
                EXPECT_EQ(callback.Chunks(), 0);
            }
            // The "wait" event belongs to synchronous requests; its absence shows that an
            // asynchronous one never took that path.
            EXPECT_EQ(Contains(events, "wait"), synchronous);
        }
    }
}

// The asynchronous mode tells an unresolved name (7) from the other failures (1), while the
// synchronous mode reports 8 for all four. Callers may depend on these numbers, so the two columns
// must not be merged.
TEST_F(UrlDownloadTest, FailuresWithoutAResponseMapAsThePlatformDid)
{
    // Has to stay in scope until the loop ends, because its destructor releases the port that the
    // first row relies on.
    RefusingPort refusing;
    ASSERT_GT(refusing.Port(), 0);
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/x";
    struct Case
    {
        std::string url;
        int asyncStatus;
        int syncStatus;
    } cases[] = {
        {refused, 1, 8},                          // the connection is refused
        {"http://no-such-host.invalid/x", 7, 8},  // no name resolves under .invalid
        {"ftp://127.0.0.1:1/x", 1, 8},            // not a scheme of ours
        {"file:///etc/hostname", 1, 8},
    };
    for (const Case& c : cases)
    {
        for (const bool synchronous : {false, true})
        {
            SCOPED_TRACE(c.url + (synchronous ? " sync" : " async"));
            RecordingDownloadCallback callback;
            callback.synchronous = synchronous;
            callback.timeoutMs = 5000;
            // An asynchronous request is accepted even for a scheme that cannot be fetched; the
            // failure arrives through the completion instead of the return value.
            EXPECT_EQ(Download(c.url, callback), !synchronous);
            EXPECT_EQ(callback.Status(), synchronous ? c.syncStatus : c.asyncStatus);
            EXPECT_EQ(callback.Completions(), 1);
            EXPECT_EQ(callback.Chunks(), 0);
            // No response was received, so no status code may be made up for one.
            EXPECT_EQ(CountPrefix(callback.Events(), "status:"), 0);
        }
    }
}

TEST_F(UrlDownloadTest, SynchronousRequestsReportOnTheCallingThreadAndDeliverTheBodyOnce)
{
    // Three million bytes are far more than one network read brings, so the single chunk expected
    // below shows that the body was collected before delivery.
    ASSERT_TRUE(Peer().Script(Path("big"), PeerReply{.generate = 3'000'000}));
    RecordingDownloadCallback callback;
    callback.synchronous = true;
    EXPECT_TRUE(Download(Url("big"), callback));
    EXPECT_EQ(callback.Status(), 0);
    EXPECT_EQ(callback.Chunks(), 1);
    EXPECT_EQ(callback.Body(), HttpPeer::GeneratedBytes(0, 3'000'000));
    // A synchronous request may use the callback without locking against its own thread; this
    // holds only while no report comes from elsewhere.
    for (const std::thread::id id : callback.ReportThreads())
    {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
    const std::vector<std::string> events = callback.Events();
    // Guards the index size() - 2 below, which would wrap round on a shorter list.
    ASSERT_GE(events.size(), 3u);
    // The completion is reported before the wait hook runs, so by the time the callback is asked
    // to wait, its result is already set.
    EXPECT_EQ(events[events.size() - 2], "complete:0");
    EXPECT_EQ(events.back(), "wait");
}

TEST_F(UrlDownloadTest, AsynchronousRequestsReportOnTheDownloadThread)
{
    ASSERT_TRUE(Peer().Script(Path("big"), PeerReply{.generate = 3'000'000}));
    RecordingDownloadCallback callback;
    EXPECT_TRUE(Download(Url("big"), callback));
    EXPECT_EQ(callback.Status(), 0);
    EXPECT_EQ(callback.Body(), HttpPeer::GeneratedBytes(0, 3'000'000));
    // The same body that arrives as one chunk in synchronous mode has to be streamed here in
    // several pieces.
    EXPECT_GT(callback.Chunks(), 1);
    EXPECT_NE(callback.CompleteThread(), std::this_thread::get_id());
    // Linux keeps at most 15 characters of a thread name, and this text is exactly 15 long.
    EXPECT_EQ(callback.CompleteThreadName(), "URL Download Th");
    for (const std::thread::id id : callback.ReportThreads())
    {
        // Reports and completion share one thread, so an asynchronous callback sees its calls one
        // after another and not in parallel.
        EXPECT_EQ(id, callback.CompleteThread());
    }
    EXPECT_FALSE(Contains(callback.Events(), "wait"));
}

TEST_F(UrlDownloadTest, ResponseHeadersAreReportedForA2xxResponseInOrder)
{
    // "file body" has 9 bytes, the value expected in the content-length event below.
    ASSERT_TRUE(Peer().PutFile(Path("file.txt"), "file body"));
    RecordingDownloadCallback callback;
    EXPECT_TRUE(Download(Url("file.txt"), callback));
    const std::vector<std::string> events = callback.Events();
    // The range taken further down reaches begin() + 4, so the list has to be long enough before
    // it is touched.
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[0], "status:200");
    EXPECT_EQ(events[1], "started");
    EXPECT_EQ(CountPrefix(events, "last-modified:"), 1);
    EXPECT_TRUE(Contains(events, "content-length:9"));
    // Copies just events 2 and 3. With the status and "started" fixed in front, these two places
    // belong to the headers, whose order between themselves is left open.
    EXPECT_EQ(CountPrefix({events.begin() + 2, events.begin() + 4}, "data"), 0) << "headers before the body";

    // The Last-Modified value, sent back as If-Modified-Since, gives 304.
    const auto lastModified = std::find_if(events.begin(), events.end(),
                                           [](const std::string& e) { return e.rfind("last-modified:", 0) == 0; });
    // Must be fatal: the iterator is dereferenced next.
    ASSERT_NE(lastModified, events.end());
    RecordingDownloadCallback again;
    // Cuts off only the event's own prefix. Splitting at a colon would not do, since the date has
    // colons in its time part.
    again.ifModifiedSince = lastModified->substr(std::string("last-modified:").size());
    EXPECT_TRUE(Download(Url("file.txt"), again));
    EXPECT_EQ(again.Status(), 4);
    EXPECT_EQ(again.Chunks(), 0);
    // "started" marks a 2xx response, so a 304 ends with its status alone and no announced body.
    EXPECT_EQ(CountPrefix(again.Events(), "started"), 0);
}

TEST_F(UrlDownloadTest, ContentLengthIsReadIn64BitsAndOnlyWhenSent)
{
    RecordingDownloadCallback head;
    head.wantsContent = false; // HEAD: the length without the body
    // 5,000,000,000 is above 2^32 (4,294,967,296); a length kept in 32 bits would come out as
    // 705,032,704.
    EXPECT_TRUE(Download(Url("_gen/5000000000"), head));
    EXPECT_EQ(head.Status(), 0);
    EXPECT_TRUE(Contains(head.Events(), "content-length:5000000000"));
    EXPECT_EQ(OnlyRequest(Path("_gen")).method, "HEAD");

    ASSERT_TRUE(Peer().Script(Path("chunked"), PeerReply{.body = "abc", .chunked = true}));
    RecordingDownloadCallback chunked;
    EXPECT_TRUE(Download(Url("chunked"), chunked));
    EXPECT_EQ(chunked.Body(), "abc");
    // A chunked reply does not state its length, so the callback must hear nothing about it
    // instead of a 0 or another substitute.
    EXPECT_EQ(CountPrefix(chunked.Events(), "content-length:"), 0);
}

TEST_F(UrlDownloadTest, RangesAreSentAsBytesFirstLastAndInvalidOnesSendNothing)
{
    RecordingDownloadCallback callback;
    // Both ends are inclusive, as in HTTP: 0 to 1023 makes 1024 bytes.
    callback.range = {0, 1023};
    EXPECT_TRUE(Download(Url("_gen/4096"), callback));
    EXPECT_EQ(callback.Status(), 0);
    EXPECT_EQ(callback.StatusCode(), 206);
    EXPECT_EQ(callback.Body(), HttpPeer::GeneratedBytes(0, 1024));
    // Looks under the whole test prefix, so it has to run before the next download adds a second
    // request there.
    EXPECT_EQ(OnlyRequest(m_prefix).Header("Range"), "bytes=0-1023");

    RecordingDownloadCallback large;
    // Ten bytes beyond the 32-bit limit. A truncated offset would fetch a different part of the
    // generated data and fail the comparison.
    large.range = {5'000'000'000, 5'000'000'009};
    EXPECT_TRUE(Download(Url("_gen/6000000000"), large));
    EXPECT_EQ(large.Body(), HttpPeer::GeneratedBytes(5'000'000'000, 10));

    // One range ends before it starts, the other two start below zero.
    for (const Halvorne::URL::ByteRange range : {Halvorne::URL::ByteRange{100, 50}, {-5, 10}, {-1, 10}})
    {
        for (const bool synchronous : {false, true})
        {
            RecordingDownloadCallback invalid;
            invalid.synchronous = synchronous;
            invalid.range = range;
            // Calls DownloadURL directly because a refused range reports no completion to wait
            // for. The false result is the only sign, in asynchronous mode too, and the callback
            // hears nothing at all.
            EXPECT_FALSE(DownloadURL(Url("invalid").c_str(), &invalid));
            EXPECT_TRUE(invalid.Events().empty()) << range.first << "-" << range.last;
        }
    }
    EXPECT_TRUE(Peer().Requests(Path("invalid")).empty());
}

TEST_F(UrlDownloadTest, ContentRangeIsReportedBeforeTheBodyOfA2xxResponse)
{
    for (const bool synchronous : {false, true})
    {
        RecordingDownloadCallback partial;
        partial.synchronous = synchronous;
        partial.range = {100, 109};
        EXPECT_TRUE(Download(Url("_gen/4096"), partial));
        const std::vector<std::string> events = partial.Events();
        const auto range = std::find(events.begin(), events.end(), "content-range:100-109/4096");
        // Streaming the mode tells which of the two runs lacked the event.
        ASSERT_NE(range, events.end()) << synchronous;
        // Compares positions in the event list, so a callback can know where the bytes belong
        // before it receives the first of them.
        EXPECT_LT(range - events.begin(), std::find(events.begin(), events.end(), "data") - events.begin());

        RecordingDownloadCallback whole;
        whole.synchronous = synchronous;
        EXPECT_TRUE(Download(Url("_gen/10"), whole));
        EXPECT_EQ(CountPrefix(whole.Events(), "content-range:"), 0) << "a 200 carries none";
    }

    // Values as servers send them; only "bytes first-last/total" with first <= last < total
    // (or total "*") is a range.
    const std::pair<const char*, const char*> values[] = {
        {"bytes 0-9/10", "0-9/10"},          {"bytes 5-5/*", "5-5/-1"},
        {"BYTES  7-8/20", "7-8/20"},         {"bytes */10", "-1--1/-1"},
        {"items 0-9/10", "-1--1/-1"},        {"bytes 9-5/10", "-1--1/-1"},
        {"bytes 0-10/10", "-1--1/-1"},       {"bytes 0-x/10", "-1--1/-1"},
        {"bytes 0-99999999999999999999/1", "-1--1/-1"},
    };
    // An unusable header is still reported, with -1 for first, last and total, which prints as
    // "-1--1/-1". A "*" total alone turns only the total into -1. "0-10/10" is refused because the
    // last byte of ten is 9, and the twenty-digit number because it does not fit into 64 bits.
    for (const auto& [value, expected] : values)
    {
        // The same path is scripted anew for each value. The request itself asks for no range, so
        // what is reported comes from the reply alone.
        ASSERT_TRUE(Peer().Script(Path("range"), PeerReply{.status = 206, .headers = {{"Content-Range", value}}, .body = "x"}));
        RecordingDownloadCallback callback;
        EXPECT_TRUE(Download(Url("range"), callback));
        EXPECT_TRUE(Contains(callback.Events(), std::string("content-range:") + expected)) << value;
    }
}

TEST_F(UrlDownloadTest, PostBodiesGoOutWithCrLfAndAContentType)
{
    // The first fields are what the callback offers, the last three what the peer must see. An
    // unquoted {} is an absent optional, whereas "{}" in the "typed-post" row is a two-character
    // JSON body.
    struct Case
    {
        const char* name;
        std::optional<std::string> method;
        std::optional<std::string> postData;
        std::optional<std::string> contentType;
        bool wantsContent;
        const char* wireMethod;
        // Includes the line end added to a posted body: "abc" goes out as five bytes.
        const char* wireBody;
        const char* wireType; // "" = no Content-Type header
    } cases[] = {
        {"default-post", {}, "abc", {}, true, "POST", "abc\r\n", "text/html"},
        {"typed-post", {}, "{}", "application/json", true, "POST", "{}\r\n", "application/json"},
        {"put", "PUT", "abc", {}, true, "PUT", "abc\r\n", "text/html"},
        {"get-ignores-body", "GET", "abc", {}, true, "GET", "", ""},
        {"post-without-body", "POST", {}, {}, true, "POST", "", ""},
        {"plain-get", {}, {}, {}, true, "GET", "", ""},
        {"head", {}, {}, {}, false, "HEAD", "", ""},
        {"delete", "DELETE", "abc", {}, true, "DELETE", "", ""},
    };
    // Without a method, post data makes it a POST, no data makes it a GET, and wanting no content
    // makes it a HEAD. GET and DELETE drop the data together with its type, even though the
    // callback offers it.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Peer().Script(Path(c.name), PeerReply{.body = "ok"}));
        RecordingDownloadCallback callback;
        callback.method = c.method;
        callback.postData = c.postData;
        callback.contentType = c.contentType;
        callback.wantsContent = c.wantsContent;
        EXPECT_TRUE(Download(Url(c.name), callback));
        EXPECT_EQ(callback.Status(), 0);
        const PeerRequest request = OnlyRequest(Path(c.name));
        EXPECT_EQ(request.method, c.wireMethod);
        EXPECT_EQ(request.body, c.wireBody);
        // Checked apart from the value, since an absent header and one with an empty value would
        // both compare equal to "".
        EXPECT_EQ(request.HasHeader("Content-Type"), *c.wireType != '\0');
        EXPECT_EQ(request.Header("Content-Type"), c.wireType);
        EXPECT_FALSE(request.HasHeader("Expect"));
        if (std::string(c.wireMethod) == "POST" || std::string(c.wireMethod) == "PUT")
        {
            // The length counts the added line end, so "abc" gives 5. A POST without a body must
            // still state 0.
            EXPECT_EQ(request.Header("Content-Length"), std::to_string(std::string(c.wireBody).size()));
        }
    }

    // A large body goes out whole, without waiting for "100 Continue".
    const std::string large(3 * 1024 * 1024 + 7, 'x');
    // With 3,145,735 bytes the body is large enough for libcurl to ask for "100 Continue" by
    // itself unless it is told not to, which the small bodies above would not reveal.
    RecordingDownloadCallback callback;
    callback.postData = large;
    EXPECT_TRUE(Download(Url("large"), callback));
    // Nothing is scripted for this path, so the reply does not matter here; the recorded request
    // is what is checked.
    const PeerRequest request = OnlyRequest(Path("large"));
    EXPECT_EQ(request.body, large + "\r\n");
    EXPECT_FALSE(request.HasHeader("Expect"));
}

TEST_F(UrlDownloadTest, RequestHeadersCarryTheCallbacksTexts)
{
    ASSERT_TRUE(Peer().Script(Path("h"), PeerReply{.body = "ok"}));
    {
        RecordingDownloadCallback callback; // the defaults
        EXPECT_TRUE(Download(Url("h"), callback));
        const PeerRequest request = OnlyRequest(Path("h"));
        EXPECT_EQ(request.Header("User-Agent"), "Halvorne Web Client");
        EXPECT_FALSE(request.HasHeader("Cookie"));
        EXPECT_FALSE(request.HasHeader("Authorization"));
        EXPECT_FALSE(request.HasHeader("Range"));
        EXPECT_FALSE(request.HasHeader("If-Modified-Since"));
        EXPECT_FALSE(request.HasHeader("Accept-Encoding")) << "bodies come as stored";
        // Drops the recorded request so that OnlyRequest finds a single one in the next block. The
        // path is scripted again after each reset.
        ASSERT_TRUE(Peer().Reset(m_prefix));
    }
    ASSERT_TRUE(Peer().Script(Path("h"), PeerReply{.body = "ok"}));
    {
        RecordingDownloadCallback callback;
        callback.userAgent = "Custom Agent/2";
        callback.cookie = std::make_pair("name", "value");
        // Set together with a cookie of the callback's own, to show that the two are independent:
        // the stored cookies are left out, the given one is still sent.
        callback.disableCookies = true;
        callback.authorization = "Bearer token";
        callback.ifModifiedSince = "Sun, 06 Nov 1994 08:49:37 GMT";
        callback.useHeaders = true;
        // The lower-case name collides with the authorization text set above. It must take that
        // header's place and not be added beside it.
        callback.headers = {{"X-Test", "1 2 3"}, {"authorization", "Basic replaced"}};
        EXPECT_TRUE(Download(Url("h"), callback));
        const PeerRequest request = OnlyRequest(Path("h"));
        EXPECT_EQ(request.Header("User-Agent"), "Custom Agent/2");
        EXPECT_EQ(request.Header("Cookie"), "name=value");
        EXPECT_EQ(request.Header("If-Modified-Since"), "Sun, 06 Nov 1994 08:49:37 GMT");
        EXPECT_EQ(request.Header("X-Test"), "1 2 3");
        // A later setting replaces an earlier one of the same name, ignoring case.
        EXPECT_EQ(request.Header("Authorization"), "Basic replaced");
        // Counts in the raw list, because a lookup by name gives one value and would hide a
        // duplicate.
        const auto authorizations = std::count_if(request.headers.begin(), request.headers.end(), [](const auto& h) {
            return h.first == "Authorization" || h.first == "authorization";
        });
        EXPECT_EQ(authorizations, 1);
        ASSERT_TRUE(Peer().Reset(m_prefix));
    }
    ASSERT_TRUE(Peer().Script(Path("h"), PeerReply{.body = "ok"}));
    {
        RecordingDownloadCallback callback;
        // Asks for no User-Agent header at all, which differs from leaving the text unset: that
        // sends the default name, as in the first block.
        callback.noUserAgent = true;
        callback.authorization = ""; // empty: none
        EXPECT_TRUE(Download(Url("h"), callback));
        const PeerRequest request = OnlyRequest(Path("h"));
        EXPECT_FALSE(request.HasHeader("User-Agent"));
        EXPECT_FALSE(request.HasHeader("Authorization"));
    }
}

TEST_F(UrlDownloadTest, TextsThatCannotBeSentSafelyFailAsBadRequestsWithoutSending)
{
    struct Case
    {
        const char* name;
        std::string url; // appended to the prefix
        // A plain function pointer is enough because the lambdas capture nothing. Each one spoils
        // a single text and leaves the rest at the defaults.
        void (*configure)(RecordingDownloadCallback&);
    } cases[] = {
        {"crlf-header", "a", [](RecordingDownloadCallback& c) {
             c.useHeaders = true;
             // Written out unchecked, the line break would end X-Injected and make "X-Evil: 2" a
             // header of its own.
             c.headers = {{"X-Injected", "1\r\nX-Evil: 2"}};
         }},
        {"lf-agent", "b", [](RecordingDownloadCallback& c) { c.userAgent = "agent\nX-Evil: 1"; }},
        {"cr-cookie", "c", [](RecordingDownloadCallback& c) { c.cookie = std::make_pair("n", "v\rX"); }},
        {"header-name", "d", [](RecordingDownloadCallback& c) {
             c.useHeaders = true;
             // A blank is not allowed in a header name.
             c.headers = {{"Bad Name", "1"}};
         }},
        {"method", "e", [](RecordingDownloadCallback& c) { c.method = "GET /x HTTP/1.1\r\n"; }},
    };
    for (const auto& c : cases)
    {
        for (const bool synchronous : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (synchronous ? " sync" : " async"));
            RecordingDownloadCallback callback;
            callback.synchronous = synchronous;
            c.configure(callback);
            // The asynchronous request is still accepted and fails through its completion, unlike
            // an invalid range, which is turned down by the return value.
            EXPECT_EQ(Download(Url(c.url), callback), !synchronous);
            // The same number as for an HTTP 400 reply. The missing status event below tells the
            // two apart: here no server answered.
            EXPECT_EQ(callback.Status(), 10);
            EXPECT_EQ(callback.Completions(), 1);
            EXPECT_EQ(CountPrefix(callback.Events(), "status:"), 0);
        }
    }
    // Covers both modes of all rows at once, since they share the test's prefix and nothing has
    // been reset.
    EXPECT_TRUE(Peer().Requests(m_prefix).empty());
}

// A callback that answers whether each connection may be used, and notes the ports.
class ConnectionCheckingCallback : public RecordingDownloadCallback
{
public:
    explicit ConnectionCheckingCallback(bool accepting) : accept(accepting) {}
    // Stores into plain fields without a lock, so a test may read them only after the download has
    // completed, which Download ensures by waiting.
    bool AcceptsConnection(int server, int local) override
    {
        serverPort = server;
        localPort = local;
        ++asked;
        return accept;
    }
    bool accept;
    int serverPort = 0;
    int localPort = 0;
    int asked = 0;
};

TEST_F(UrlDownloadTest, AConnectionTheCallbackRefusesCarriesNoRequest)
{
    ASSERT_TRUE(Peer().Script(Path("checked"), PeerReply{.body = "ok"}));
    for (const bool synchronous : {false, true})
    {
        for (const bool accept : {true, false})
        {
            SCOPED_TRACE(std::string(synchronous ? "sync" : "async") + (accept ? " accepted" : " refused"));
            ConnectionCheckingCallback callback(accept);
            callback.synchronous = synchronous;
            (void)Download(Url("checked"), callback);
            EXPECT_EQ(callback.asked, 1);
            EXPECT_EQ(callback.serverPort, Peer().Port());
            // A local port above 0 shows that the socket was already connected when the question
            // came; the refusal therefore acts between connecting and sending.
            EXPECT_GT(callback.localPort, 0);
            // A refusal ends like a broken transfer, with 8 in both modes.
            EXPECT_EQ(callback.Status(), accept ? 0 : 8);
            EXPECT_EQ(callback.Completions(), 1);
        }
    }
    // Four runs, two of them refused. Counting at the peer proves that the refused connections
    // were dropped before the request was written.
    EXPECT_EQ(Peer().Requests(Path("checked")).size(), 2u) << "only the accepted connections carried a request";
}

TEST_F(UrlDownloadTest, NonAsciiUrlBytesArePercentEscaped)
{
    // The peer matches the path as it appears on the wire, so the script is stored under the
    // escaped form. The two UTF-8 bytes C3 and A9 are escaped one by one.
    ASSERT_TRUE(Peer().Script(Path("caf%C3%A9"), PeerReply{.body = "ok"}));
    RecordingDownloadCallback callback;
    EXPECT_TRUE(Download(Url("caf\xC3\xA9"), callback));
    EXPECT_EQ(callback.Body(), "ok");
    EXPECT_EQ(OnlyRequest(m_prefix).target, Path("caf%C3%A9"));
}

TEST_F(UrlDownloadTest, BlanksAndControlCharactersInTheUrlArePercentEscaped)
{
    // A file name with a blank is fetched; a line break cannot end the request line.
    const struct
    {
        const char* name;
        const char* wire;
    } cases[] = {
        {"my file.bin", "my%20file.bin"},
        {"tab\tname", "tab%09name"},
        {"a\001b", "a%01b"},
        {"del\x7F", "del%7F"},
    };
    // The control character is written as octal \001 because a hex escape takes in all hex digits
    // that follow: "\x01b" would be the single character 1B.
    for (const auto& c : cases)
    {
        for (const bool synchronous : {false, true})
        {
            SCOPED_TRACE(std::string(c.wire) + (synchronous ? " sync" : " async"));
            ASSERT_TRUE(Peer().Script(Path(c.wire), PeerReply{.body = "ok"}));
            RecordingDownloadCallback callback;
            callback.synchronous = synchronous;
            EXPECT_TRUE(Download(Url(c.name), callback));
            EXPECT_EQ(callback.Status(), 0);
            EXPECT_EQ(callback.Body(), "ok");
            EXPECT_EQ(OnlyRequest(m_prefix).target, Path(c.wire));
            // OnlyRequest above searches the whole prefix, so each round has to start with no
            // recorded request. The reset is also why the script is set inside the loop.
            ASSERT_TRUE(Peer().Reset(m_prefix));
        }
    }

    // The peer answers 404 to a path with an escaped line break; what matters is the wire.
    RecordingDownloadCallback callback;
    EXPECT_TRUE(Download(Url("x\r\nX-Injected: 1"), callback));
    EXPECT_EQ(callback.Completions(), 1);
    const PeerRequest request = OnlyRequest(m_prefix);
    // CR, LF and the blank are escaped while the colon stays, so the text remains part of the path
    // and X-Injected never becomes a header.
    EXPECT_EQ(request.target, Path("x%0D%0AX-Injected:%201"));
    EXPECT_FALSE(request.HasHeader("X-Injected"));
}

TEST_F(UrlDownloadTest, RedirectsAreFollowedAndOnlyTheFinalResponseIsReported)
{
    ASSERT_TRUE(Peer().Script(Path("hop1"), PeerReply{.status = 301,
                                                      .headers = {{"Last-Modified", "Sat, 01 Jan 2000 00:00:00 GMT"}},
                                                      .body = "FIRST-REDIRECT-BODY",
                                                      .redirect = Path("hop2")}));
    ASSERT_TRUE(Peer().Script(Path("hop2"), PeerReply{.status = 302,
                                                      .body = "SECOND-REDIRECT-BODY",
                                                      .redirect = Url("final")}));
    // The body has 10 bytes; the redirect bodies have 19 and 20. The content-length check below
    // can therefore tell which response was reported.
    ASSERT_TRUE(Peer().Script(Path("final"), PeerReply{.body = "final body"}));
    for (const bool synchronous : {false, true})
    {
        SCOPED_TRACE(synchronous ? "sync" : "async");
        RecordingDownloadCallback callback;
        callback.synchronous = synchronous;
        // Covers both forms of target: hop1 points to a bare path, hop2 to a full URL.
        EXPECT_TRUE(Download(Url("hop1"), callback));
        EXPECT_EQ(callback.Status(), 0);
        EXPECT_EQ(callback.Body(), "final body");
        const std::vector<std::string> events = callback.Events();
        // Each hop has a status of its own, so a count of 1 together with 200 shows that the 301
        // and 302 were kept from the callback.
        EXPECT_EQ(CountPrefix(events, "status:"), 1);
        EXPECT_EQ(callback.StatusCode(), 200);
        EXPECT_EQ(CountPrefix(events, "started"), 1);
        EXPECT_EQ(CountPrefix(events, "last-modified:"), 0) << "a header of a redirect response";
        EXPECT_EQ(CountPrefix(events, "content-length:"), 1);
        EXPECT_TRUE(Contains(events, "content-length:10"));
    }
    // One arrival for each mode.
    EXPECT_EQ(Peer().Requests(Path("final")).size(), 2u);

    // A redirect to an error reports the error; a loop and a foreign scheme fail.
    ASSERT_TRUE(Peer().Script(Path("to-missing"), PeerReply{.status = 302, .redirect = Path("missing")}));
    // Points back to itself, so only a limit on the number of redirects can end it.
    ASSERT_TRUE(Peer().Script(Path("loop"), PeerReply{.status = 302, .redirect = Path("loop")}));
    ASSERT_TRUE(Peer().Script(Path("to-file"), PeerReply{.status = 302, .redirect = "file:///etc/hostname"}));
    // "missing" is not scripted and gives a 404, which is a final response and is reported. The
    // other two never reach a final response, so no status is reported and the failure is the
    // general 1.
    const struct
    {
        const char* name;
        int status;
        int statusCalls;
    } failures[] = {{"to-missing", 3, 1}, {"loop", 1, 0}, {"to-file", 1, 0}};
    for (const auto& f : failures)
    {
        SCOPED_TRACE(f.name);
        RecordingDownloadCallback callback;
        EXPECT_TRUE(Download(Url(f.name), callback));
        EXPECT_EQ(callback.Status(), f.status);
        EXPECT_EQ(callback.Chunks(), 0);
        EXPECT_EQ(CountPrefix(callback.Events(), "status:"), f.statusCalls);
    }
    // The first request plus at most ten followed redirects.
    EXPECT_LE(Peer().Requests(Path("loop")).size(), 11u) << "redirects are bounded";
}

TEST_F(UrlDownloadTest, ARequestThatFollowsNoRedirectReportsTheRedirectItself)
{
    ASSERT_TRUE(Peer().Script(Path("away"), PeerReply{.status = 302, .body = "moved", .redirect = Path("target")}));
    // Scripted so that following the redirect would succeed: the client would then show "target
    // body" instead of a 404 that might pass unnoticed.
    ASSERT_TRUE(Peer().Script(Path("target"), PeerReply{.body = "target body"}));
    for (const bool synchronous : {false, true})
    {
        SCOPED_TRACE(synchronous ? "sync" : "async");
        RecordingDownloadCallback callback;
        callback.synchronous = synchronous;
        callback.followRedirects = false;
        // A synchronous request answers true only for a delivered 2xx body.
        EXPECT_EQ(Download(Url("away"), callback), !synchronous);
        EXPECT_EQ(callback.StatusCode(), 302);
        EXPECT_EQ(callback.Completions(), 1);
        // Leaves open whether the redirect's own "moved" is delivered; only the target's body is
        // ruled out.
        EXPECT_NE(callback.Body(), "target body");
    }
    EXPECT_TRUE(Peer().Requests(Path("target")).empty()) << "the redirect was followed";
}

TEST_F(UrlDownloadTest, CancelingOrRefusingDataEndsTheDownloadAtThatChunk)
{
    // Large enough that the cancellations and refusals below take effect while most of the body is
    // still to come.
    ASSERT_TRUE(Peer().Script(Path("big"), PeerReply{.generate = 50'000'000}));
    {
        RecordingDownloadCallback callback;
        // A data chunk holds at least one byte, so this cancels at the first one.
        callback.cancelAfterBytes = 1;
        EXPECT_TRUE(Download(Url("big"), callback));
        EXPECT_EQ(callback.Status(), 9);
        EXPECT_EQ(callback.Chunks(), 1);
        EXPECT_EQ(callback.Events().back(), "complete:9");
    }
    {
        RecordingDownloadCallback callback;
        // Chunks count from 0. The refused chunk is counted, but its bytes do not enter Body().
        callback.refuseChunk = 0;
        EXPECT_TRUE(Download(Url("big"), callback));
        EXPECT_EQ(callback.Status(), 5);
        EXPECT_EQ(callback.Chunks(), 1);
        EXPECT_EQ(callback.Body(), "");
    }
    {
        // Canceled from another thread in the middle of the body.
        RecordingDownloadCallback callback;
        // Download would wait for the end, so the request is started directly to leave this thread
        // free to cancel it.
        ASSERT_TRUE(DownloadURL(Url("big").c_str(), &callback));
        // The completion count ends the loop when the download fails early; without it the loop
        // would wait for bytes that no longer come.
        while (callback.Body().size() < 1'000'000 && callback.Completions() == 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        callback.CancelNow();
        // The download may still be using the callback just after the cancel, so the scope must
        // not be left before the completion.
        ASSERT_TRUE(callback.WaitDone());
        EXPECT_EQ(callback.Status(), 9);
        const std::string body = callback.Body();
        EXPECT_LT(body.size(), 50'000'000u);
        // More chunks may arrive between the loop's end and the cancel, so the size is not fixed.
        // Whatever was delivered must be an unbroken beginning of the body.
        EXPECT_EQ(body, HttpPeer::GeneratedBytes(0, body.size()));
    }
    {
        // Synchronous: the body is refused as a whole.
        RecordingDownloadCallback callback;
        callback.synchronous = true;
        callback.refuseChunk = 0;
        EXPECT_FALSE(Download(Url("_gen/1000"), callback));
        EXPECT_EQ(callback.Status(), 5);
    }
}

// A body past the callback's limit ends the download as it arrives: a synchronous one is
// never held whole (nothing is delivered), an asynchronous one gets only what fits.
TEST_F(UrlDownloadTest, ABodyPastTheCallbacksLimitIsRefusedAsItArrives)
{
    // 1,048,576 bytes. "fits" has exactly this size, which makes the limit inclusive: the last
    // allowed byte must not count as too many.
    constexpr Halvorne::u64 kLimit = 1u << 20;
    ASSERT_TRUE(Peer().Script(Path("big"), PeerReply{.generate = 200'000'000}));
    ASSERT_TRUE(Peer().Script(Path("fits"), PeerReply{.generate = kLimit}));
    for (const bool synchronous : {false, true})
    {
        SCOPED_TRACE(synchronous ? "sync" : "async");
        RecordingDownloadCallback big;
        big.synchronous = synchronous;
        big.maxBodyBytes = kLimit;
        // The elapsed time is a second sign besides the status that the download stopped early and
        // did not read all 200 million bytes.
        const auto start = Clock::now();
        (void)Download(Url("big"), big);
        EXPECT_EQ(big.Status(), 5);
        EXPECT_LE(big.Body().size(), kLimit);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << "the body was read whole";
        if (synchronous)
        {
            EXPECT_EQ(big.Chunks(), 0);
        }

        RecordingDownloadCallback fits;
        fits.synchronous = synchronous;
        fits.maxBodyBytes = kLimit;
        EXPECT_TRUE(Download(Url("fits"), fits));
        EXPECT_EQ(fits.Status(), 0);
        EXPECT_EQ(fits.Body().size(), kLimit);
    }
}

TEST_F(UrlDownloadTest, TheTimeOutIsANoProgressLimitNotATotalOne)
{
    for (const bool synchronous : {false, true})
    {
        SCOPED_TRACE(synchronous ? "sync" : "async");
        const std::string stalled = synchronous ? "stalled-sync" : "stalled";
        const std::string steady = synchronous ? "steady-sync" : "steady";
        // The pause of 10 seconds after 1000 bytes is far longer than the 800 ms limit used for
        // it.
        ASSERT_TRUE(Peer().Script(Path(stalled), PeerReply{.generate = 100'000, .stallAfter = 1000, .stallMs = 10000}));
        // Two pauses shorter than the limit, longer than it together.
        ASSERT_TRUE(Peer().Script(Path(steady), PeerReply{.generate = 100'000, .delayMs = 500, .stallAfter = 1000,
                                                          .stallMs = 500}));
        RecordingDownloadCallback stalledCallback;
        stalledCallback.synchronous = synchronous;
        stalledCallback.timeoutMs = 800;
        const Clock::time_point stalledStart = Clock::now();
        EXPECT_EQ(Download(Url(stalled), stalledCallback), !synchronous);
        const auto stalledMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stalledStart).count();
        EXPECT_EQ(stalledCallback.Status(), 2);
        // The lower bound leaves 100 ms of slack below the 800 ms limit. The upper one lies well
        // under the 10-second pause, so passing it shows that the limit ended the wait and not the
        // peer.
        EXPECT_GE(stalledMs, 700);
        EXPECT_LT(stalledMs, 5000);
        if (!synchronous)
        {
            // Bytes received before the stall have already been handed out and stay valid. A
            // synchronous request is not checked here because it delivers a body only on success.
            EXPECT_EQ(stalledCallback.Body(), HttpPeer::GeneratedBytes(0, 1000));
        }

        RecordingDownloadCallback steadyCallback;
        steadyCallback.synchronous = synchronous;
        // The pauses take 500 ms each: together 1000 ms, more than the limit, but progress in
        // between starts the count again.
        steadyCallback.timeoutMs = 800;
        const Clock::time_point steadyStart = Clock::now();
        EXPECT_TRUE(Download(Url(steady), steadyCallback));
        const auto steadyMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - steadyStart).count();
        EXPECT_EQ(steadyCallback.Status(), 0);
        EXPECT_EQ(steadyCallback.Body(), HttpPeer::GeneratedBytes(0, 100'000));
        // Proves that both pauses really took place; otherwise the success would say nothing about
        // the limit.
        EXPECT_GE(steadyMs, 900);
    }

    // A short status query gives up quickly on a server that does not answer.
    ASSERT_TRUE(Peer().Script(Path("silent"), PeerReply{.body = "late", .delayMs = 10000}));
    RecordingDownloadCallback query;
    query.synchronous = true;
    query.timeoutMs = 100;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(Download(Url("silent"), query));
    EXPECT_EQ(query.Status(), 2);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 3000);
}

TEST_F(UrlDownloadTest, ALowSpeedLimitEndsATrickleThatNeverStallsAndSparesASlowSteadyOne)
{
    for (const bool synchronous : {false, true})
    {
        SCOPED_TRACE(synchronous ? "sync" : "async");
        const std::string trickle = synchronous ? "trickle-sync" : "trickle";
        const std::string steady = synchronous ? "slow-steady-sync" : "slow-steady";
        // A byte a second: always some progress, never enough.
        ASSERT_TRUE(Peer().Script(Path(trickle), PeerReply{.generate = 100'000, .rate = 1}));
        // 40,000 bytes at 20,000 a second last about two seconds.
        ASSERT_TRUE(Peer().Script(Path(steady), PeerReply{.generate = 40'000, .rate = 20'000}));
        RecordingDownloadCallback trickling;
        trickling.synchronous = synchronous;
        // The gaps of about a second between bytes stay under this limit, so it cannot be what
        // ends the trickle; that leaves the low-speed limit.
        trickling.timeoutMs = 5000;
        // A threshold of 1024 with a window of 1500 ms. At one byte a second a window brings one
        // or two bytes.
        trickling.lowSpeed = {1024, 1500};
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(Download(Url(trickle), trickling), !synchronous);
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ(trickling.Status(), 2) << "reported as timed out";
        // Allows 100 ms of slack below the 1500 ms window; ending sooner would mean judging the
        // speed on part of a window.
        EXPECT_GE(tookMs, 1400) << "a whole window first";
        EXPECT_LT(tookMs, 10000);
        const std::vector<std::string> events = trickling.Events();
        const auto told = std::find(events.begin(), events.end(), "too-slow");
        ASSERT_NE(told, events.end());
        // "too-slow" could be the last event, and the next line reads the one after it.
        ASSERT_NE(told + 1, events.end());
        EXPECT_EQ(*(told + 1), "complete:2") << "told just before the completion";

        // Two seconds of a slow link well above the limit: every window passes.
        RecordingDownloadCallback slow;
        slow.synchronous = synchronous;
        slow.timeoutMs = 5000;
        // A shorter window than above, so the two-second transfer passes through several of them
        // and is measured more than once.
        slow.lowSpeed = {1024, 500};
        EXPECT_TRUE(Download(Url(steady), slow));
        EXPECT_EQ(slow.Status(), 0);
        EXPECT_EQ(slow.Body(), HttpPeer::GeneratedBytes(0, 40'000));
        for (const std::string& event : slow.Events())
        {
            EXPECT_NE(event, "too-slow");
        }
    }
}

TEST_F(UrlDownloadTest, CookiesAreStoredAndSentUnlessTheRequestDisablesThem)
{
    // The cookie store outlasts a single request, so the Path attribute ties the cookie to this
    // test's prefix. Without it, other tests that expect no Cookie header could receive it.
    const std::string setCookie = "visit=42; Path=" + m_prefix;
    ASSERT_TRUE(Peer().Script(Path("set"), PeerReply{.headers = {{"Set-Cookie", setCookie}}, .body = "ok"}));
    ASSERT_TRUE(Peer().Script(Path("use"), PeerReply{.body = "ok"}));
    {
        RecordingDownloadCallback callback;
        EXPECT_TRUE(Download(Url("set"), callback));
    }
    {
        RecordingDownloadCallback callback;
        callback.cookie = std::make_pair("name", "value");
        EXPECT_TRUE(Download(Url("use"), callback));
        // The stored cookie and the callback's own travel in one header. Searching for each leaves
        // their order open.
        const std::string cookie = OnlyRequest(Path("use")).Header("Cookie");
        EXPECT_NE(cookie.find("visit=42"), std::string::npos) << cookie;
        EXPECT_NE(cookie.find("name=value"), std::string::npos) << cookie;
    }
    // Clears only the requests for "use". The client still holds the cookie, so its absence in the
    // next block comes from the setting and not from an empty store.
    ASSERT_TRUE(Peer().Reset(Path("use")));
    ASSERT_TRUE(Peer().Script(Path("use"), PeerReply{.body = "ok"}));
    {
        RecordingDownloadCallback callback;
        callback.disableCookies = true;
        EXPECT_TRUE(Download(Url("use"), callback));
        EXPECT_FALSE(OnlyRequest(Path("use")).HasHeader("Cookie"));
    }
}

TEST_F(UrlDownloadTest, ThisMachineIsReachedDirectlyWhateverTheProxyVariablesSay)
{
    // libcurl takes proxies from such variables, in lower and upper case. A request that followed
    // one would go to port 9 instead of the peer, and the checks below would fail.
    const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names)
    {
        setenv(name, "http://127.0.0.1:9", 1);
    }
    RecordingDownloadCallback async;
    RecordingDownloadCallback sync;
    sync.synchronous = true;
    const bool asyncResult = Download(Url("_gen/10"), async);
    const bool syncResult = Download(Url("_gen/10"), sync);
    for (const char* name : names)
    {
        // Cleared as soon as both downloads have ended and before the results are judged, so later
        // tests in this process do not inherit the proxies.
        unsetenv(name);
    }
    EXPECT_TRUE(asyncResult);
    EXPECT_EQ(async.Status(), 0);
    EXPECT_TRUE(syncResult);
    EXPECT_EQ(sync.Body(), HttpPeer::GeneratedBytes(0, 10));
}

// A browser is a user's, never root's: where the tests run as root, what is to open a
// page runs as a user of its own (a child that gives root up first, tests/support/
// OtherUser.h), its checks reported back through its exit status.
constexpr uid_t kBrowserUser = 4343;

// Puts a private folder in front of PATH, so a launcher looked up by name is the fake placed
// there. Root must hand the work to another user, which AsUser does, because the browser launch is
// refused for root.
class OpenInBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        // getenv gives null when PATH is unset, which a std::string cannot be built from. The text
        // is copied because the pointer may no longer be valid after setenv.
        m_oldPath = path != nullptr ? path : "";
        setenv("PATH", (m_bin.Path() + ":" + m_oldPath).c_str(), 1);
        if (TestSupport::IsRoot())
        {
            // The child without root rights has to write into this folder, at least the fake's
            // argument file and in some tests the fake itself.
            ASSERT_EQ(chown(m_bin.Path().c_str(), kBrowserUser, kBrowserUser), 0);
        }
    }
    void TearDown() override { setenv("PATH", m_oldPath.c_str(), 1); }

    // A fake xdg-open that writes its arguments, one per line, and exits with status
    // (after a pause of its own, when given).
    void InstallFake(int status, int sleepSeconds = 0)
    {
        // Writing one argument per line makes a split URL visible as extra lines. The ">" empties
        // the file first, so it describes the latest run only and must be read before the next
        // launch.
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + ArgsFile() +
                                   "'\nsleep " + std::to_string(sleepSeconds) + "\nexit " + std::to_string(status) +
                                   "\n";
        TestSupport::WriteFile(m_bin / "xdg-open", script);
        // The file needs the execute right to be started, and a shell script must also be readable
        // for the user who runs it.
        ASSERT_EQ(chmod((m_bin / "xdg-open").c_str(), 0755), 0);
    }
    std::string ArgsFile() const { return m_bin / "args"; }

    // The checks, made by a user other than root; true when they all held.
    static bool AsUser(const std::function<void()>& checks)
    {
        // Failures recorded in a child process stay in that child's memory, so the parent learns
        // of them only through this result. HasFailure covers the whole test so far, including
        // checks made before AsUser.
        const auto run = [&checks] {
            checks();
            return !::testing::Test::HasFailure();
        };
        // RunAsUser gives 0 when the checks held; without root the checks run in this process and
        // their result is used directly.
        return TestSupport::IsRoot() ? TestSupport::RunAsUser(kBrowserUser, run) == 0 : run();
    }

    TestSupport::TempDir m_bin;
    std::string m_oldPath;
};

TEST_F(OpenInBrowserTest, RunsXdgOpenWithTheUrlAsOneArgumentAndNoShell)
{
    InstallFake(0);
    const auto checks = [this] {
        // Holds an ampersand, a command substitution, a semicolon and backquotes. A shell would
        // split or replace them, so an exact copy in the argument file shows that none was
        // involved.
        const std::string url = "https://example.test/page?a=1&b=$(touch%20x);`id`";
        EXPECT_TRUE(Halvorne::URL::OpenInBrowser(url.c_str()));
        EXPECT_EQ(TestSupport::ReadFile(ArgsFile()), url + "\n");
        // The scheme is compared without regard to case. This launch overwrites the argument file,
        // so it comes after the check above.
        EXPECT_TRUE(Halvorne::URL::OpenInBrowser("HTTP://example.test/"));
    };
    EXPECT_TRUE(AsUser(checks));
}

TEST_F(OpenInBrowserTest, RootNeverStartsTheBrowser)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "the refusal is root's: run as root";
    }
    InstallFake(0);
    // Called directly and not through AsUser, because this time root itself has to be the caller.
    EXPECT_FALSE(Halvorne::URL::OpenInBrowser("https://example.test/"));
    EXPECT_FALSE(std::filesystem::exists(ArgsFile())) << "the launcher ran as root";
}

// After an elevated run's drop of rights the browser gets the user's home and names,
// not root's.
TEST_F(OpenInBrowserTest, AfterTheDropOfRightsTheBrowserGetsTheUsersHomeAndNames)
{
    std::string why;
    const std::string expected = TestSupport::ExpectedAfterDrop(&why);
    if (expected.empty())
    {
        GTEST_SKIP() << why;
    }
    TestSupport::TempDir out;
    // The script writes its result after the rights are dropped, so the folder must be open to
    // another user. chmod is used because the modes it sets are not cut by the umask.
    ASSERT_EQ(chmod(out.Path().c_str(), 0777), 0);
    // Readable and searchable for others, but not writable, which is why the output goes to a
    // folder of its own.
    ASSERT_EQ(chmod(m_bin.Path().c_str(), 0755), 0);
    const std::string file = out / "variables";
    TestSupport::WriteFile(m_bin / "xdg-open",
                           "#!/bin/sh\n" + TestSupport::UserVariablesCommand(file) + "\n");
    ASSERT_EQ(chmod((m_bin / "xdg-open").c_str(), 0755), 0);
    EXPECT_EQ(TestSupport::RunAfterDrop(TestSupport::kDatabaseUser,
                                        [] { return Halvorne::URL::OpenInBrowser("https://example.test/"); }),
              0);
    EXPECT_EQ(TestSupport::ReadFile(file), expected);
}

TEST_F(OpenInBrowserTest, ReportsAFailingLauncherAndRefusesOtherSchemes)
{
    const auto checks = [this] {
        // Installed inside the checks because the fake changes halfway through. This works for the
        // child because SetUp gave it the folder.
        InstallFake(3);
        EXPECT_FALSE(Halvorne::URL::OpenInBrowser("http://example.test/"));
        // The launcher did run and received the URL; the false result comes from its exit status
        // 3.
        EXPECT_EQ(TestSupport::ReadFile(ArgsFile()), "http://example.test/\n");

        InstallFake(0);
        // Removes the trace of the first run, which would otherwise look like a launch of one of
        // the refused URLs.
        unlink(ArgsFile().c_str());
        // Besides foreign schemes the list has an empty text, a URL with a blank, and one with a
        // leading dash that a launcher could take for an option.
        for (const char* url :
             {"file:///etc/passwd", "javascript:alert(1)", "-http://x", "http://a b", "", "ftp://x/"})
        {
            EXPECT_FALSE(Halvorne::URL::OpenInBrowser(url)) << url;
        }
        EXPECT_FALSE(Halvorne::URL::OpenInBrowser(nullptr));
        EXPECT_EQ(TestSupport::ReadFile(ArgsFile()), "") << "the launcher never ran";
    };
    EXPECT_TRUE(AsUser(checks));
}

// The launcher stays busy until the test lets it end (or a minute has passed), however
// slow the machine is: the call must come back while it still runs, and once it ends the
// background reaper collects it (then no process has its id any more).
TEST_F(OpenInBrowserTest, ALauncherThatStaysBusyCountsAsLaunchedAndIsReapedLater)
{
    // Writes its own process id first, then looks for the "release" file every 0.05 seconds, at
    // most 1200 times, which makes the minute.
    const std::string script = "#!/bin/sh\necho $$ > '" + (m_bin / "pid") + "'\ni=0\n" + "while [ ! -e '" +
                               (m_bin / "release") + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n" +
                               "exit 0\n";
    TestSupport::WriteFile(m_bin / "xdg-open", script);
    ASSERT_EQ(chmod((m_bin / "xdg-open").c_str(), 0755), 0);

    // Launch and checks must run in the same process, since waitid and waitpid see only the
    // caller's own children.
    const auto checks = [this] {
        EXPECT_TRUE(Halvorne::URL::OpenInBrowser("https://example.test/"));
        pid_t launcher = 0;
        ASSERT_TRUE(TestSupport::WaitFor([&] {
            // The file may be missing or still empty at first; atoi then gives 0 and the wait goes
            // on.
            launcher = static_cast<pid_t>(std::atoi(TestSupport::ReadFile(m_bin / "pid").c_str()));
            return launcher > 0;
        })) << "the launcher ran";
        siginfo_t info{};
        // WNOHANG returns 0 and leaves si_pid at 0 while the child is still running. WNOWAIT
        // leaves an exit status in place, so this look cannot take it away from the background
        // reaper.
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(launcher), &info, WEXITED | WNOHANG | WNOWAIT), 0);
        EXPECT_EQ(info.si_pid, 0) << "the call came back while the launcher still ran";

        TestSupport::WriteFile(m_bin / "release", "");
        // Signal 0 only probes. An ended but uncollected child still owns its id, so ESRCH appears
        // only once it has been reaped.
        EXPECT_TRUE(TestSupport::WaitFor([launcher] { return kill(launcher, 0) != 0 && errno == ESRCH; }))
            << "the ended launcher was reaped in the background";
        int status = 0;
        // 0 means children are left but none has ended, -1 that there are none; a positive value
        // would be an exited child nobody collected.
        EXPECT_LE(waitpid(-1, &status, WNOHANG), 0) << "no exited child is left unreaped";
    };
    EXPECT_TRUE(AsUser(checks));
}

TEST_F(OpenInBrowserTest, WaitsForASlowLauncherAsleep)
{
    // Exits with 3 after one second. A false result therefore requires that the call waited for
    // the end, as a launcher left running counts as launched.
    InstallFake(3, 1);
    const auto checks = [] {
        const Clock::time_point start = Clock::now();
        // Counts how often the caller gave up the processor by itself: a blocking wait does so a
        // few times, a polling one at every step.
        const long before = TestSupport::VoluntarySwitches();
        EXPECT_FALSE(Halvorne::URL::OpenInBrowser("https://example.test/")) << "its status is seen";
        const long switches = TestSupport::VoluntarySwitches() - before;
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
        // Spawning and the wait itself; a wait in 10 ms steps would wake about a hundred times.
        EXPECT_LT(switches, 20) << "the caller woke " << switches << " times";
        std::printf("OpenInBrowser: %ld wake-ups while a launcher ran for a second\n", switches);
        // The checks may run in a child process, and buffered output would be lost if it ended
        // without flushing.
        std::fflush(stdout);
    };
    EXPECT_TRUE(AsUser(checks));
}

TEST_F(OpenInBrowserTest, FailsWhenNoLauncherIsFound)
{
    // The old PATH is left out on purpose, so an xdg-open installed on the machine is not found.
    // TearDown restores it.
    setenv("PATH", m_bin.Path().c_str(), 1); // an empty folder only
    const auto checks = [] { EXPECT_FALSE(Halvorne::URL::OpenInBrowser("https://example.test/")); };
    EXPECT_TRUE(AsUser(checks));
}
} // namespace

// Stands outside the fixtures because it needs neither the peer nor a launcher. The second call
// must succeed like the first, so code with libcurl handles of its own can ask each time without
// keeping track.
TEST(UrlCurlSetup, EnsureCurlReadiesLibcurlForHandlesOfOurOwn)
{
    EXPECT_TRUE(Halvorne::URL::EnsureCurl());
    EXPECT_TRUE(Halvorne::URL::EnsureCurl()) << "a second call finds it ready";
}
