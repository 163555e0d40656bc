// The whole first Setup run against local peers (tests/bootstrap/startup/SetupRunFixture.h).

#include "tests/bootstrap/startup/SetupRunFixture.h"

#include <iostream>

namespace
{
using SetupRunTesting::kAgentVersion;
using SetupRunTesting::kRunLimit;
using SetupRunTesting::ReadAll;
using SetupRunTesting::SetupRunTests;

TEST_F(SetupRunTests, AFirstSetupInstallsAndLaunchesTheClient)
{
    TestSupport::PrivateHttpPeer content(m_dir.Path());
    TestSupport::PrivateHttpPeer patch;
    ASSERT_TRUE(content.Running() && patch.Running());
    ScriptCurrentAgent(content, patch);

    const int status = RunProgram({"--mode=setup", "--locale=enUS", "--patchurl=" + patch.Client().Url("")});
    const std::string log = RunLog();
    ASSERT_EQ(status, 0) << log;

    const std::vector<std::string> expected = {"STATE_CHECK_ENVIRONMENT", "STATE_RUN_AS_TEMPORARY",
                                               "STATE_EXTRACT_AGENT",     "STATE_START_AGENT",
                                               "STATE_CHECK_AGENT",       "STATE_UPDATE_AGENT",
                                               "STATE_CHECK_CLIENT",      "STATE_CHECK_UNREGISTERED_CLIENT",
                                               "STATE_CHECK_CLIENT",      "STATE_INSTALL_CLIENT",
                                               "STATE_LAUNCH_CLIENT",     "STATE_EXITING"};
    EXPECT_EQ(States(log), expected) << log;
    EXPECT_NE(log.find("Installed Agent is version 2, remote Agent is version 2"), std::string::npos);
    EXPECT_NE(log.find("Wyndmoor launched successfully."), std::string::npos);
    EXPECT_EQ(log.find("Posting exception"), std::string::npos) << log;
    EXPECT_NE(log.find("Bootstrapper work completed. Shutting down."), std::string::npos);
    EXPECT_EQ(ReadAll(m_dir / "client.txt").find("--uid=voidrunner"), 0u);

    // The patch service was asked once, with the Agent's records.
    const auto posts = patch.Client().Requests("/patch");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].body.find("<record program=\"Agnt\" component=\"Mac\" version=\"1\" />"),
              std::string::npos);
    // The run's locale and region went to the preferences.
    EXPECT_NE(ReadAll(m_dir / "config/net.wyndmoor.plist").find("Ostrel/voidrunner/Locale"),
              std::string::npos);
}

TEST_F(SetupRunTests, AFreshSetupDownloadsExtractsAndStartsTheAgent)
{
    std::filesystem::create_directories(m_dir / "content");
    TestSupport::PrivateHttpPeer content(m_dir / "content");
    TestSupport::PrivateHttpPeer patch;
    ASSERT_TRUE(content.Running() && patch.Running());
    const std::string manifest = PublishPackage(content, false);
    ASSERT_TRUE(patch.Client().ScriptJson(PatchService::AgentReplyScriptJson(kAgentVersion, manifest)));

    const int status = RunProgram({"--mode=setup", "--locale=enUS", "--patchurl=" + patch.Client().Url("")});
    const std::string log = RunLog();
    EXPECT_NE(log.find("Agent is missing. Will download Agent."), std::string::npos) << log;
    EXPECT_NE(log.find("Extracting from archive: " + m_agentFolder + "/SetupOSX.vnq"), std::string::npos)
        << log;
    // The extracted Agent, its launcher executable, and the package removed.
    EXPECT_EQ(TestSupport::ModeOf(m_agentFolder + "/Agent.app/Contents/MacOS/Agent"), 0755);
    EXPECT_EQ(ReadAll(m_agentFolder + "/Agent.2/Agent.app/Contents/MacOS/halvorne-agent-peer"),
              ReadAll(HALVORNE_AGENT_PEER));
    EXPECT_FALSE(std::filesystem::exists(m_agentFolder + "/SetupOSX.vnq"));
    EXPECT_FALSE(content.Client().Requests("/agent/SetupOSX.vnq").empty());
    // The downloaded Agent was started and ran the install to the client's launch.
    EXPECT_TRUE(std::filesystem::exists(m_dir / "agent.pid")) << log;
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("Posting exception"), std::string::npos) << log;
    EXPECT_NE(log.find("Wyndmoor launched successfully."), std::string::npos) << log;
    EXPECT_EQ(ReadAll(m_dir / "client.txt").find("--uid=voidrunner"), 0u);
}

