// The Agent version query against the loopback HTTP peer playing the patch service.
#include "bootstrap/errors/BootstrapperException.h"
#include "bootstrap/neighbours/GuiInterface.h"
#include "bootstrap/versionquery/AgentVersionQuery.h"
#include "bootstrap/versionquery/PostVersionQuery.h"

#include "tests/support/HttpPeerClient.h"
#include "tests/support/LogCapture.h"
#include "tools/patchservice/PatchReply.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable. It passes the test's own environment to
// the spawned tool.
extern char** environ;

using namespace Bootstrapper;
using TestSupport::PeerReply;

namespace
{
// The body the query has to post, without the CRLF that ends it on the wire. The log shows it in
// this form too.
constexpr const char* kAgentQueryBody = "<version program=\"CLNT\"><record program=\"Agnt\" component=\"cdn\" "
                                        "version=\"1\" /><record program=\"Agnt\" component=\"Mac\" version=\"1\" />"
                                        "</version>";

// What one query left behind. The manifest and the version start with values that no reply here
// contains, so a test can tell a field that was left alone from one that was written.
struct Outcome
{
    std::optional<int> error; // the code thrown, if any
    bool answered = false;    // false: the quit ended the query
    std::string manifest = "old manifest";
    std::int32_t version = -7;
    std::int32_t status = -1;
    std::vector<std::string> log;

    [[nodiscard]] bool Logged(const std::string& text) const
    {
        for (const std::string& line : log)
        {
            if (line.find(text) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }
};

// Runs one query with the log captured and turns a thrown BootstrapperException into a field, so
// that tests can compare failures like other results. The shortened limits let the time-out tests
// finish quickly.
Outcome Query(const std::string& url, int timeoutMs = 10000, int totalMs = kVersionQueryTotalMs)
{
    Outcome outcome;
    TestSupport::LogRecord record;
    TestSupport::StartCapturedLogging(0, &record);
    AgentVersionQuery query(url, timeoutMs, totalMs);
    try
    {
        outcome.answered = QueryAgentVersion(query, outcome.manifest, outcome.version);
    }
    catch (const BootstrapperException& error)
    {
        // answered stays false here as well, so a test has to look at error before it can take a
        // false answer for a quit.
        outcome.error = error.GetCode();
    }
    outcome.status = query.GetStatus();
    // The capture writes into the local record, so it is stopped before the lines are copied and
    // the record goes away.
    TestSupport::StopCapturedLogging();
    outcome.log = record.lines;
    return outcome;
}

// The most this process has held resident so far.
long PeakResidentKb()
{
    rusage usage{};
    (void)getrusage(RUSAGE_SELF, &usage);
    // Linux gives this in kilobytes. It is a high-water mark that never falls, so a test can only
    // use its growth between two calls.
    return usage.ru_maxrss;
}

PeerReply XmlReply(const std::string& xml)
{
    return PeerReply{.headers = {{"Content-Type", "text/xml"}}, .body = xml};
}

// Gives each test its own path on an HTTP peer that the tests share, so scripts and recorded
// requests do not mix. TearDown resets everything under the prefix.
class AgentVersionQueryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_prefix = TestSupport::UniquePeerPrefix();
        m_path = m_prefix + "patch";
        m_url = Peer().Url(m_path);
    }
    void TearDown() override { (void)Peer().Reset(m_prefix); }

    static const TestSupport::HttpPeerClient& Peer() { return TestSupport::SharedHttpPeer(); }
    // An attempt that reaches the peer leaves one request, so this is the number of attempts made.
    [[nodiscard]] std::size_t RequestCount() const { return Peer().Requests(m_path).size(); }

    std::string m_prefix;
    std::string m_path;
    std::string m_url;
};
} // namespace

