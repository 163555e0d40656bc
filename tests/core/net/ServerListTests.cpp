// Server lists: moving averages, scores and the weighted sort, the multi-server URL
// split, the multi-server callback's forwarding and statistics, and downloads spread
// over servers of the loopback peer with fail-over.

#include "core/net/MultiServerCallback.h"
#include "core/net/MultiServerURL.h"
#include "core/net/ServerList.h"

#include "tests/support/HttpPeerClient.h"
#include "tests/support/RecordingDownloadCallback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

using Halvorne::Lock::RefPtr;
using Halvorne::URL::DownloadURLFromServers;
using Halvorne::URL::MultiServerCallback;
using Halvorne::URL::MultiServerURL;
using Halvorne::URL::ServerList;
using Halvorne::URL::ServerListLock;
using Halvorne::URL::ServerScore;
using TestSupport::PeerReply;
using TestSupport::RecordingDownloadCallback;
using Clock = std::chrono::steady_clock;

namespace
{
// Copies the strings while the lock is held, so the result can be compared after the guard is
// gone. The order is the list's own, which the sorting tests depend on.
std::vector<std::string> Urls(ServerList* list)
{
    ServerListLock guard(list);
    std::vector<std::string> urls;
    for (const ServerList::Server& server : list->Servers())
    {
        urls.push_back(server.url);
    }
    return urls;
}

// Returns a copy because download threads may still be updating the entry, and the pointer from
// Find must not be used once the guard is released. An unknown url fails the test but still yields
// a default entry, since a function with a return value cannot use ASSERT.
ServerList::Server Snapshot(ServerList* list, const std::string& url)
{
    ServerListLock guard(list);
    const ServerList::Server* server = list->Find(url.c_str());
    EXPECT_NE(server, nullptr) << url;
    return server != nullptr ? *server : ServerList::Server{};
}

int CountOf(const std::vector<std::string>& events, const std::string& prefix)
{
    // rfind with start position 0 can match at the beginning only, so this is a prefix test that
    // does not search the rest of the event.
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

// The returned pointer holds the one reference to the list, so the tests can read a RefCount of 2
// as one attempt still holding it.
RefPtr<ServerList> MakeList(const std::vector<std::string>& urls)
{
    RefPtr<ServerList> list(new ServerList);
    for (const std::string& url : urls)
    {
        list->AddServer(url.c_str());
    }
    return list;
}

TEST(MovingAverage, AveragesTheLastTwentySamples)
{
    Halvorne::URL::MovingAverage average;
    EXPECT_EQ(average.Average(), 0.0);
    average.Add(4.0);
    EXPECT_EQ(average.Average(), 4.0);
    average.Add(6.0);
    EXPECT_EQ(average.Average(), 5.0);
    Halvorne::URL::MovingAverage many;
    for (int i = 1; i <= 25; ++i)
    {
        many.Add(i);
    }
    // Count keeps counting every sample, while the average covers the newest twenty: 1 to 5 have
    // dropped out, and (6 + 25) / 2 is 15.5.
    EXPECT_EQ(many.Count(), 25u);
    EXPECT_DOUBLE_EQ(many.Average(), 15.5); // 6 to 25
}

// Builds an entry with the given statistics. A latency or throughput of 0 means no sample at all
// rather than a sample of zero, which the score treats differently for throughput.
ServerList::Server Tried(double attempts, double failures, double timeouts, double latencyNs, double throughput)
{
    ServerList::Server server;
    server.attempts = attempts;
    server.failures = failures;
    server.timeouts = timeouts;
    if (latencyNs > 0)
    {
        server.latency.Add(latencyNs);
    }
    if (throughput > 0)
    {
        server.throughput.Add(throughput);
    }
    return server;
}

// The score multiplies a factor of 1.1 minus a share for each of time-outs, failures and latency,
// then 100, then a throughput factor. With nothing against a server that is 1.1 x 1.1 x 1.1 x 100
// x 1.1 = 146.41. Latency is held in nanoseconds and the time-out in milliseconds, so 5e8 against
// 1000 is one half. Without a throughput sample the last factor is 1.1; with one it is 0.1 plus
// the share of the maximum.
TEST(ServerScore, FollowsTheScoreFormula)
{
    struct Case
    {
        const char* name;
        ServerList::Server server;
        double maxThroughput;
        double timeoutMs;
        double score;
    } cases[] = {
        {"never tried", ServerList::Server{}, 0, 1000, 146.41},
        {"never tried, whatever else", Tried(0, 5, 5, 9e9, 0), 10, 1000, 146.41},
        {"perfect tried server reaches but never exceeds it", Tried(1, 0, 0, 0, 0), 0, 1000, 146.41},
        // (1.1 - 0) x (1.1 - 0.25) x (1.1 - 0.5) x 100 x 1.1
        {"one failure in four, half the time-out", Tried(4, 1, 0, 5e8, 0), 0, 1000, 61.71},
        {"throughput at the maximum: factor 1.1", Tried(4, 1, 0, 5e8, 200), 200, 1000, 61.71},
        {"half the maximum: factor 0.6", Tried(4, 1, 0, 5e8, 100), 200, 1000, 56.1 * 0.6},
        {"no maximum known: factor 0.1", Tried(4, 1, 0, 5e8, 100), 0, 1000, 56.1 * 0.1},
        {"latency beyond the time-out counts as the time-out", Tried(2, 0, 1, 5e9, 0), 0, 1000,
         0.6 * 1.1 * 0.1 * 100 * 1.1},
        {"a zero time-out with no latency stays a number", Tried(1, 0, 0, 0, 0), 0, 0, 146.41},
        {"a zero time-out with latency", Tried(1, 0, 0, 5, 0), 0, 0, 1.1 * 1.1 * 0.1 * 100 * 1.1},
    };
    for (const Case& c : cases)
    {
        // The tolerance absorbs rounding, since the products are not exact in binary floating
        // point.
        EXPECT_NEAR(ServerScore(c.maxThroughput, c.timeoutMs, c.server), c.score, 1e-9) << c.name;
    }
}

TEST(ServerList, AddsEachUrlOnceFindsAndClears)
{
    RefPtr<ServerList> list = MakeList({"http://a/", "http://b/", "http://a/"});
    EXPECT_EQ(Urls(list.Get()), (std::vector<std::string>{"http://a/", "http://b/"}));
    {
        ServerListLock guard(list.Get());
        ServerList::Server* b = list->Find("http://b/");
        ASSERT_NE(b, nullptr);
        // 100 is the weight before any sort. Sort draws 0 to 99, so a weight of 100 shows that an
        // entry has not been given a drawn one.
        EXPECT_EQ(b->weight, 100);
        EXPECT_EQ(b->host, "");
        EXPECT_EQ(b->attempts, 0);
        EXPECT_EQ(list->Find("http://b"), nullptr) << "exact comparison";
    }
    list->UpdateMaximum(5.0);
    // A lower value must leave the maximum alone, so 5.0 stays after 3.0 is offered.
    list->UpdateMaximum(3.0);
    EXPECT_EQ(list->MaxThroughput(), 5.0);
    EXPECT_EQ(list->TimeoutMs(), 1000.0);
    list->SetTimeout(250.0);
    EXPECT_EQ(list->TimeoutMs(), 250.0);
    list->Clear();
    EXPECT_TRUE(Urls(list.Get()).empty());
    // Clear drops the maximum along with the servers; otherwise new servers would be scored
    // against the throughput of ones no longer listed.
    EXPECT_EQ(list->MaxThroughput(), 0.0);
}

TEST(ServerList, StripsTheFirstServerPrefixFound)
{
    RefPtr<ServerList> list = MakeList({"http://cdn1/game/", "http://cdn2/game/"});
    const char* text = "see http://cdn2/game/data/file.bin";
    // The prefix is searched for anywhere in the text, so "see " in front of it is cut off as
    // well.
    EXPECT_STREQ(list->StripServerPrefix(text), "data/file.bin");
    const char* other = "http://elsewhere/file.bin";
    // Compares pointers, not contents: without a match the caller gets back the very string it
    // passed in.
    EXPECT_EQ(list->StripServerPrefix(other), other);
}

// Predicts the order by repeating the draws of Sort. This works while Sort calls rand once per
// server, in the current list order, before moving anything, and while no other code draws between
// srand and Sort. The list is kept across seeds, so each round starts from the order the last one
// left.
TEST(ServerList, SortOrdersByWeightTimesScoreWithFreshWeights)
{
    RefPtr<ServerList> list = MakeList({"s0", "s1", "s2", "s3", "s4", "s5"});
    {
        ServerListLock guard(list.Get());
        // Distinct scores: attempts 1, rising failures; s5 untried.
        for (size_t i = 0; i + 1 < list->Servers().size(); ++i)
        {
            // Failures of 0 to 4 in ten attempts make the failure factor fall from 1.1 to 0.7 in
            // steps of 0.1. The last server keeps zero attempts and scores like one without
            // failures.
            list->Servers()[i].attempts = 10;
            list->Servers()[i].failures = static_cast<double>(i);
        }
    }
    list->SetTimeout(1000);
    for (const unsigned seed : {1u, 2u, 3u, 17u, 99u})
    {
        // The weights Sort will draw, in the list's current order.
        std::vector<std::pair<double, std::string>> expected;
        std::srand(seed);
        {
            ServerListLock guard(list.Get());
            for (const ServerList::Server& server : list->Servers())
            {
                const int weight = std::rand() % 100;
                expected.push_back({weight * ServerScore(list->MaxThroughput(), 1000, server), server.url});
            }
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& x, const auto& y) { return x.first > y.first; });
        // Seeding again rewinds the generator, so Sort draws the same weights as the prediction
        // above.
        std::srand(seed);
        list->Sort();
        const std::vector<std::string> order = Urls(list.Get());
        for (size_t i = 0; i < order.size(); ++i)
        {
            // Equal products may come in either order; distinct ones in this one.
            EXPECT_TRUE(order[i] == expected[i].second ||
                        (i + 1 < order.size() && expected[i].first == expected[i + 1].first) ||
                        (i > 0 && expected[i].first == expected[i - 1].first))
                << "seed " << seed << " position " << i;
        }
        ServerListLock guard(list.Get());
        for (const ServerList::Server& server : list->Servers())
        {
            // These bounds also show that the initial weight of 100 was replaced on each server.
            EXPECT_GE(server.weight, 0);
            EXPECT_LT(server.weight, 100);
        }
    }
}

TEST(ServerList, AWeightOfZeroSortsAfterEveryPositiveScore)
{
    // Find a seed that draws 0 for the first of two servers.
    unsigned seed = 1;
    // The loop runs until the first draw modulo 100 is 0 and the second is not. The draws made
    // here do not matter later, because the generator is seeded again just before Sort.
    for (;; ++seed)
    {
        std::srand(seed);
        if (std::rand() % 100 == 0 && std::rand() % 100 != 0)
        {
            break;
        }
    }
    RefPtr<ServerList> list = MakeList({"zero", "other"});
    {
        ServerListLock guard(list.Get());
        // The second server scores (1.1 - 0.9) x 1.1 x 1.1 x 100 x 1.1 = 26.62 against 146.41 for
        // the untried first one. Its weight of at least 1 still beats a product of zero, so the
        // starting order must be reversed.
        list->Servers()[1].attempts = 10;
        list->Servers()[1].failures = 9; // a poor but positive score
    }
    std::srand(seed);
    list->Sort();
    EXPECT_EQ(Urls(list.Get()), (std::vector<std::string>{"other", "zero"}));
}

TEST(ServerList, SortGivesUpWhileAnotherThreadHoldsTheList)
{
    RefPtr<ServerList> list = MakeList({"a", "b", "c"});
    list->Lock();
    // Sort has to run on another thread, because the lock is recursive and the owner would simply
    // get it again. The join happens while the lock is held, so a Sort that waited for the lock
    // would hang the test here.
    std::thread other([&] { list->Sort(); });
    other.join();
    {
        ServerListLock guard(list.Get()); // recursive: the owner may lock again
        for (const ServerList::Server& server : list->Servers())
        {
            EXPECT_EQ(server.weight, 100) << "no weights were drawn";
        }
    }
    // Pairs with the explicit Lock; the guard above has released its own nested hold only.
    list->Unlock();
    EXPECT_EQ(Urls(list.Get()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MultiServerURL, SplitsIntoServersAndAPath)
{
    struct Case
    {
        const char* url;
        const char* prefixes; // null: the one-server form
        std::vector<std::string> servers;
        const char* path;
    } cases[] = {
        {"http://host/dir/y.bin", nullptr, {"http://host/dir/"}, "y.bin"},
        {"noslash", nullptr, {"noslash"}, ""},
        {"http://alpha/x/y.bin", "alpha|beta", {"http://alpha", "http://beta"}, "/x/y.bin"},
        {"http://beta/x/y.bin", "alpha|beta", {"http://alpha", "http://beta"}, "/x/y.bin"},
        {"http://alpha/x/y.bin", "beta|gamma", {"http://alpha/x/"}, "y.bin"},
        {"http://a.cdn/x/y", "a.cdn|b.cdn|", {"http://a.cdn", "http://b.cdn", "http://"}, "/x/y"},
        // An empty prefix is found at the start: the one-server split.
        {"http://alpha/x/y.bin", "|alpha", {"http://alpha/x/"}, "y.bin"},
        // A prefix at the very start leaves no base either.
        {"alpha/x/y.bin", "alpha|beta", {"alpha/x/"}, "y.bin"},
        // ... and without a slash the one-server split has no path: no rest of the url
        // after that prefix is left behind as one.
        {"abc", "a", {"abc"}, ""},
        {"noslash", "|x", {"noslash"}, ""},
        {"http://a/b", "much-longer-than-the-url-itself|a", {"http://much-longer-than-the-url-itself", "http://a"},
         "/b"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.url) + " / " + (c.prefixes ? c.prefixes : "(none)"));
        // Null selects the constructor without prefixes, which must behave like a prefix list that
        // does not match.
        const MultiServerURL split = c.prefixes ? MultiServerURL(c.url, c.prefixes) : MultiServerURL(c.url);
        EXPECT_EQ(split.Url(), c.url);
        EXPECT_EQ(split.Path(), c.path);
        EXPECT_EQ(Urls(split.Servers()), c.servers);
        // The split object holds the sole reference, so the list must not be used after it unless
        // the caller takes a reference of its own.
        EXPECT_EQ(split.Servers()->RefCount(), 1);
    }
}

// A text without a slash is added whole as a server and the path is not touched, so a caller must
// set the path beforehand. The second call adds to the same list instead of replacing what is
// there.
TEST(MultiServerURL, SplitAtLastSlashLeavesThePathWithoutASlash)
{
    RefPtr<ServerList> list(new ServerList);
    std::string path = "kept";
    Halvorne::URL::SplitAtLastSlash("plain", path, list.Get());
    EXPECT_EQ(path, "kept");
    Halvorne::URL::SplitAtLastSlash("http://h/a/b", path, list.Get());
    EXPECT_EQ(path, "b");
    EXPECT_EQ(Urls(list.Get()), (std::vector<std::string>{"plain", "http://h/a/"}));
}

// Attempts are made with new and end through Release.
MultiServerCallback* NewAttempt(RecordingDownloadCallback& inner, ServerList* list, const char* server,
                                const char* host = "")
{
    return new MultiServerCallback(&inner, server, host, list);
}

// Walks one attempt through a successful download in the order a downloader reports it: status,
// response start, range, data, completion. Settings are read from the caller's callback, events
// are passed on to it, and latency and throughput are filed under the server's url.
TEST(MultiServerCallback, ForwardsWhileAttachedAndRecordsTheServer)
{
    RefPtr<ServerList> list = MakeList({"srv"});
    RecordingDownloadCallback inner;
    inner.timeoutMs = 1234;
    inner.range = {5, 9};
    inner.userAgent = "Inner Agent";
    MultiServerCallback* attempt = NewAttempt(inner, list.Get(), "srv");
    EXPECT_EQ(list->RefCount(), 2) << "the attempt holds the list";
    inner.userAgent = "Changed Later";
    EXPECT_STREQ(attempt->GetUserAgent(), "Inner Agent") << "copied at construction";
    EXPECT_EQ(attempt->GetTimeoutMs(), 1234u);
    EXPECT_EQ(attempt->GetRange().first, 5);
    EXPECT_FALSE(attempt->IsSynchronous());
    EXPECT_TRUE(attempt->WantsContent());
    EXPECT_STREQ(attempt->GetMethod(), "GET");
    EXPECT_FALSE(attempt->IsCanceled());
    inner.maxBodyBytes = 4096;
    EXPECT_EQ(attempt->GetMaxBodyBytes(), 4096u);

    attempt->OnStatusCode(206);
    attempt->OnResponseStarted();
    attempt->OnContentRange(5, 9, 100);
    // False means the event was set and true means the wait ran out. A time-out of 0 only polls,
    // so the test cannot block here.
    EXPECT_FALSE(attempt->WaitForResponse(0)) << "the response set the event";
    EXPECT_TRUE(attempt->OnData("abcd", 4));
    // Index 2, because the status and the response start were recorded before it.
    EXPECT_EQ(inner.Events()[2], "content-range:5-9/100");
    attempt->OnComplete(Halvorne::URL::DOWNLOAD_SUCCESS);
    EXPECT_EQ(inner.Body(), "abcd");
    EXPECT_EQ(inner.Status(), 0);
    const ServerList::Server server = Snapshot(list.Get(), "srv");
    EXPECT_EQ(server.latency.Count(), 1u);
    EXPECT_GT(server.latency.Average(), 0);
    // With a single sample the maximum and the average are the same number.
    EXPECT_EQ(server.maxLatency, server.latency.Average());
    EXPECT_EQ(server.throughput.Count(), 1u);
    EXPECT_GT(server.throughput.Average(), 0);
    // A successful completion also raises the list's maximum, which later scores of all its
    // servers are measured against.
    EXPECT_EQ(list->MaxThroughput(), server.throughput.Average());
    attempt->Release(); // the downloader's reference: the last
    EXPECT_EQ(list->RefCount(), 1);
}

// After Detach the attempt no longer asks the caller's callback anything, so the caller may go
// away while the downloader still holds the attempt. The fixed answers steer the download to a
// quick end: HEAD, no content wanted, canceled, and data refused. postData and cookie are set on
// the caller's side to prove that they are not passed through.
TEST(MultiServerCallback, DetachedAttemptsAnswerForThemselvesAndTellNothing)
{
    RefPtr<ServerList> list = MakeList({"srv"});
    RecordingDownloadCallback inner;
    inner.postData = "body";
    inner.cookie = std::make_pair("a", "b");
    MultiServerCallback* attempt = NewAttempt(inner, list.Get(), "srv");
    attempt->Detach();
    EXPECT_FALSE(attempt->IsActive());
    EXPECT_EQ(attempt->GetIfModifiedSince(), nullptr);
    EXPECT_FALSE(attempt->WantsContent());
    EXPECT_EQ(attempt->GetTimeoutMs(), 60000u);
    EXPECT_EQ(attempt->GetRange().first, -1);
    EXPECT_EQ(attempt->GetRange().last, -1);
    EXPECT_EQ(attempt->GetAuthorization(), nullptr);
    EXPECT_TRUE(attempt->IsCanceled());
    EXPECT_FALSE(attempt->IsSynchronous());
    EXPECT_EQ(attempt->GetPostData(), nullptr);
    EXPECT_EQ(attempt->GetContentType(), nullptr);
    EXPECT_STREQ(attempt->GetMethod(), "HEAD");
    EXPECT_TRUE(attempt->GetReservedFlag());
    EXPECT_STREQ(attempt->GetUserAgent(), "Halvorne Web Client");
    EXPECT_EQ(attempt->GetCookie().name, nullptr);
    EXPECT_TRUE(attempt->DisableCookieHandling());
    attempt->OnStatusCode(200);
    attempt->OnResponseStarted();
    EXPECT_FALSE(attempt->OnData("x", 1));
    // Has to return although OnComplete has not run yet; on this single thread a real wait would
    // not end.
    attempt->WaitForCompletion();
    attempt->OnComplete(Halvorne::URL::DOWNLOAD_CANCELED);
    EXPECT_TRUE(inner.Events().empty());
    EXPECT_EQ(Snapshot(list.Get(), "srv").latency.Count(), 1u) << "latency is still recorded";
    attempt->Release();
}

// DetachUnlessAnswered makes the check and the switch one step. It returns true when the attempt
// was cut off, and false when the caller has already heard from it, in which case moving on to
// another server would give the caller two answers.
TEST(MultiServerCallback, AnAttemptTheCallerHeardFromIsNotDetached)
{
    RefPtr<ServerList> list = MakeList({"srv"});
    RecordingDownloadCallback inner;
    MultiServerCallback* silent = NewAttempt(inner, list.Get(), "srv");
    EXPECT_TRUE(silent->DetachUnlessAnswered());
    EXPECT_FALSE(silent->IsActive());
    silent->OnStatusCode(200);
    EXPECT_TRUE(inner.Events().empty());
    silent->OnComplete(Halvorne::URL::DOWNLOAD_CANCELED);
    silent->Release();

    // A response that arrived after the wait ran out but before the switch keeps it.
    MultiServerCallback* late = NewAttempt(inner, list.Get(), "srv");
    // The wait has already run out here, yet the status that follows still makes this the attempt
    // to keep.
    EXPECT_TRUE(late->WaitForResponse(0));
    late->OnStatusCode(200);
    EXPECT_FALSE(late->DetachUnlessAnswered());
    EXPECT_TRUE(late->IsActive());
    late->OnComplete(Halvorne::URL::DOWNLOAD_SUCCESS);
    // Both events come from the second attempt, as the detached one reported nothing.
    EXPECT_EQ(inner.Events(), (std::vector<std::string>{"status:200", "complete:0"}));
    late->Release();
}

// Goes through the status values 0 to 10 with a fresh list each, so the counters start at zero.
// Some non-zero values, such as 4 and 5, do not count as failures, and 0 alone adds a throughput
// sample. The caller gets the status unchanged in every case.
TEST(MultiServerCallback, CountsFailuresAndThroughputByStatus)
{
    for (int status = 0; status <= 10; ++status)
    {
        SCOPED_TRACE(status);
        RefPtr<ServerList> list = MakeList({"srv"});
        RecordingDownloadCallback inner;
        MultiServerCallback* attempt = NewAttempt(inner, list.Get(), "srv");
        attempt->OnComplete(static_cast<Halvorne::URL::DownloadStatus>(status));
        // Without this a caller waiting for a response would sit out the whole time-out when a
        // download ends before any response.
        EXPECT_FALSE(attempt->WaitForResponse(0)) << "completion sets the event too";
        attempt->Release();
        const ServerList::Server server = Snapshot(list.Get(), "srv");
        const bool failure = status == 1 || status == 2 || status == 3 || status == 6 || status == 7 || status == 8;
        EXPECT_EQ(server.failures, failure ? 1.0 : 0.0);
        EXPECT_EQ(server.throughput.Count(), status == 0 ? 1u : 0u);
        EXPECT_EQ(inner.Status(), status);
    }
}

// The server's host is merged into a map of the attempt's own beside the caller's headers, here
// giving Host and X-A. A Host header set by the caller takes precedence.
TEST(MultiServerCallback, AddsTheServersHostToTheCallersHeaders)
{
    RefPtr<ServerList> list = MakeList({"srv"});
    RecordingDownloadCallback inner;
    inner.useHeaders = true;
    inner.headers = {{"X-A", "1"}};
    MultiServerCallback* attempt = NewAttempt(inner, list.Get(), "srv", "content.example");
    const std::map<std::string, std::string>* headers = attempt->GetHeaders();
    ASSERT_NE(headers, nullptr);
    EXPECT_EQ(*headers, (std::map<std::string, std::string>{{"Host", "content.example"}, {"X-A", "1"}}));
    // Equal pointers show that a second call neither rebuilds nor moves the map, so a pointer
    // handed out earlier stays usable while the attempt lives.
    EXPECT_EQ(attempt->GetHeaders(), headers) << "built once";
    attempt->OnComplete(Halvorne::URL::DOWNLOAD_SUCCESS);
    attempt->Release();

    inner.headers = {{"Host", "callers.example"}};
    MultiServerCallback* second = NewAttempt(inner, list.Get(), "srv", "content.example");
    EXPECT_EQ(second->GetHeaders()->at("Host"), "callers.example");
    second->OnComplete(Halvorne::URL::DOWNLOAD_SUCCESS);
    second->Release();
}

TEST(MultiServerCallback, AWaitThatTimesOutCountsForTheServer)
{
    RefPtr<ServerList> list = MakeList({"srv"});
    RecordingDownloadCallback inner;
    MultiServerCallback* attempt = NewAttempt(inner, list.Get(), "srv");
    const Clock::time_point start = Clock::now();
    // The wait itself adds the time-out to the server's statistics; the attempt need not be
    // detached for it to count, and it can still complete with success afterwards.
    EXPECT_TRUE(attempt->WaitForResponse(50));
    // Allows 5 ms less than the wait asked for, to tolerate timer granularity.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
    EXPECT_EQ(Snapshot(list.Get(), "srv").timeouts, 1.0);
    attempt->OnComplete(Halvorne::URL::DOWNLOAD_SUCCESS);
    attempt->Release();
}

// Downloads over servers of the loopback peer (each a path prefix of its own).
class MultiServerDownloadTest : public ::testing::Test
{
protected:
    // One peer process serves all tests of the fixture, so scripts and requests are kept apart by
    // the path prefix alone.
    static const TestSupport::HttpPeerClient& Peer() { return TestSupport::SharedHttpPeer(); }
    // A fatal failure in SetUp keeps the test body from running without a peer.
    void SetUp() override { ASSERT_GT(Peer().Port(), 0); }
    // Resets this test's prefix and nothing else on the shared peer.
    void TearDown() override { EXPECT_TRUE(Peer().Reset(m_prefix)); }

    // Ends in a slash because the list joins a server and a file name; Path gives the matching
    // path on the peer, without scheme and address.
    std::string Server(const std::string& name) const { return Peer().Url(m_prefix + name + "/"); }
    std::string Path(const std::string& server, const std::string& file) const
    {
        return m_prefix + server + "/" + file;
    }
    // A seed under which Sort puts the first of two fresh servers first (or last).
    static unsigned SeedOrdering(bool firstFirst)
    {
        // Two fresh servers have equal scores, so the drawn weights alone decide. The strict
        // comparisons rule out ties, whose order would be uncertain. The search leaves the
        // generator advanced, so callers pass the result to srand again right before the download.
        for (unsigned seed = 1;; ++seed)
        {
            std::srand(seed);
            const int a = std::rand() % 100;
            const int b = std::rand() % 100;
            if (firstFirst ? a > b : a < b)
            {
                return seed;
            }
        }
    }

    // googletest creates a new fixture object for each test, which gives each test a prefix of its
    // own.
    const std::string m_prefix = TestSupport::UniquePeerPrefix();
};

// The slow server is sorted first and answers after 1500 ms, but the wait is 300 ms. The attempt
// is then detached and the fast server is asked, while the first download is still running in the
// background.
TEST_F(MultiServerDownloadTest, ASilentServerIsLeftBehindAndTheNextOneServes)
{
    ASSERT_TRUE(Peer().Script(Path("slow", "file"), PeerReply{.body = "from the slow server", .delayMs = 1500}));
    ASSERT_TRUE(Peer().Script(Path("fast", "file"), PeerReply{.body = "from the fast server"}));
    RefPtr<ServerList> list = MakeList({Server("slow"), Server("fast")});
    RecordingDownloadCallback callback;
    std::set<std::string> tried;
    std::srand(SeedOrdering(true));
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(DownloadURLFromServers(list.Get(), "file", &callback, &tried, 300));
    ASSERT_TRUE(callback.WaitDone());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290));
    EXPECT_EQ(callback.Status(), 0);
    EXPECT_EQ(callback.Body(), "from the fast server");
    // The set is filled in by the call, so the caller can hand it to a further call and skip these
    // servers.
    EXPECT_EQ(tried, (std::set<std::string>{Server("slow"), Server("fast")}));
    // The time-out passed to the call replaces the list's own 1000 ms, so that scores are computed
    // against it.
    EXPECT_EQ(list->TimeoutMs(), 300.0);