TEST_F(SetupRunTests, AFreshSetupStopsAtAPackageWhoseSignatureDoesNotHold)
{
    // One flipped byte in the middle of the package: the signature check refuses it
    // before anything is written, error 80 in the Agent's zone.
    std::filesystem::create_directories(m_dir / "content");
    TestSupport::PrivateHttpPeer content(m_dir / "content");
    TestSupport::PrivateHttpPeer patch;
    ASSERT_TRUE(content.Running() && patch.Running());
    const std::string manifest = PublishPackage(content, true);
    ASSERT_TRUE(patch.Client().ScriptJson(PatchService::AgentReplyScriptJson(kAgentVersion, manifest)));

    const int status = RunProgram({"--mode=setup", "--locale=enUS", "--patchurl=" + patch.Client().Url("")});
    const std::string log = RunLog();
    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(log.find("Agent is missing. Will download Agent."), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to open file as archive. file="), std::string::npos) << log;
    // The signature failure is told as such, with the library's verdict and its code.
    EXPECT_NE(log.find("Package signature check failed. file="), std::string::npos) << log;
    EXPECT_NE(log.find(" result=0 error=1244"), std::string::npos) << log;
    EXPECT_NE(log.find("Posting exception to controller: BootstrapperException(code=HVNWDMBTS00000050"),
              std::string::npos)
        << log;
    EXPECT_FALSE(std::filesystem::exists(m_agentFolder + "/Agent.app")) << "nothing of it is extracted";
    EXPECT_FALSE(std::filesystem::exists(m_agentFolder + "/SetupOSX.vnq"))
        << "the attempt removes its package";
    EXPECT_FALSE(std::filesystem::exists(m_dir / "client.txt"));
}
TEST_F(SetupRunTests, WithThePatchServiceUnreachableTheErrorScreenEndsTheRunWithAFailure)
{
    // Nothing listens on the patch service's port: the worker's error reaches the error
    // screen, which the unattended run closes, and the program ends on its own.
    TestSupport::PrivateHttpPeer content(m_dir.Path());
    TestSupport::PrivateHttpPeer patch;
    ASSERT_TRUE(content.Running() && patch.Running());
    ScriptCurrentAgent(content, patch);
    const std::string unreachable = "http://127.0.0.1:1/patch";

    const int status = RunProgram({"--mode=setup", "--locale=enUS", "--patchurl=" + unreachable});
    const std::string log = RunLog();
    EXPECT_EQ(status, 1) << "-1 would be a run that had to be killed\n" << log;
    EXPECT_NE(log.find("Posting exception to controller: BootstrapperException(code=HVNWDMBTS00000028"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Active screen changed: error"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(m_dir / "client.txt"));
}

TEST_F(SetupRunTests, AnInstallBaseThatCannotBeMadeIsNotAFullDiskAndStillLeavesALog)
{
    // The install base lies under a file: it cannot be made, by root either.
    TestSupport::WriteFile(m_dir / "blocked", "not a folder");
    const int status = RunProgram({"--mode=setup", "--locale=enUS", "--wynddir=" + (m_dir / "blocked/Wyndmoor"),
                                   "--patchurl=http://127.0.0.1:1/patch"});
    std::string log;
    const std::string fallback = m_dir / "data/Halvorne/Wyndmoor/Logs";
    if (std::filesystem::is_directory(fallback))
    {
        for (const auto& entry : std::filesystem::directory_iterator(fallback))
        {
            log += ReadAll(entry.path().string());
        }
    }
    EXPECT_EQ(status, 1) << log;
    ASSERT_FALSE(log.empty()) << "no log in " << fallback;
    EXPECT_NE(log.find("cannot be written. Logging to: " + fallback), std::string::npos) << log;
    // The folder that could not be made is what the screen tells, not a full disk.
    EXPECT_NE(log.find("Error shown: HVNWDMBTS0000000F (error 15): The folder " + (m_dir / "blocked/Wyndmoor") +
                       " could not be created."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("(error 12)"), std::string::npos) << log;
}

TEST_F(SetupRunTests, AnInstallBaseBeyondThePathLimitLeavesNoLogWhereTheRunStarted)
{
    // Its Setup folder cannot be placed: the run's log goes to the user's log folder,
    // never to a folder relative to wherever the program was started.
    const std::string started = m_dir / "started-here";
    std::filesystem::create_directories(started);
    m_workingFolder = started;
    std::string base = m_dir.Path();
    while (base.size() < 1100)
    {
        base += "/" + std::string(200, 'w');
    }
    const int status = RunProgram(
        {"--mode=setup", "--locale=enUS", "--wynddir=" + base, "--patchurl=http://127.0.0.1:1/patch"});
    EXPECT_EQ(status, 1);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(started))
    {
        left.push_back(entry.path().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "data/Halvorne/Wyndmoor/Logs"));
}

// Moves the bundle into folders made for it, so that its path is exactly length bytes.
std::string BundleAtPathLength(const std::string& runFolder, const std::string& bundle, std::size_t length)
{
    std::string folder = runFolder + "/deep";
    const std::size_t rest = length - std::string("/" + SetupRunTesting::kBundleName).size();
    while (folder.size() < rest)
    {
        const std::size_t room = rest - folder.size() - 1; // the separator before the name
        folder += "/" + std::string(std::min<std::size_t>(room > 200 && room < 205 ? 100 : room, 200), 'd');
    }
    EXPECT_EQ(folder.size(), rest);
    std::filesystem::create_directories(folder);
    const std::string moved = folder + "/" + SetupRunTesting::kBundleName;
    std::filesystem::rename(bundle, moved);
    EXPECT_EQ(moved.size(), length);
    return moved;
}

TEST_F(SetupRunTests, ABundlePathOf1024BytesOrMoreEndsTheRunWithError90)
{
    const struct
    {
        std::size_t length;
        bool refused;
    } cases[] = {{1024, true}, {1500, true}, {1023, false}};
    for (const auto& c : cases)
    {
        m_bundle = BundleAtPathLength(m_dir.Path(), m_bundle, c.length);
        const int status = RunProgram({"--mode=setup", "--locale=enUS", "--patchurl=http://127.0.0.1:1/patch"});
        const std::string output = ProgramOutput();
        EXPECT_EQ(status, 1) << c.length << "\n" << output;
        const bool refused =
            output.find("Posting exception to controller: BootstrapperException(code=HVNWDMBTS0000005A") !=
            std::string::npos;
        EXPECT_EQ(refused, c.refused) << c.length << "\n" << output;
        std::filesystem::rename(m_bundle, m_dir / SetupRunTesting::kBundleName);
        m_bundle = m_dir / SetupRunTesting::kBundleName;
        std::filesystem::remove_all(m_dir / "deep");
    }
}

TEST_F(SetupRunTests, OfTwoSetupsStartedAtOnceExactlyOneGoesOn)
{
    // A double click: the same bundle started twice at the same moment, one install base.
    TestSupport::PrivateHttpPeer content(m_dir.Path());
    TestSupport::PrivateHttpPeer patch;
    ASSERT_TRUE(content.Running() && patch.Running());
    ScriptCurrentAgent(content, patch);
    const std::vector<std::string> arguments = {"--mode=setup", "--locale=enUS",
                                                "--patchurl=" + patch.Client().Url("")};
    const auto start = std::chrono::steady_clock::now();
    const pid_t first = StartProgram(arguments, m_dir / "first.txt");
    const pid_t second = StartProgram(arguments, m_dir / "second.txt");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // Each is waited for on its own, so the one that stops is timed to its own end.
    std::vector<std::pair<int, double>> ends(2);
    std::thread waitFirst([&] {
        ends[0].first = WaitProgram(first);
        ends[0].second = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    ends[1].first = WaitProgram(second);
    ends[1].second = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    waitFirst.join();
    const std::string log = RunLog();
    std::vector<int> statuses = {ends[0].first, ends[1].first};
    std::sort(statuses.begin(), statuses.end());
    ASSERT_EQ(statuses, (std::vector<int>{0, 1})) << log;
    // The one that stops says why, once; the other runs the whole Setup.
    const std::string stopping = "Another instance of bootstrapper is running. Shutting down...";
    const std::size_t said = log.find(stopping);
    ASSERT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find(stopping, said + 1), std::string::npos) << log;
    EXPECT_NE(log.find("Error shown: HVNWDMBTS0000000B (error 11)"), std::string::npos) << log;
    EXPECT_NE(log.find("Wyndmoor launched successfully."), std::string::npos) << log;
    // For the record: how long the one that stopped took, and its last words.
    const std::size_t stopped = ends[0].first == 1 ? 0 : 1;
    std::cout << "The copy that stopped ended " << ends[stopped].second << " s after the start; the other "
              << ends[1 - stopped].second << " s.\n";
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "shared/Wyndmoor/Setup/voidrunner/Logs"))
    {
        const std::string text = ReadAll(entry.path().string());
        if (text.find(stopping) != std::string::npos)
        {
            std::cout << "Its log ends:\n" << text.substr(text.rfind('\n', text.find(stopping)) + 1) << "\n";
        }
    }
}

} // namespace

namespace
{
// The collection endpoint's posts, oldest first.
std::vector<TestSupport::PeerRequest> Posts(const TestSupport::PrivateHttpPeer& collector)
{
    return collector.Client().Requests("/submit/WYND_APP");
}

// The parameter of a measurement-protocol hit, as sent (escaped).
std::string HitParameter(const std::string& hit, const std::string& name)
{
    const std::regex pattern("(^|&)" + name + "=([^&]*)");
    std::smatch match;
    return std::regex_search(hit, match, pattern) ? match[2].str() : "";
}

// Posts and hits in the order they reached the collector: a post as its message type,
// with the step of session messages ("WYND.BI.BootstrapperSession launcher-start"), a
// hit as "hit " and its type and page ("hit pageview %2Finstall%2Fagent%2F").
std::vector<std::string> PostNames(const std::vector<TestSupport::PeerRequest>& posts)
{
    std::vector<std::string> names;
    for (const TestSupport::PeerRequest& post : posts)
    {
        if (post.path == "/collect")
        {
            names.push_back("hit " + HitParameter(post.body, "t") + " " + HitParameter(post.body, "dp"));
            continue;
        }
        if (post.path != "/submit/WYND_APP")
        {
            continue;
        }
        std::string name = post.Header("irrh-x-proto-message-type");
        if (name == "WYND.BI.BootstrapperSession")
        {
            WYND::BI::BootstrapperSession session;
            EXPECT_TRUE(session.ParseFromString(post.body));
            name += " " + session.step();
        }
        names.push_back(name);
    }
    return names;
}

class SetupRunAnalyticsTests : public SetupRunTests
{
protected:
    // A first Setup, with the Agent current or (fresh) failing to open its package; the
    // exit status.
    int RunSetup(bool fresh = false, unsigned stallMs = 0)
    {
        UseCollector(stallMs);
        std::filesystem::create_directories(m_dir / "content");
        TestSupport::PrivateHttpPeer content(m_dir / "content");
        TestSupport::PrivateHttpPeer patch;
        EXPECT_TRUE(content.Running() && patch.Running());
        if (fresh)
        {
            ScriptUnopenablePackage(content, patch);
        }
        else
        {
            ScriptCurrentAgent(content, patch);
        }
        return RunProgram({"--mode=setup", "--locale=enUS", "--patchurl=" + patch.Client().Url("")});
    }
};
} // namespace

TEST_F(SetupRunAnalyticsTests, TheSessionStartsStepsAndEndsAtTheCollectorInOrder)
{
    const TestSupport::PrivateHttpPeer& collector = m_collector;
    ASSERT_EQ(RunSetup(), 0) << RunLog();

    const auto posts = Posts(collector);
    const std::vector<std::string> names = PostNames(collector.Client().Requests("/"));
    const std::vector<std::string> expected = {"WYND.BI.SessionGenerate",
                                               "WYND.BI.BootstrapperSession launcher-start",
                                               "WYND.BI.BootstrapperSession launcher-stop"};
    EXPECT_EQ(names, expected) << RunLog();
    for (const TestSupport::PeerRequest& post : posts)
    {
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.Header("ir-exchange"), "BIAPI");
    }
    // Nothing else came: no request but to the three analytics paths.
    for (const TestSupport::PeerRequest& request : collector.Client().Requests("/"))
    {
        EXPECT_TRUE(request.path == "/submit/WYND_APP" || request.path == "/collect" ||
                    request.path == "/geoip")
            << request.target;
    }
}