TEST_F(AgentVersionQueryTest, PostsTheQueryAndReadsVersionAndManifest)
{
    // The '&' is the point of this address: it has to be escaped in XML, and a parser may hand
    // over the text around it in pieces.
    const std::string manifest = "http://127.0.0.1:9/t/agent/manifest.txt?build=2876&channel=release";
    ASSERT_TRUE(Peer().Script(m_path, XmlReply(PatchService::WriteReply(PatchService::AgentReplyRecords(2876, manifest)))));
    const Outcome outcome = Query(m_url);
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(outcome.version, 2876);
    EXPECT_EQ(outcome.manifest, manifest); // the '&' split the value: it is whole all the same
    EXPECT_EQ(outcome.status, 0);

    const auto requests = Peer().Requests(m_path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The CRLF belongs to the body and is checked with it.
    EXPECT_EQ(requests[0].body, std::string(kAgentQueryBody) + "\r\n");
    EXPECT_EQ(requests[0].Header("Content-Type"), "text/html");
    EXPECT_EQ(requests[0].Header("User-Agent"), "Halvorne Web Client");
    EXPECT_TRUE(outcome.Logged("Post to patch service succeeded after 1 attempts. url=" + m_url + " status=0"));
    EXPECT_TRUE(outcome.Logged(std::string("Version query post data: ") + kAgentQueryBody));
}

TEST_F(AgentVersionQueryTest, RepliesThatNameTooLittleLeaveTheValues)
{
    struct Case
    {
        const char* what;
        std::string xml;
        std::string manifest;
        std::int32_t version;
        // Null when the row expects no particular log line.
        const char* logged;
    };
    // Counted from 0, the version is field 4 and the manifest field 5. "a;b;c;d" ends at index 3,
    // so both keep their old values and the log says 5 > 3. "a;b;c;d;31" ends at index 4, so 31 is
    // taken and only the manifest is missing. 99999999999 is above 2147483647, so the version is
    // left alone while the manifest is still read. The last row shows that a record is matched
    // only when its program comes before its component.
    const Case cases[] = {
        {"blanks before the fields and after a ';' are skipped",
         PatchService::WriteReply({{"Agnt", "Mac", " a;b;c;d; 2876;http://h/m"}}), "http://h/m", 2876, nullptr},
        {"no record for the platform", PatchService::WriteReply({{"Agnt", "cdn", "a;b;c;d;5;m"}}), "old manifest", -7,
         nullptr},
        {"four fields", PatchService::WriteReply({{"Agnt", "Mac", "a;b;c;d"}}), "old manifest", -7,
         "Versioner called GetString with index out of range: 5 > 3"},
        {"five fields: the version only", PatchService::WriteReply({{"Agnt", "Mac", "a;b;c;d;31"}}), "old manifest", 31,
         "index out of range: 5 > 4"},
        {"a version beyond int32 is not taken",
         PatchService::WriteReply({{"Agnt", "Mac", "a;b;c;d;99999999999;http://h/m"}}), "http://h/m", -7,
         "does not fit"},
        {"not well-formed XML is a success with nothing read", "<version><record program=\"Agnt\" component=\"Mac\">",
         "old manifest", -7, nullptr},
        {"an empty reply", "", "old manifest", -7, nullptr},
        {"component before program",
         PatchService::WriteReply(PatchService::AgentReplyRecords(9, "m"), {.componentFirst = true}), "old manifest",
         -7, nullptr},
    };
    for (const Case& test : cases)
    {
        ASSERT_TRUE(Peer().Script(m_path, XmlReply(test.xml)));
        const Outcome outcome = Query(m_url);
        // None of these replies is a failure: the query succeeds and leaves what it could not
        // read, so a caller has to start with sensible values.
        EXPECT_FALSE(outcome.error.has_value()) << test.what;
        EXPECT_EQ(outcome.manifest, test.manifest) << test.what;
        EXPECT_EQ(outcome.version, test.version) << test.what;
        if (test.logged)
        {
            EXPECT_TRUE(outcome.Logged(test.logged)) << test.what;
        }
    }
}

TEST_F(AgentVersionQueryTest, FailuresOnEveryAttemptBecomeErrors40And41)
{
    struct Case
    {
        PeerReply reply;
        int error;
        std::int32_t status;
        // The string carries the HTTP status when the service answered, and the query's own status
        // when the connection broke, as with 8 for a dropped or cut reply.
        const char* analytics;
    };
    // The 400, 403 and 404 rows give error 41. Server errors and broken connections give 40. A
    // body cut after 20 bytes ends like a connection dropped without a reply.
    const Case cases[] = {
        {PeerReply{.status = 404}, 41, 3, "http_patch_status_404"},
        {PeerReply{.status = 403}, 41, 6, "http_patch_status_403"},
        {PeerReply{.status = 400}, 41, 10, "http_patch_status_400"},
        {PeerReply{.status = 500}, 40, 1, "http_patch_status_500"},
        {PeerReply{.status = 503, .body = "busy"}, 40, 1, "http_patch_status_503"},
        {PeerReply{.drop = true}, 40, 8, "http_patch_error_8"},
        {PeerReply{.body = PatchService::WriteReply({{"Agnt", "Mac", "a;b;c;d;1;m"}}), .truncateAt = 20}, 40, 8,
         "http_patch_error_8"},
    };
    for (const Case& test : cases)
    {
        // The count below is for one row, so what the row before left at the peer has to go first.
        ASSERT_TRUE(Peer().Reset(m_prefix));
        ASSERT_TRUE(Peer().Script(m_path, test.reply));
        const Outcome outcome = Query(m_url);
        EXPECT_EQ(outcome.error, test.error) << test.analytics;
        EXPECT_EQ(outcome.status, test.status) << test.analytics;
        // A refusal such as 404 is tried ten times too, just like a server error.
        EXPECT_EQ(RequestCount(), 10u) << test.analytics;
        EXPECT_TRUE(outcome.Logged(std::string("Reporting error string: ") + test.analytics +
                                   " additionalInfo: " + m_url))
            << test.analytics;
        EXPECT_TRUE(outcome.Logged("Post to patch service failed after 10 attempts. url=" + m_url))
            << test.analytics;
        EXPECT_EQ(outcome.manifest, "old manifest");
    }
}

TEST_F(AgentVersionQueryTest, SucceedsOnTheThirdAttempt)
{
    // The entries are used up in order: a 500, a dropped connection, and then the answer that the
    // third attempt gets.
    ASSERT_TRUE(Peer().Script(m_path, {PeerReply{.status = 500, .times = 1}, PeerReply{.drop = true, .times = 1},
                                       XmlReply(PatchService::WriteReply(PatchService::AgentReplyRecords(12, "m")))}));
    const Outcome outcome = Query(m_url);
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(outcome.version, 12);
    EXPECT_EQ(RequestCount(), 3u);
    EXPECT_TRUE(outcome.Logged("Post to patch service succeeded after 3 attempts. url=" + m_url + " status=0"));
    // Failures that a later attempt made good are not reported.
    EXPECT_FALSE(outcome.Logged("Reporting error string"));
}

TEST_F(AgentVersionQueryTest, ATimeOutOnTheLastAttemptReportsStatusMinusOne)
{
    // Nine quick 500s use up all attempts but one. The tenth reply is held for 3000 ms against a
    // limit of 300 ms, so the time-out is the last thing that happened.
    ASSERT_TRUE(Peer().Script(m_path, {PeerReply{.status = 500, .times = 9},
                                       PeerReply{.body = "<version/>", .delayMs = 3000}}));
    const Outcome outcome = Query(m_url, 300);
    EXPECT_EQ(outcome.error, 40);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(RequestCount(), 10u);
    // The reported number is the HTTP status, which is -1 as the last attempt got none: the 500 of
    // the attempts before must not show. The query's own status is 2.
    EXPECT_TRUE(outcome.Logged("Reporting error string: http_patch_status_-1 additionalInfo: " + m_url));
}

TEST_F(AgentVersionQueryTest, AStalledBodyTimesOut)
{
    const std::string xml = PatchService::WriteReply(PatchService::AgentReplyRecords(3, "m"));
    // Ten bytes arrive and then nothing for 2000 ms, against a limit of 200 ms. Silence in the
    // middle of a body has to count as a time-out just like silence before the reply.
    ASSERT_TRUE(Peer().Script(m_path, PeerReply{.body = xml, .stallAfter = 10, .stallMs = 2000}));
    const Outcome outcome = Query(m_url, 200);
    EXPECT_EQ(outcome.error, 40);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(outcome.Logged("http_patch_status_-1"));
}

// The attempts share one bound: a service that takes the query and says nothing ends it
// within the bound, as one that could not be reached, without all its attempts.
TEST_F(AgentVersionQueryTest, AServiceThatNeverAnswersEndsTheQueryWithinItsBound)
{
    ASSERT_TRUE(Peer().Script(m_path, PeerReply{.body = "<version/>", .delayMs = 60000}));
    const auto start = std::chrono::steady_clock::now();
    // Each attempt may take 1000 ms and all of them together 2500 ms, so the total runs out long
    // before the ten attempts do.
    const Outcome outcome = Query(m_url, 1000, 2500);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.error, 40);
    EXPECT_EQ(outcome.status, 2);
    // Leaves 100 ms of slack under the bound of 2500 ms.
    EXPECT_GE(took, std::chrono::milliseconds(2400));
    // Generous: the suite runs in parallel under the sanitizers.
    EXPECT_LT(took, std::chrono::seconds(6));
    EXPECT_EQ(RequestCount(), 3u); // 1 s, 1 s and the half second left
    // The bound of 2500 ms is logged in whole seconds, cut down to 2.
    EXPECT_TRUE(outcome.Logged("The patch service gave no answer within 2 s; giving up"));
    EXPECT_TRUE(outcome.Logged("Reporting error string: http_patch_status_-1 additionalInfo: " + m_url));
    EXPECT_TRUE(outcome.Logged("Post to patch service failed after 3 attempts."));
    EXPECT_EQ(outcome.manifest, "old manifest");
}