    const ServerList::Server slow = Snapshot(list.Get(), Server("slow"));
    EXPECT_EQ(slow.attempts, 1.0);
    EXPECT_EQ(slow.timeouts, 1.0);
    const ServerList::Server fast = Snapshot(list.Get(), Server("fast"));
    EXPECT_EQ(fast.attempts, 1.0);
    EXPECT_EQ(fast.latency.Count(), 1u);
    EXPECT_EQ(fast.throughput.Count(), 1u);
    EXPECT_GT(list->MaxThroughput(), 0.0);

    // The abandoned attempt answers later: it records its latency, refuses the body
    // (canceled, not a failure) and the caller hears nothing of it.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    // The late answer comes about 1.2 s after the switch. Polling with a deadline of ten seconds
    // avoids a fixed sleep and cannot hang if the answer is lost.
    while (Snapshot(list.Get(), Server("slow")).latency.Count() == 0 && Clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Snapshot(list.Get(), Server("slow")).latency.Count(), 1u);
    // Latency is recorded before the attempt completes, so this pause gives a wrongly counted
    // failure or a stray event time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Snapshot(list.Get(), Server("slow")).failures, 0.0);
    EXPECT_EQ(callback.Completions(), 1);
    EXPECT_EQ(callback.Body(), "from the fast server");
    EXPECT_EQ(CountOf(callback.Events(), "status:"), 1);
}