TEST_F(SetupRunAnalyticsTests, WithTheUsersOptOutNothingIsSent)
{
    std::filesystem::create_directories(m_dir / "config");
    TestSupport::WriteFile(m_dir / "config/net.wyndmoor.plist",
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                           "<key>AnalyticsEnabled</key><false/></dict></plist>");
    const TestSupport::PrivateHttpPeer& collector = m_collector;
    ASSERT_EQ(RunSetup(), 0) << RunLog();

    EXPECT_TRUE(Posts(collector).empty());
    EXPECT_TRUE(collector.Client().Requests("/collect").empty());
}

TEST_F(SetupRunAnalyticsTests, ACollectorThatStallsDoesNotHoldUpTheExit)
{
    // Every post waits far longer than the run may take: the queued posts are dropped
    // at the shutdown deadline and the program still ends well inside its limit.
    const TestSupport::PrivateHttpPeer& collector = m_collector;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunSetup(false, 600000), 0) << RunLog();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kRunLimit);
    EXPECT_NE(RunLog().find("Wyndmoor launched successfully."), std::string::npos);
    EXPECT_FALSE(Posts(collector).empty()) << "the first post reached the collector and waited there";
}

TEST_F(SetupRunAnalyticsTests, AnAgentDownloadReportsItsInstallStepBetweenTheStartAndTheEnd)
{
    // The download fails later (the package is no archive); the install step was reported
    // before it, as a message and then a page view, the failed open as an error, and the
    // session still ends.
    const TestSupport::PrivateHttpPeer& collector = m_collector;
    ASSERT_EQ(RunSetup(true), 1) << RunLog();

    const std::vector<std::string> expected = {
        "WYND.BI.SessionGenerate",           "WYND.BI.BootstrapperSession launcher-start",
        "WYND.BI.BootstrapperInstallReport", "hit pageview %2Finstall%2Fagent%2F",
        "WYND.BI.BootstrapperError",         "WYND.BI.BootstrapperSession launcher-stop"};
    const auto sent = collector.Client().Requests("/");
    EXPECT_EQ(PostNames(sent), expected) << RunLog();
    const auto posts = Posts(collector);
    ASSERT_EQ(posts.size(), 5u);
    WYND::BI::BootstrapperInstallReport report;
    ASSERT_TRUE(report.ParseFromString(posts[2].body));
    EXPECT_EQ(report.step(), "install-agent");
    EXPECT_FALSE(report.is_bootstapper_setup());
}