// Slow is not silent: a reply that keeps coming is read to its end past the bound.
TEST_F(AgentVersionQueryTest, AReplyThatKeepsComingIsReadPastTheBound)
{
    const std::string xml = PatchService::WriteReply(PatchService::AgentReplyRecords(31, "slow manifest"));
    // The added 1 makes up for the rounding of the division, so the reply takes no longer than 3
    // s, and keeps the rate above zero.
    const std::uint64_t rate = xml.size() / 3 + 1; // about 3 s for the whole reply
    ASSERT_TRUE(Peer().Script(m_path, PeerReply{.body = xml, .rate = rate}));
    const auto start = std::chrono::steady_clock::now();
    // The whole reply takes longer than both limits, 1000 ms and 1500 ms. It can only succeed if
    // the first measures silence and the second does not cut off data that is still arriving.
    const Outcome outcome = Query(m_url, 1000, 1500);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_FALSE(outcome.error.has_value()) << "error " << outcome.error.value_or(0);
    EXPECT_EQ(outcome.version, 31);
    EXPECT_EQ(outcome.manifest, "slow manifest");
    // The reply was read in one go and not asked for again.
    EXPECT_EQ(RequestCount(), 1u);
}

TEST_F(AgentVersionQueryTest, NoServiceListeningIsAConnectionError)
{
    // A port nobody listens on: bound, never listened, closed.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    // Zeroes the port as well, which lets the system pick a free one at bind. getsockname then
    // reads back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Closed before the query, so that a connection to the port is refused.
    close(probe);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/patch";
    const Outcome outcome = Query(url);
    EXPECT_EQ(outcome.error, 40);
    EXPECT_TRUE(outcome.Logged("Reporting error string: http_patch_error_8 additionalInfo: " + url));
    // No URL at all: the same error.
    const Outcome noUrl = Query("");
    EXPECT_EQ(noUrl.error, 40);
    // Only the start of the string is checked, without the number that follows it.
    EXPECT_TRUE(noUrl.Logged("Reporting error string: http_patch_error_"));
}