TEST_F(MultiServerDownloadTest, AServerThatAnswersInTimeIsTheOnlyOneAsked)
{
    ASSERT_TRUE(Peer().Script(Path("a", "file"), PeerReply{.body = "a"}));
    ASSERT_TRUE(Peer().Script(Path("b", "file"), PeerReply{.body = "b"}));
    RefPtr<ServerList> list = MakeList({Server("a"), Server("b")});
    RecordingDownloadCallback callback;
    callback.synchronous = true; // the download loop waits for the completion
    std::srand(SeedOrdering(true));
    EXPECT_TRUE(DownloadURLFromServers(list.Get(), "file", &callback, nullptr, 5000));
    EXPECT_EQ(callback.Completions(), 1) << "complete when the call returns";
    EXPECT_EQ(callback.Body(), "a");
    // The completion is waited for through the attempt, which forwards the wait to the caller's
    // callback.
    EXPECT_EQ(callback.Events().back(), "wait");
    // Being listed is not enough to be contacted: the second server sees no request and gains no
    // attempt.
    EXPECT_TRUE(Peer().Requests(m_prefix + "b/").empty());
    EXPECT_EQ(Snapshot(list.Get(), Server("b")).attempts, 0.0);
}

TEST_F(MultiServerDownloadTest, TheCallersCapOnTheBodyHoldsOnEveryServer)
{
    // 1u << 20 is 1048576 bytes, far above the cap of 4096 that the attempt passes on from the
    // caller.
    ASSERT_TRUE(Peer().Script(Path("a", "file"), PeerReply{.generate = 1u << 20}));
    RefPtr<ServerList> list = MakeList({Server("a")});
    RecordingDownloadCallback callback;
    callback.maxBodyBytes = 4096;
    EXPECT_TRUE(DownloadURLFromServers(list.Get(), "file", &callback, nullptr, 5000));
    ASSERT_TRUE(callback.WaitDone());
    EXPECT_EQ(callback.Status(), Halvorne::URL::DOWNLOAD_DATA_REFUSED);
    EXPECT_EQ(callback.Body(), "") << "the body passed the cap";
}

