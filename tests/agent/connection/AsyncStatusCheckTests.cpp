// Finding, querying and starting the Agent: the bundle search over a fixture tree, the
// override file, the port file, status replies of the peer (and scripted bad ones), and
// launching the peer as the Agent and waiting for it.

#include "agent/connection/AsyncStatusCheck.h"
#include "agent/transport/AgentRequest.h"

#include "tests/agent/support/AgentPeerFixture.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace Agent;
using AgentTest::AgentTree;
using AgentTest::PeerControl;

namespace
{
// Returns the path whether or not the search succeeded: on a failure GetAgentPath still writes the
// candidate it ended with, and only its return value, passed on through found, tells the two
// apart.
std::string AgentPath(const AsyncStatusCheck& check, bool* found = nullptr)
{
    char buffer[1024];
    const bool ok = check.GetAgentPath(buffer, sizeof buffer);
    if (found != nullptr)
    {
        *found = ok;
    }
    return buffer;
}
} // namespace

TEST(AgentDiscoveryTexts, PortTextsFollowThePrefixRuleWithinRange)
{
    // Leading white space and a sign are skipped, then digits are read up to the first other
    // character: "\t 7 8" gives 7 and "12ab" gives 12. An empty text or a number outside 0 to
    // 65535 gives 1120, but a text without digits, such as "abc", gives 0.
    const struct
    {
        const char* text;
        int port;
    } cases[] = {
        {"1234\n", 1234}, {"", 1120},    {"abc", 0},      {"  +80", 80},   {"65535", 65535},
        {"65536", 1120},  {"-5", 1120},  {"-0", 0},       {"99999999999999999999", 1120},
        {"12ab", 12},     {"\t 7 8", 7}, {"0", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(PortFromText(c.text), c.port) << '"' << c.text << '"';
    }
}

TEST(AgentDiscoveryTexts, NamesOfThePortFileOverrideFileChannelAndArguments)
{
    // The extension is replaced, or .dat added where there is none. A dot in a folder's name
    // doesn't count, so /a.b/Agent keeps its folder, and a slash at the end is dropped first.
    EXPECT_EQ(PortFilePath("/a/Agent.app"), "/a/Agent.dat");
    EXPECT_EQ(PortFilePath("/a.b/Agent"), "/a.b/Agent.dat");
    EXPECT_EQ(PortFilePath("/a/Agent.app/"), "/a/Agent.dat");

    // For a program inside a bundle the path is first cut back to the bundle, so the file lies
    // beside Setup.app and not inside it. A path without an extension has no override file, which
    // the empty result stands for.
    EXPECT_EQ(OverrideFilePath("/x/Setup.app/Contents/MacOS/Setup"), "/x/Setup.DEBUG");
    EXPECT_EQ(OverrideFilePath("/x/Setup.app"), "/x/Setup.DEBUG");
    EXPECT_EQ(OverrideFilePath("/x/y/setup.bin"), "/x/y/setup.DEBUG");
    EXPECT_EQ(OverrideFilePath("/x.y/setup"), "") << "a dot of a folder is no extension";
    EXPECT_EQ(OverrideFilePath("setup"), "");

    // Names match in any letter case. No name at all, empty or null, means the same channel as
    // retail.
    const struct
    {
        const char* name;
        int channel;
    } channels[] = {{"beta", 3}, {"Beta", 3}, {"PTR", 4}, {"default", 1}, {"retail", 2}, {"", 2}, {nullptr, 2}};
    for (const auto& c : channels)
    {
        EXPECT_EQ(ChannelFromName(c.name), c.channel) << (c.name ? c.name : "null");
    }

    // The result is one text with a line feed between arguments. Channel 1 adds no switcher, 0 and
    // 2 both give retail, and an empty session leaves its argument out.
    EXPECT_EQ(MakeLaunchArguments("enUS", "", 1), "--locale=enUS");
    EXPECT_EQ(MakeLaunchArguments("enUS", "s1", 0), "--locale=enUS\n--session=s1\n--switcherretail");
    EXPECT_EQ(MakeLaunchArguments("deDE", "", 2), "--locale=deDE\n--switcherretail");
    EXPECT_EQ(MakeLaunchArguments("deDE", "", 3), "--locale=deDE\n--switcherbeta");
    EXPECT_EQ(MakeLaunchArguments("deDE", "x", 4), "--locale=deDE\n--session=x\n--switcherptr");
    // Line feeds separate the arguments, so they are taken out of the values: the session
    // s\n--switcherbeta stays one argument, --session=s--switcherbeta.
    EXPECT_EQ(MakeLaunchArguments("en\nUS", "s\n--switcherbeta", 1), "--locale=enUS\n--session=s--switcherbeta")
        << "a value adds no argument";
    // Whether there is a session is decided after the line feeds are gone, so a lone line feed
    // counts as none.
    EXPECT_EQ(MakeLaunchArguments("enUS", "\n", 1), "--locale=enUS");
}

TEST(AgentDiscovery, BundleSearchOverAFixtureTree)
{
    AgentTree tree;
    TestSupport::ScopedEnvironment environment;
    // The folder doesn't exist yet. It keeps the search within the fixture and away from the
    // machine's real shared data.
    environment.Set("HALVORNE_SHARED_DATA_DIR", tree.Root() + "/shared");

    // Inside the installation, in any letter case: cut before "/Apps/Wyndmoor/".
    std::filesystem::create_directories(tree.Root() + "/Apps/Wyndmoor/Setup");
    bool found = false;
    EXPECT_EQ(AgentPath(AsyncStatusCheck(tree.BasePath(), "enUS", "", "default"), &found), tree.Bundle());
    EXPECT_TRUE(found);
    // The letter case differs from the folder created above. The match is made on the text of the
    // path, and what precedes it keeps its own case, so the same bundle is found.
    const std::string mixedCase = tree.Root() + "/APPS/wyndmoor/Setup/Setup";
    EXPECT_EQ(AgentPath(AsyncStatusCheck(mixedCase, "enUS", "", "default"), &found), tree.Bundle());
    EXPECT_TRUE(found);
    // A base folder without it gets both joined on whole.
    EXPECT_EQ(AgentPath(AsyncStatusCheck(tree.Root() + "/", "enUS", "", "default"), &found), tree.Bundle());
    EXPECT_TRUE(found);

    // Elsewhere: the shared data folder, and when that has none either, its candidate.
    const std::string shared = tree.Root() + "/shared/Wyndmoor/Agent/Agent.app";
    // This base lies outside an Apps/Wyndmoor folder and has no Agent below it, so the search goes
    // on to the shared data folder.
    AgentTree other;
    EXPECT_EQ(AgentPath(AsyncStatusCheck(other.Root() + "/x/Setup", "enUS", "", "default"), &found), shared);
    // The same path is returned before and after the folder is made; only found changes.
    EXPECT_FALSE(found);
    // An empty folder is enough for the search, which doesn't look inside for a program. A bundle
    // without one fails later, at the launch.
    std::filesystem::create_directories(shared);
    EXPECT_EQ(AgentPath(AsyncStatusCheck(other.Root() + "/x/Setup", "enUS", "", "default"), &found), shared);
    EXPECT_TRUE(found);
}

TEST(AgentDiscovery, OverrideFileBesideTheBundleOnlyWhenItIsTheUsersAlone)
{
    AgentTree tree;
    const std::string elsewhere = tree.Root() + "/elsewhere";
    // Two bundles at different depths, so that each key of the override file leads to its own:
    // agentdir names the folder that holds Agent.app, wynddir the one above Agent/Agent.app.
    tree.Install(elsewhere + "/Agent.app");
    tree.Install(elsewhere + "/W/Agent/Agent.app");
    std::filesystem::create_directories(tree.Root() + "/Apps/Wyndmoor/Setup.app/Contents/MacOS");
    const std::string base = tree.Root() + "/Apps/Wyndmoor/Setup.app/Contents/MacOS/Setup";
    const std::string overrideFile = tree.Root() + "/Apps/Wyndmoor/Setup.DEBUG";
    // agentdir wins over wynddir even when it comes second, and lines may end in CR LF. A folder
    // without a bundle, a line without an equals sign, a path that is too long, or a file that its
    // group or others may write (0664, 0666) makes the search go on as if there were no override.
    const struct
    {
        const char* name;
        std::string text;
        mode_t mode;
        std::string expected;
    } cases[] = {
        {"agentdir", "agentdir=" + elsewhere + "\n", 0644, elsewhere + "/Agent.app"},
        {"wynddir", "x\r\nwynddir=" + elsewhere + "/W\r\n", 0600, elsewhere + "/W/Agent/Agent.app"},
        {"both", "wynddir=" + elsewhere + "/W\nagentdir=" + elsewhere, 0644, elsewhere + "/Agent.app"},
        {"no folder there", "agentdir=" + tree.Root() + "/none\n", 0644, tree.Bundle()},
        {"no key", "agentdir " + elsewhere, 0644, tree.Bundle()},
        {"writable by others", "agentdir=" + elsewhere, 0666, tree.Bundle()},
        {"writable by the group", "agentdir=" + elsewhere, 0664, tree.Bundle()},
        {"too long", "agentdir=/" + std::string(2000, 'a'), 0644, tree.Bundle()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The same file is rewritten with each case's text and mode, and a new check reads it each
        // time.
        AgentTest::WriteText(overrideFile, c.text, c.mode);
        EXPECT_EQ(AgentPath(AsyncStatusCheck(base, "enUS", "", "default")), c.expected);
    }
    // A link to a sound file is not honoured either.
    const std::string target = tree.Root() + "/target.txt";
    // The target's text and mode would be accepted in a plain file, so the link itself is the only
    // reason left to refuse it.
    AgentTest::WriteText(target, "agentdir=" + elsewhere, 0644);
    // symlink fails when the name is already taken, so the last case's file has to go first.
    unlink(overrideFile.c_str());
    ASSERT_EQ(0, symlink(target.c_str(), overrideFile.c_str()));
    EXPECT_EQ(AgentPath(AsyncStatusCheck(base, "enUS", "", "default")), tree.Bundle());
}

class AgentStatusQuery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_port = m_tree.Start({"--session=peer-session"});
        ASSERT_GT(m_port, 0);
    }

    // A new check remembers no URL from an earlier query and therefore starts from the port file.
    AsyncStatusCheck Check() const { return AsyncStatusCheck(m_tree.BasePath(), "enUS", "", "default"); }
    PeerControl Control() const { return PeerControl(m_port); }

    AgentTree m_tree;
    int m_port = 0;
};