TEST_F(AgentVersionQueryTest, AReplyTooLargeIsRefused)
{
    // One byte over the cap is enough to be refused.
    ASSERT_TRUE(Peer().Script(m_path, PeerReply{.generate = kMaxVersionReplyBytes + 1}));
    const Outcome outcome = Query(m_url);
    EXPECT_EQ(outcome.error, 40);
    EXPECT_EQ(outcome.status, 5); // the data was refused
}

// The cap acts as the reply arrives: a reply far past it is never held whole, on any
// of the attempts.
TEST_F(AgentVersionQueryTest, AReplyFarPastTheCapIsRefusedAsItArrives)
{
    // 1 GiB for each attempt, far more than the process may grow below.
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 30;
    ASSERT_TRUE(Peer().Script(m_path, PeerReply{.generate = kHuge}));
    // Taken before the query, as the peak also covers whatever ran earlier in this process.
    const long peakBeforeKb = PeakResidentKb();
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = Query(m_url);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.error, 40);
    EXPECT_EQ(outcome.status, 5);
    // A refused reply is still retried, so the cap has to hold ten times over.
    EXPECT_EQ(RequestCount(), 10u);
    std::cout << "peak resident " << peakBeforeKb / 1024 << " MiB before, " << PeakResidentKb() / 1024
              << " MiB after, in " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms"
              << std::endl;
    // 512 MiB is half of one reply. This leaves room for buffers and the sanitizers' own memory,
    // but not for a reply held whole.
    EXPECT_LT(PeakResidentKb() - peakBeforeKb, long{512} * 1024) << "a reply was held whole";
    // Ten attempts of 16 MiB each, not of 1 GiB.
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}

TEST_F(AgentVersionQueryTest, TheResponseIsLoggedOnOneLine)
{
    const std::string xml = PatchService::WriteReply(PatchService::AgentReplyRecords(4, "m"), {.indented = true});
    // Without a line break in the reply the test would prove nothing.
    ASSERT_NE(xml.find('\n'), std::string::npos);
    ASSERT_TRUE(Peer().Script(m_path, XmlReply(xml)));
    const Outcome outcome = Query(m_url);
    EXPECT_EQ(outcome.version, 4);
    EXPECT_EQ(outcome.manifest, "m");
    std::string oneLine = xml;
    // Only the line breaks go. The indentation stays and is expected in the log.
    std::erase(oneLine, '\n');
    EXPECT_TRUE(outcome.Logged("Version query response: " + oneLine));
}