// Moving on to another server depends on silence, not on success. The 404 arrives within the
// time-out, so it is final: the call returns true, the caller gets status 3, and the second server
// is not asked.
TEST_F(MultiServerDownloadTest, AFailureIsAnAnswerAndCountsAgainstTheServer)
{
    ASSERT_TRUE(Peer().Script(Path("a", "file"), PeerReply{.status = 404}));
    RefPtr<ServerList> list = MakeList({Server("a"), Server("b")});
    RecordingDownloadCallback callback;
    std::srand(SeedOrdering(true));
    EXPECT_TRUE(DownloadURLFromServers(list.Get(), "file", &callback, nullptr, 5000));
    ASSERT_TRUE(callback.WaitDone());
    EXPECT_EQ(callback.Status(), 3);
    EXPECT_EQ(Snapshot(list.Get(), Server("a")).failures, 1.0);
    EXPECT_EQ(Snapshot(list.Get(), Server("a")).timeouts, 0.0);
    EXPECT_TRUE(Peer().Requests(m_prefix + "b/").empty());
}

TEST_F(MultiServerDownloadTest, AServerAlreadyTriedIsNotChosenFirst)
{
    ASSERT_TRUE(Peer().Script(Path("a", "file"), PeerReply{.body = "a"}));
    ASSERT_TRUE(Peer().Script(Path("b", "file"), PeerReply{.body = "b"}));
    // Runs with the tried server sorted first, where it must be skipped, and sorted last, where
    // the other one is chosen anyway.
    for (const bool firstFirst : {true, false})
    {
        RefPtr<ServerList> list = MakeList({Server("a"), Server("b")});
        RecordingDownloadCallback callback;
        std::set<std::string> tried = {Server("a")};
        std::srand(SeedOrdering(firstFirst));
        EXPECT_TRUE(DownloadURLFromServers(list.Get(), "file", &callback, &tried, 5000));
        ASSERT_TRUE(callback.WaitDone());
        EXPECT_EQ(callback.Body(), "b");
    }
    EXPECT_TRUE(Peer().Requests(m_prefix + "a/").empty());
}

