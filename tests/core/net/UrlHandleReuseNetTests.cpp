// Kept easy handles: a request made on the handle an earlier one gave back sends only what
// it asks for itself, never a cookie, header, range, method, body, redirect rule or time-out
// of the request before it.

#include "core/net/UrlCurl.h"
#include "core/net/UrlDownload.h"

#include "tests/support/HttpPeerClient.h"
#include "tests/support/RecordingDownloadCallback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using TestSupport::PeerReply;
using TestSupport::PeerRequest;
using TestSupport::RecordingDownloadCallback;
using Clock = std::chrono::steady_clock;

namespace
{
// The peer is shared between tests, so each test that scripts replies works under a prefix of its
// own and resets just that prefix at its end.
const TestSupport::HttpPeerClient& Peer()
{
    return TestSupport::SharedHttpPeer();
}

// The order of takes and returns carries the proof: a handle is given back before the next take
// that might get it, and the identity of the pointer then shows whether it was reused. Nothing is
// transferred here.
TEST(UrlHandleReuse, AHandleGivenBackIsTheNextOneTakenOfItsKind)
{
    // The premise of the table below: synchronous requests made one after another on
    // one thread run on the same handle.
    ASSERT_TRUE(Halvorne::URL::EnsureCurl());
    // Handles given back with cookies on by earlier tests are cleaned up first, so the
    // one given back below is still allocated (its address cannot come back as a new
    // handle's) until the end.
    Halvorne::URL::Detail::DoHousekeeping(false);
    CURL* plain = Halvorne::URL::Detail::TakeEasyHandle(false, 64 * 1024);
    ASSERT_NE(plain, nullptr);
    Halvorne::URL::Detail::ReturnEasyHandle(plain, false);
    CURL* cookies = Halvorne::URL::Detail::TakeEasyHandle(true, 64 * 1024);
    ASSERT_NE(cookies, nullptr);
    EXPECT_NE(cookies, plain) << "a plain handle never goes to a request with cookies on";
    Halvorne::URL::Detail::ReturnEasyHandle(cookies, true);
    // The handle with cookies on was the last one given back, so a pool that ignored the kind and
    // handed out the newest would return it here instead of the plain one.
    CURL* again = Halvorne::URL::Detail::TakeEasyHandle(false, 64 * 1024);
    EXPECT_EQ(again, plain);
    EXPECT_NE(again, cookies) << "a handle that had the cookie engine on never goes to one without";
    // The plain handle is still out as "again" at this point, and no housekeeping has run since
    // the cookie handle came back, so a different address here means a different handle.
    CURL* cookiesAgain = Halvorne::URL::Detail::TakeEasyHandle(true, 64 * 1024);
    ASSERT_NE(cookiesAgain, nullptr);
    EXPECT_NE(cookiesAgain, cookies) << "nor to another one with cookies on: it is only cleaned up";
    // Both handles go back, each with the flag it was taken with, before the closing housekeeping,
    // so the test leaves none taken.
    Halvorne::URL::Detail::ReturnEasyHandle(cookiesAgain, true);
    Halvorne::URL::Detail::ReturnEasyHandle(again, false);
    Halvorne::URL::Detail::DoHousekeeping(true);
}

// Transfers are kept and reused too: a reply reports only what it carries itself, never
// a header, status or body byte of the reply before it.
TEST(UrlHandleReuse, AReplyAfterAnotherReportsOnlyWhatItCarries)
{
    ASSERT_GT(Peer().Port(), 0);
    const std::string prefix = TestSupport::UniquePeerPrefix();
    // Only the first reply varies. The second is the same in each case, so one fixed expectation
    // serves them all.
    struct ReplyCase
    {
        const char* what;
        PeerReply first;
    };
    // Each first reply leaves something else that could leak: a 206 with two extra headers, a 404
    // status with a body, or 300000 body bytes against the 11 of the second reply.
    const std::vector<ReplyCase> cases = {
        {"a partial reply with a date and a range",
         PeerReply{.status = 206,
                   .headers = {{"Last-Modified", "Sat, 01 Jan 2000 00:00:00 GMT"}, {"Content-Range", "bytes 0-9/100"}},
                   .body = "0123456789"}},
        {"a refused reply with a body", PeerReply{.status = 404, .body = "not here"}},
        {"a long body", PeerReply{.generate = 300'000}},
    };
    // Counts on across both passes: the three cases use directories 0 to 2 when synchronous and 3
    // to 5 when asynchronous, so no pass meets scripts or requests of the other.
    int index = 0;
    for (const bool synchronous : {true, false})
    {
        for (const ReplyCase& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (synchronous ? ", sync" : ", async"));
            const std::string dir = prefix + std::to_string(index++) + "/";
            ASSERT_TRUE(Peer().Script(dir + "first", c.first));
            ASSERT_TRUE(Peer().Script(dir + "second", PeerReply{.body = "second body"}));
            {
                RecordingDownloadCallback first;
                first.synchronous = synchronous;
                (void)Halvorne::URL::DownloadURL(Peer().Url(dir + "first").c_str(), &first);
                // An asynchronous download still reports to this callback after DownloadURL has
                // returned, so it must be done before the block ends and destroys the object. It
                // also makes the two transfers run one after the other, without which nothing
                // could be left over from the first.
                ASSERT_TRUE(first.WaitDone());
            }
            RecordingDownloadCallback second;
            second.synchronous = synchronous;
            (void)Halvorne::URL::DownloadURL(Peer().Url(dir + "second").c_str(), &second);
            ASSERT_TRUE(second.WaitDone());
            EXPECT_EQ(second.Status(), Halvorne::URL::DOWNLOAD_SUCCESS);
            EXPECT_EQ(second.Body(), "second body");
            std::vector<std::string> headerEvents;
            for (const std::string& event : second.Events())
            {
                // rfind with position 0 matches only at the start, so this is a prefix test.
                // Events of other kinds are left out, as the exact comparison below is about
                // status and headers alone.
                if (event.rfind("last-modified:", 0) == 0 || event.rfind("content-", 0) == 0 ||
                    event.rfind("status:", 0) == 0)
                {
                    headerEvents.push_back(event);
                }
            }
            // The whole list is compared, order included: "second body" is 11 bytes long, and a
            // leftover status:206 or last-modified event would be an additional entry and fail.
            EXPECT_EQ(headerEvents, (std::vector<std::string>{"status:200", "content-length:11"}));
        }
    }
    EXPECT_TRUE(Peer().Reset(prefix));
}

// One row of the table: a first request that sets something, a second that does not ask for it,
// and the check of the second. Rows are filled by position, so the order of the members matters,
// and a new member with a default belongs at the end.
struct PairCase
{
    const char* what;
    std::function<void(RecordingDownloadCallback&)> first;
    PeerReply firstReply;
    std::function<void(RecordingDownloadCallback&)> second;
    PeerReply secondReply;
    // The second request as the peer received it, and its callback after completion.
    std::function<void(const PeerRequest&, const RecordingDownloadCallback&)> check;
    // The last part of each request's path below the row's directory. Only the range row replaces
    // these, since its resource is named by the path.
    const char* firstName = "first";
    const char* secondName = "second";
};

// For requests that keep the callback's defaults. A row needs a callable here, because calling an
// empty std::function throws.
void Nothing(RecordingDownloadCallback&) {}

TEST(UrlHandleReuse, ARequestOnAKeptHandleCarriesNothingOfTheOneBefore)
{
    ASSERT_GT(Peer().Port(), 0);
    const std::string prefix = TestSupport::UniquePeerPrefix();
    // The two bodies differ so that a second request that reports the first one's body is noticed.
    const PeerReply ok{.body = "second body"};
    const PeerReply plain{.body = "first body"};
    // The checks hold this by reference, which is fine as long as the table is used only inside
    // this test.
    auto succeeded = [](const RecordingDownloadCallback& callback) {
        EXPECT_EQ(callback.Status(), Halvorne::URL::DOWNLOAD_SUCCESS);
        EXPECT_EQ(callback.Body(), "second body");
    };
    const std::vector<PairCase> cases = {
        {"headers of the caller's own",
         [](RecordingDownloadCallback& c) {
             c.useHeaders = true;
             c.headers = {{"X-Extra", "one"}, {"Accept", "text/x-first"}};
         },
         plain, Nothing, ok,
         [&](const PeerRequest& r, const RecordingDownloadCallback& c) {
             EXPECT_FALSE(r.HasHeader("X-Extra"));
             // Curl sends an Accept header by itself, so the header may be present. Only the first
             // caller's value must be gone.
             EXPECT_NE(r.Header("Accept"), "text/x-first");
             succeeded(c);
         }},
        {"authorization, user agent and If-Modified-Since",
         [](RecordingDownloadCallback& c) {
             c.authorization = "Bearer first-token";
             c.userAgent = "First Agent";
             c.ifModifiedSince = "Sat, 01 Jan 2000 00:00:00 GMT";
         },
         plain, [](RecordingDownloadCallback& c) { c.noUserAgent = true; }, ok,
         [&](const PeerRequest& r, const RecordingDownloadCallback& c) {
             EXPECT_FALSE(r.HasHeader("Authorization"));
             // The second request asks for no user agent at all, so the header must be missing,
             // not merely different from "First Agent".
             EXPECT_FALSE(r.HasHeader("User-Agent"));
             EXPECT_FALSE(r.HasHeader("If-Modified-Since"));
             succeeded(c);
         }},
        {"a range",
         [](RecordingDownloadCallback& c) { c.range = {10, 19}; },
         PeerReply{.resource = true}, Nothing, PeerReply{.resource = true},
         [&](const PeerRequest& r, const RecordingDownloadCallback& c) {
             EXPECT_FALSE(r.HasHeader("Range"));
             EXPECT_EQ(c.Status(), Halvorne::URL::DOWNLOAD_SUCCESS);
             // Comparing all 100 bytes catches a body cut down to the first request's range,
             // whatever the headers say.
             EXPECT_EQ(c.Body(), HttpPeer::GeneratedBytes(0, 100)) << "the whole resource";
         },
         "first/_gen/100", "second/_gen/100"},
        {"a POST with a body",
         [](RecordingDownloadCallback& c) {
             c.postData = "a=1&b=2";
             c.contentType = "application/x-www-form-urlencoded";
         },
         plain, Nothing, ok,
         [&](const PeerRequest& r, const RecordingDownloadCallback& c) {
             // Options set on a curl handle stay until they are changed or reset, so method, body
             // and body headers are each looked at: any one could stay behind without the others.
             EXPECT_EQ(r.method, "GET");
             EXPECT_EQ(r.body, "");
             EXPECT_FALSE(r.HasHeader("Content-Type"));
             EXPECT_FALSE(r.HasHeader("Content-Length"));
             succeeded(c);
         }},
        {"a PUT with a body",
         [](RecordingDownloadCallback& c) {
             c.method = "PUT";
             c.postData = "payload";
         },
         plain, Nothing, ok,
         [&](const PeerRequest& r, const RecordingDownloadCallback& c) {
             EXPECT_EQ(r.method, "GET");
             EXPECT_EQ(r.body, "");
             succeeded(c);
         }},
        {"a custom method",
         [](RecordingDownloadCallback& c) { c.method = "DELETE"; },
         plain, Nothing, ok,
         [&](const PeerRequest& r, const RecordingDownloadCallback& c) {
             EXPECT_EQ(r.method, "GET");
             succeeded(c);
         }},
        {"a HEAD request",
         [](RecordingDownloadCallback& c) { c.wantsContent = false; },
         plain, Nothing, ok,
         [&](const PeerRequest& r, const RecordingDownloadCallback& c) {
             EXPECT_EQ(r.method, "GET");
             // The method alone would not do: a transfer still told to skip the body would
             // complete with an empty one.
             succeeded(c) /* the body comes */;
         }},
        {"a request that follows no redirect",
         [](RecordingDownloadCallback& c) { c.followRedirects = false; },
         PeerReply{.redirect = "elsewhere"}, Nothing, PeerReply{.redirect = "target"},
         [&](const PeerRequest& r, const RecordingDownloadCallback& c) {
             // This is the request for the redirecting path itself. That the redirect was followed
             // shows in the body, which only the target gives.
             EXPECT_EQ(r.method, "GET");
             EXPECT_EQ(c.Status(), Halvorne::URL::DOWNLOAD_SUCCESS) << "the redirect is followed";
             EXPECT_EQ(c.Body(), "target body");
         }},
        {"the caller's cookie, then a request with cookies on but none of its own",
         [](RecordingDownloadCallback& c) { c.cookie = std::make_pair("caller", "first"); },
         plain, Nothing, ok,
         [&](const PeerRequest& r, const RecordingDownloadCallback& c) {
             // Cookies are on for this request, so a Cookie header with stored cookies is allowed.
             // Only the caller's own pair is searched for.
             EXPECT_EQ(r.Header("Cookie").find("caller=first"), std::string::npos) << r.Header("Cookie");
             succeeded(c);
         }},
        {"a stored cookie, then a request without cookie handling",
         Nothing, PeerReply{.headers = {{"Set-Cookie", "stored=1; Path=/"}}, .body = "first body"},
         [](RecordingDownloadCallback& c) { c.disableCookies = true; }, ok,
         [&](const PeerRequest& r, const RecordingDownloadCallback& c) {
             // The stored cookie has Path=/, which covers the second path too, so a missing header
             // is not due to a path that does not match.
             EXPECT_FALSE(r.HasHeader("Cookie")) << r.Header("Cookie");
             succeeded(c);
         }},
        {"the caller's cookie without cookie handling, then neither",
         [](RecordingDownloadCallback& c) {
             // Both requests have cookie handling off, the kind whose handle the first test shows
             // coming back, so a cookie set directly on it would be sent again.
             c.disableCookies = true;
             c.cookie = std::make_pair("caller", "plain");
         },
         plain, [](RecordingDownloadCallback& c) { c.disableCookies = true; }, ok,
         [&](const PeerRequest& r, const RecordingDownloadCallback& c) {
             EXPECT_FALSE(r.HasHeader("Cookie")) << r.Header("Cookie");
             succeeded(c);
         }},
        {"a short time-out, then a long one on a slow reply",
         [](RecordingDownloadCallback& c) { c.timeoutMs = 200; },
         plain, [](RecordingDownloadCallback& c) { c.timeoutMs = 10000; },
         PeerReply{.body = "second body", .delayMs = 700},
         [&](const PeerRequest&, const RecordingDownloadCallback& c) { succeeded(c); }},
        {"a long time-out, then a short one on a reply that never comes in time",
         [](RecordingDownloadCallback& c) { c.timeoutMs = 20000; },
         plain, [](RecordingDownloadCallback& c) { c.timeoutMs = 300; },
         PeerReply{.body = "second body", .delayMs = 4000},
         [&](const PeerRequest&, const RecordingDownloadCallback& c) {
             // Had the first request's 20000 ms stayed in force, the reply delayed by 4000 ms
             // would have arrived and the status would be a success.
             EXPECT_EQ(c.Status(), Halvorne::URL::DOWNLOAD_TIMED_OUT);
         }},
    };
    int index = 0;
    for (const PairCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string dir = prefix + std::to_string(index++) + "/";
        ASSERT_TRUE(Peer().Script(dir + c.firstName, c.firstReply));
        ASSERT_TRUE(Peer().Script(dir + c.secondName, c.secondReply));
        // Scripted for every row, so that a redirect followed by mistake gets a recognisable body
        // and is recorded by the peer.
        ASSERT_TRUE(Peer().Script(dir + "elsewhere", PeerReply{.body = "elsewhere body"}));
        ASSERT_TRUE(Peer().Script(dir + "target", PeerReply{.body = "target body"}));
        {
            RecordingDownloadCallback first;
            first.synchronous = true;
            c.first(first);
            (void)Halvorne::URL::DownloadURL(Peer().Url(dir + c.firstName).c_str(), &first);
            // Only completion is checked, not the status, because the first request's outcome is
            // not what the row is about.
            EXPECT_EQ(first.Completions(), 1);
        }
        // If the first request never reached the peer, it left nothing behind and the row would
        // prove nothing, so the test stops here.
        ASSERT_EQ(Peer().Requests(dir + c.firstName).size(), 1u) << "the first request went out";
        RecordingDownloadCallback second;
        second.synchronous = true;
        c.second(second);
        const auto start = Clock::now();
        (void)Halvorne::URL::DownloadURL(Peer().Url(dir + c.secondName).c_str(), &second);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // The bound separates the time-out rows: a reply after 700 ms and a time-out after 300 ms
        // both stay below it, while waiting out the 4000 ms reply does not.
        EXPECT_LT(took, 3000) << "the second request's own time-out bounds it";
        // In the last row the download gives up while the peer is still holding its reply back, so
        // the record is waited for. The size check guards front() and also fails if the request
        // was sent twice.
        const std::vector<PeerRequest> requests = Peer().WaitForRequests(dir + c.secondName, 1);
        ASSERT_EQ(requests.size(), 1u);
        c.check(requests.front(), second);
        EXPECT_TRUE(Peer().Requests(dir + "elsewhere").empty()) << "nothing followed the first one's redirect";
    }
    EXPECT_TRUE(Peer().Reset(prefix));
}
} // namespace