TEST_F(AgentVersionQueryTest, TheVersionerKeepsOnlyTheLastAnswer)
{
    // The first query gets a good answer and the second a 404, on the same Versioner.
    ASSERT_TRUE(Peer().Script(m_path, {XmlReply(PatchService::WriteReply(PatchService::AgentReplyRecords(1, "m"))),
                                       PeerReply{.status = 404}}));
    Versioner versioner;
    ASSERT_TRUE(versioner.Query(AgentVersionRecords(), m_url));
    VersionValues values;
    ASSERT_TRUE(versioner.FindValues(AgentProgramCode(), AgentPlatformComponent(), "any version", values));
    // The record has six fields, the version and the manifest being the last two.
    EXPECT_EQ(values.size(), 6u);
    EXPECT_NE(versioner.Find(AgentProgramCode(), AgentCdnComponent()), nullptr);
    EXPECT_FALSE(versioner.Query(AgentVersionRecords(), m_url));
    // The failed query has dropped the earlier records, so a caller cannot take an old answer for
    // the result of the new query.
    EXPECT_EQ(versioner.Find(AgentProgramCode(), AgentPlatformComponent()), nullptr);
    EXPECT_EQ(versioner.GetStatus(), 3);
}

TEST_F(AgentVersionQueryTest, ThePatchServiceToolScriptsThePeer)
{
    // Kept in a variable because argv below holds only a pointer into it.
    const std::string port = std::to_string(Peer().Port());
    // The tool is told to script two 503 replies, one dropped connection and then the answer,
    // which makes the four requests expected below. The path is the test's own, so TearDown clears
    // it. The list has to end with a null pointer.
    const char* argv[] = {HALVORNE_PATCHSERVICE_EXECUTABLE,
                          "--agent-version", "2901", "--manifest", "http://127.0.0.1:1/m?a&b",
                          "--peer-port", port.c_str(), "--path", m_path.c_str(),
                          "--fail", "2:503", "--drop", "1", nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so success is 0. The cast is needed because its
    // parameter takes pointers to non-const characters.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    // The query may only start once the tool has exited, as the script is not sure to be at the
    // peer before that.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const Outcome outcome = Query(m_url);
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(outcome.version, 2901);
    EXPECT_EQ(outcome.manifest, "http://127.0.0.1:1/m?a&b");
    EXPECT_EQ(RequestCount(), 4u);
    EXPECT_TRUE(outcome.Logged("succeeded after 4 attempts."));
}

TEST_F(AgentVersionQueryTest, AQuitBeforeOrDuringTheQueryIsAQuitNotAnError)
{
    // The flag belongs to the shared GUI, not to the query, so it has to be put back after each
    // round.
    std::atomic<bool>& quit = Gui().Flags().quit;
    for (const bool during : {false, true})
    {
        SCOPED_TRACE(during ? "while the service holds its reply" : "before the query");
        ASSERT_TRUE(Peer().Reset(m_path));
        // The reply is held for 30 s, so within the 10 s allowed below only the quit can end the
        // query.
        ASSERT_TRUE(Peer().Script(m_path, PeerReply{.body = "<version/>", .delayMs = 30000}));
        // In the first round the flag is already set when the query starts. In the second the
        // thread sets it once the request has reached the peer.
        quit.store(!during);
        std::thread quitter([&] {
            if (during)
            {
                (void)Peer().WaitForRequests(m_path, 1, std::chrono::seconds(30));
                // Gives the query time to settle into waiting for the reply before the quit comes.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                quit.store(true);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = Query(m_url);
        const auto took = std::chrono::steady_clock::now() - start;
        // Joined before the flag is cleared; otherwise the thread could set it again afterwards
        // and stop the next query.
        quitter.join();
        quit.store(false);
        EXPECT_FALSE(outcome.error.has_value()) << "error " << outcome.error.value_or(0);
        EXPECT_FALSE(outcome.answered);
        EXPECT_EQ(outcome.status, 9);
        // A quit that is already there keeps the query from sending anything, and one that comes
        // during the wait keeps it from trying again.
        EXPECT_EQ(RequestCount(), during ? 1u : 0u);
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_FALSE(outcome.Logged("Reporting error string:")) << "a quit is no failure to report";
        EXPECT_TRUE(outcome.Logged("Version query stopped by the quit"));
        EXPECT_EQ(outcome.manifest, "old manifest");
        EXPECT_EQ(outcome.version, -7);
    }
}