TEST_F(MultiServerDownloadTest, AnAttemptThatCannotStartStillWaitsItsTimeOut)
{
    RefPtr<ServerList> list = MakeList({Server("a"), Server("b")});
    RecordingDownloadCallback callback;
    // The range ends before it starts, so no request leaves and the attempt reports nothing.
    callback.range = {100, 50}; // DownloadURL refuses every attempt
    const Clock::time_point start = Clock::now();
    // False tells the caller that no attempt could be started and that its callback will not be
    // called.
    EXPECT_FALSE(DownloadURLFromServers(list.Get(), "file", &callback, nullptr, 200));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190));
    EXPECT_TRUE(callback.Events().empty());
    // Attempts are counted per server even when the download could not start, so both entries go
    // to 1.
    EXPECT_EQ(Snapshot(list.Get(), Server("a")).attempts, 1.0);
    EXPECT_EQ(Snapshot(list.Get(), Server("b")).attempts, 1.0);
    EXPECT_TRUE(Peer().Requests(m_prefix).empty());
    // An attempt that was refused has no downloader to release it, so a leak would show here as a
    // higher count.
    EXPECT_EQ(list->RefCount(), 1) << "every attempt was released";
}

// A file argument that is itself a url is fetched directly, and the servers' statistics stay
// untouched. A null or empty list takes the same direct path.
TEST_F(MultiServerDownloadTest, URLsAndMissingListsBypassTheServers)
{
    RefPtr<ServerList> list = MakeList({Server("a")});
    ASSERT_TRUE(Peer().Script(m_prefix + "direct", PeerReply{.body = "direct"}));
    {
        RecordingDownloadCallback callback;
        EXPECT_TRUE(DownloadURLFromServers(list.Get(), Peer().Url(m_prefix + "direct").c_str(), &callback,
                                           nullptr, 100));
        ASSERT_TRUE(callback.WaitDone());
        EXPECT_EQ(callback.Body(), "direct");
    }
    {
        // https:// is a URL too (the connection is refused: nothing listens there).
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the system picks a free one on bind, and getsockname reads it back
        // for the url.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        // The capital letters check that the scheme is recognized regardless of case.
        const std::string url = "HTTPS://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
        RecordingDownloadCallback callback;
        EXPECT_TRUE(DownloadURLFromServers(list.Get(), url.c_str(), &callback, nullptr, 100));
        ASSERT_TRUE(callback.WaitDone());
        EXPECT_EQ(callback.Status(), 1);
        // Closed after the download has ended: while bound, the socket keeps the port from being
        // taken by a program that would listen on it.
        close(fd);
    }
    EXPECT_EQ(Snapshot(list.Get(), Server("a")).attempts, 0.0);
    {
        RecordingDownloadCallback callback;
        EXPECT_TRUE(DownloadURLFromServers(nullptr, Peer().Url(m_prefix + "direct").c_str(), &callback, nullptr,
                                           100));
        ASSERT_TRUE(callback.WaitDone());
        EXPECT_EQ(callback.Body(), "direct");
    }
    {
        RefPtr<ServerList> empty(new ServerList);
        RecordingDownloadCallback callback;
        EXPECT_TRUE(DownloadURLFromServers(empty.Get(), Peer().Url(m_prefix + "direct").c_str(), &callback,
                                           nullptr, 100));
        ASSERT_TRUE(callback.WaitDone());
        EXPECT_EQ(callback.Body(), "direct");
    }
}

TEST_F(MultiServerDownloadTest, ServersWithAHostSendIt)
{
    ASSERT_TRUE(Peer().Script(Path("a", "file"), PeerReply{.body = "a"}));
    RefPtr<ServerList> list = MakeList({Server("a")});
    {
        ServerListLock guard(list.Get());
        // The host changes the Host header and not the address: the connection still goes to the
        // loopback peer named in the server's url.
        list->Servers()[0].host = "content.example";
    }
    RecordingDownloadCallback callback;
    // The leading slash meets the trailing slash of the server's url, and one of the two has to
    // go.
    EXPECT_TRUE(DownloadURLFromServers(list.Get(), "/file", &callback, nullptr, 5000));
    ASSERT_TRUE(callback.WaitDone());
    EXPECT_EQ(callback.Body(), "a");
    const std::vector<TestSupport::PeerRequest> requests = Peer().WaitForRequests(m_prefix, 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, Path("a", "file")) << "joined with one separator";
    EXPECT_EQ(requests[0].Header("Host"), "content.example");
}
} // namespace