TEST_F(AgentStatusQuery, ReadsThePeersStatusThroughItsPortFile)
{
    AsyncStatusCheck check = Check();
    ASSERT_TRUE(check.QueryStatus(5000));
    const AsyncStatusCheck::Status status = check.GetStatus();
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.result, 0);
    EXPECT_EQ(status.port, m_port);
    EXPECT_STREQ(status.version, "1.2.3.4");
    EXPECT_STREQ(status.authorization, AgentTest::kPeerToken);
    EXPECT_STREQ(status.session, "peer-session");
    EXPECT_EQ(status.userId, std::to_string(getuid()));
    EXPECT_GT(status.pid, 0);
    EXPECT_EQ(check.LastUrl(), "http://127.0.0.1:" + std::to_string(m_port) + "/agent");
    const std::vector<AgentTest::PeerRequest> queries = Control().Requests("/agent");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].headers.at("PID"), std::to_string(getpid()));
    EXPECT_EQ(queries[0].headers.at("User-Agent"), "Halvorne Web Client");
    // The status query can't carry a token, since it is the request that fetches it.
    EXPECT_EQ(queries[0].headers.count("Authorization"), 0u);

    // Without a port file the status URL uses 1120.
    unlink(m_tree.PortFile().c_str());
    AsyncStatusCheck fresh = Check();
    (void)fresh.QueryStatus(200);
    // Only the URL counts. Whether something on this machine answers on 1120 is left open, so the
    // query's result is ignored.
    EXPECT_EQ(fresh.LastUrl(), "http://127.0.0.1:1120/agent");
    // A successful query's URL is asked first next time, without the port file.
    EXPECT_TRUE(check.QueryStatus(5000));
    // The port file is gone by now, so the port can only come from the URL this check kept from
    // its first query.
    EXPECT_EQ(check.GetStatus().port, m_port);
}

TEST_F(AgentStatusQuery, MalformedOrRedirectingStatusRepliesFail)
{
    // The quotation marks keep their backslashes because this text is placed inside a JSON string
    // of the scripted reply.
    const std::string good = R"({\"version\": \"2.0\", \"pid\": 77})";
    // Each bad reply spoils one thing. The version may have 31 characters but not 32; a version
    // that is too long fails the query and is not cut short. A pid must be there and be a number.
    const struct
    {
        const char* name;
        std::string reply;
        bool ok;
    } cases[] = {
        {"good", R"({"body": ")" + good + R"("})", true},
        {"not 200", R"({"status": 500, "body": ")" + good + R"("})", false},
        {"long version", R"({"body": "{\"version\": \")" + std::string(32, 'v') + R"(\", \"pid\": 1}"})", false},
        {"31 characters", R"({"body": "{\"version\": \")" + std::string(31, 'v') + R"(\", \"pid\": 1}"})", true},
        {"no version", R"({"body": "{\"pid\": 1}"})", false},
        {"pid letters", R"({"body": "{\"version\": \"1\", \"pid\": abc}"})", false},
        {"no pid", R"({"body": "{\"version\": \"1\"}"})", false},
        {"redirect", R"({"status": 302, "location": "/real", "body": ""})", false},
        {"empty", R"({"body": ""})", false},
    };
    // A complete status waits at the redirect's target, so a query that followed the redirect
    // would succeed and show up in the peer's record.
    ASSERT_TRUE(Control().Script("GET", "/real", {R"({"body": ")" + good + R"("})"}));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Control().Script("GET", "/agent", {c.reply}));
        AsyncStatusCheck check = Check();
        EXPECT_EQ(check.QueryStatus(5000), c.ok);
        // A failed query leaves 803 whatever was wrong with the reply, a good one 0.
        EXPECT_EQ(check.GetResult(), c.ok ? 0 : 803);
    }
    EXPECT_TRUE(Control().Requests("/real").empty()) << "the redirect was followed";

    // Negative pid, compact layout, and a token too long to keep.
    ASSERT_TRUE(Control().Script("GET", "/agent",
                                 {R"({"body": "{\"version\": \"3\", \"pid\": -12, \"authorization\": \")" +
                                  std::string(33, 't') + R"(\"}"})"}));
    AsyncStatusCheck negative = Check();
    ASSERT_TRUE(negative.QueryStatus(5000));
    EXPECT_EQ(negative.GetStatus().pid, -12);
    // The token has 33 characters. Unlike a version that is too long, it doesn't fail the query:
    // it is dropped, and the status arrives without one.
    EXPECT_STREQ(negative.GetStatus().authorization, "");
    ASSERT_TRUE(Control().Script("GET", "/agent",
                                 {R"({"body": "{\"version\":\"3\",\"pid\":5,\"user_id\":\"9\",\"session\":\"s\"}"})"}));
    AsyncStatusCheck compact = Check();
    ASSERT_TRUE(compact.QueryStatus(5000));
    // Without a space after the colon the value is jumped over: for "version":"3","pid" the
    // reading starts behind the quote that closes 3 and runs to the next quote, which leaves the
    // comma. The pid has no quotes and still comes out as 5.
    EXPECT_STREQ(compact.GetStatus().version, ",") << "each value runs from its own closing quote";
    EXPECT_EQ(compact.GetStatus().userId, ",");
    EXPECT_EQ(compact.GetStatus().pid, 5);
}

// A status reply has the cap of every Agent reply: one past it is refused as it comes,
// and a start then ends at once, read once and launching nothing (the Agent runs).
TEST_F(AgentStatusQuery, AStatusReplyPastTheCapIsRefusedAtOnceAndNothingIsLaunched)
{
    ASSERT_TRUE(Control().Script("GET", "/agent", {R"({"status": 200, "bodySize": )" +
                                                   std::to_string(kMaxReplyBytes) + "}"}));
    AsyncStatusCheck atTheCap = Check();
    EXPECT_FALSE(atTheCap.QueryStatus(5000)) << "no version in it";
    // A reply of exactly kMaxReplyBytes is still accepted and fails only for what it lacks. One
    // byte more sets the flag.
    EXPECT_FALSE(atTheCap.LastReplyTooLarge());

    ASSERT_TRUE(Control().Script("GET", "/agent", {R"({"status": 200, "bodySize": )" +
                                                   std::to_string(kMaxReplyBytes + 1) + "}"}));
    AsyncStatusCheck justPast = Check();
    EXPECT_FALSE(justPast.QueryStatus(5000));
    EXPECT_TRUE(justPast.LastReplyTooLarge());

    // Counted beforehand, because the two queries above are in the peer's record as well. The
    // start may add just one.
    const std::size_t asked = Control().Requests("/agent").size();
    ASSERT_TRUE(Control().Script("GET", "/agent", {R"({"status": 200, "bodySize": 1073741824})"}));
    AsyncStatusCheck check = Check();
    const auto start = std::chrono::steady_clock::now();
    // A reply that is too large still proves that an Agent is running, so the start neither asks
    // again nor launches a second one.
    EXPECT_FALSE(check.StartAgent(true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the reply was read whole";
    EXPECT_TRUE(check.LastReplyTooLarge());
    EXPECT_EQ(check.Launches(), 0u);
    EXPECT_EQ(Control().Requests("/agent").size(), asked + 1);
}

TEST(AgentStart, LaunchesThePeerAsTheAgentAndWaitsForIt)
{
    AgentTree tree;
    AsyncStatusCheck check(tree.BasePath(), "deDE", "sess-1", "beta");
    // A wide window, since a real process has to come up and write its port file first.
    check.windowMs = 20000;
    ASSERT_TRUE(check.StartAgent(false));
    const AsyncStatusCheck::Status status = check.GetStatus();
    // The check launched this process, so the tree is told its pid.
    tree.Adopt(status.pid);
    EXPECT_EQ(status.result, 0);
    EXPECT_STREQ(status.session, "sess-1") << "the peer took the session it was started with";
    // The port comes from the status, because the peer wasn't started through the tree, which
    // would have returned it.
    const PeerControl control(status.port);
    // The one argument text arrives split at its line feeds.
    EXPECT_EQ(control.Arguments(), R"(["--locale=deDE", "--session=sess-1", "--switcherbeta"])");
    // A second start finds it running and launches nothing.
    AsyncStatusCheck again(tree.BasePath(), "deDE", "", "beta");
    ASSERT_TRUE(again.StartAgent(true));
    // The same pid means the second start found the first peer. It passes no session, which makes
    // no difference to an Agent that already runs.
    EXPECT_EQ(again.GetStatus().pid, status.pid);
}

// The Agent is installed and not running, and its port file names a port that a program
// of the same user has taken since: it accepts and never answers. That port is given up
// within a few seconds and the installed Agent is started, well inside the start's limit.
TEST(AgentStart, AStalePortThatNeverAnswersIsGivenUpAndTheInstalledAgentStarted)
{
    AgentTree tree;
    const TestSupport::LoopbackSocket silent; // the kernel takes connections; nobody reads them
    const int stalePort = silent.Port();
    ASSERT_GT(stalePort, 0);
    AgentTest::WriteText(tree.PortFile(), std::to_string(stalePort) + "\n", 0644);

    AsyncStatusCheck check(tree.BasePath(), "enUS", "", "default");
    // The limit lies above the 12 seconds demanded below, so the silent port has to be given up by
    // the query's own time-out and not by the end of the whole start.
    check.startLimitMs = 20000;
    const auto start = std::chrono::steady_clock::now();
    const bool started = check.StartAgent(false);
    // Taken before the checks and the hand-over, so that only the start itself is measured.
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(started) << "result " << check.GetResult();
    tree.Adopt(check.GetStatus().pid);
    EXPECT_EQ(check.Launches(), 1u);
    // The launched peer answers on a port of its own, so the stale number was not used again after
    // the launch.
    EXPECT_NE(check.GetStatus().port, stalePort);
    EXPECT_LT(took, std::chrono::seconds(12));
}

TEST(AgentStart, NoBundleOrAFailingLaunchEndsWithItsResult)
{
    AgentTree missing(false);
    TestSupport::ScopedEnvironment environment;
    environment.Set("HALVORNE_SHARED_DATA_DIR", missing.Root());
    {
        AsyncStatusCheck check(missing.BasePath(), "enUS", "", "default");
        // Shortens the wait so that the failing start ends soon.
        check.windowMs = 300;
        EXPECT_FALSE(check.StartAgent(false));
        // 2111 stands for no bundle found. The second half has a bundle folder without a program
        // in it, so the search succeeds and the launch fails, with 2115.
        EXPECT_EQ(check.GetResult(), 2111);
    }
    AgentTree broken(false);
    std::filesystem::create_directories(broken.Bundle() + "/Contents/MacOS");
    AsyncStatusCheck check(broken.BasePath(), "enUS", "", "default");
    check.windowMs = 300;
    EXPECT_FALSE(check.StartAgent(false));
    EXPECT_EQ(check.GetResult(), 2115);
}

TEST(AgentStart, CancelEndsTheWaitForAnAgentThatNeverAnswers)
{
    AgentTree tree(false);
    std::filesystem::create_directories(tree.Bundle() + "/Contents/MacOS");
    // The program starts well and exits at once, so the launch succeeds but no status ever comes,
    // and the check stays in its wait.
    AgentTest::WriteText(tree.Bundle() + "/Contents/MacOS/Agent", "#!/bin/sh\nexit 0\n", 0755);
    AsyncStatusCheck check(tree.BasePath(), "enUS", "", "default");
    // The window is far longer than the 10 seconds allowed below, so only Cancel can end the wait
    // in time.
    check.windowMs = 60000;
    ASSERT_TRUE(check.StartAsync());
    EXPECT_TRUE(check.IsRunning());
    // Gives the check's thread time to launch the program and begin to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    check.Cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Asked right after Cancel, so the run has to be over by the time Cancel returns.
    EXPECT_FALSE(check.IsRunning());
}

// An Agent that stops again after each start is launched at most maxLaunches times by
// one status check (one run); the start after that fails without a launch.
TEST(AgentStart, AnAgentThatKeepsStoppingIsLaunchedOnlyUpToTheCap)
{
    AgentTree tree(false);
    std::filesystem::create_directories(tree.Bundle() + "/Contents/MacOS");
    const std::string launches = tree.Root() + "/launches.txt";
    // The script adds a line to the file for each start. The path becomes part of a shell command
    // and is therefore quoted.
    AgentTest::WriteText(tree.Bundle() + "/Contents/MacOS/Agent",
                         "#!/bin/sh\necho launched >> " + AgentTest::Quote(launches) + "\nexit 0\n", 0755);
    AsyncStatusCheck check(tree.BasePath(), "enUS", "", "default");
    // Checks the default first; the lower cap after it keeps the test short.
    EXPECT_EQ(check.maxLaunches, kMaxAgentLaunches);
    check.maxLaunches = 2;
    check.windowMs = 300;
    // All four starts use the same check, because the launches are counted over its whole life.
    // Starts 0 and 1 launch the program and wait in vain (803); starts 2 and 3 find the cap of 2
    // used up and fail at once with 2115.
    for (int start = 0; start < 4; ++start)
    {
        SCOPED_TRACE(start);
        EXPECT_FALSE(check.StartAgent(false));
        EXPECT_EQ(check.GetResult(), start < 2 ? 803 : 2115);
    }
    EXPECT_EQ(check.Launches(), 2u);
    // Launches() is the check's own count; the file shows what really ran. The shell writes its
    // line some time after the launch, hence the wait.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return TestSupport::ReadFile(launches) == "launched\nlaunched\n"; }))
        << TestSupport::ReadFile(launches);
}

// A running Agent whose status trickles in or never comes, and whose program, started
// again, answers nothing: the start ends by its whole limit, not by the no-progress
// time-outs of its queries (which a trickle never meets); a quit ends it at once.
TEST(AgentStart, AStartEndsByItsLimitHoweverTheStatusComesAndAtOnceOnAQuit)
{
    AgentTree tree;
    const int port = tree.Start();
    ASSERT_GT(port, 0);
    // Replaces the program in the bundle while the started peer keeps running, so anything the
    // check launches exits without answering and the scripted peer stays the only one to reply.
    AgentTest::WriteText(tree.Bundle() + "/Contents/MacOS/Agent", "#!/bin/sh\nexit 0\n", 0755);
    const PeerControl control(port);
    // The trickle keeps bringing bytes, so a time-out for lack of progress never fires. The held
    // reply brings none for 600000 ms, ten minutes.
    const struct
    {
        const char* name;
        const char* reply;
    } replies[] = {
        {"trickle", R"({"status": 200, "bodySize": 4096, "trickleMs": 200})"},
        {"held", R"({"delayMs": 600000})"},
    };
    for (const auto& reply : replies)
    {
        SCOPED_TRACE(reply.name);
        ASSERT_TRUE(control.Script("GET", "/agent", {reply.reply}));
        AsyncStatusCheck check(tree.BasePath(), "enUS", "", "default");
        check.startLimitMs = 1500;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(check.StartAgent(false));
        // The limit is 1.5 seconds; the rest is room for a slow machine, yet far less than either
        // reply would take.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        // Only failure is asked for, since the result depends on the step at which the limit
        // struck.
        EXPECT_NE(check.GetResult(), 0);
    }
    // Declared before the check that points to it, so the flag outlives the check.
    std::atomic<bool> quit{false};
    // This check keeps its default limit, and the peer still holds its replies back, so the start
    // has to end through the quit flag, raised after 300 ms.
    AsyncStatusCheck check(tree.BasePath(), "enUS", "", "default");
    check.quit = &quit;
    std::thread quitter([&quit] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        quit = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(check.StartAgent(false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the held query went on";
    // The thread writes to the local flag, so it must be finished before the test returns.
    quitter.join();
    // Once quit, nothing is asked any more.
    const std::size_t asked = control.Requests("/agent").size();
    // The flag is still set, so the query fails before it sends anything; the peer's count below
    // confirms it.
    EXPECT_FALSE(check.QueryStatus(5000));
    EXPECT_EQ(control.Requests("/agent").size(), asked);
}
