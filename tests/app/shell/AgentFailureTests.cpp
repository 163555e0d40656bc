// The program without a display, with the Agent peer as the installed, current Agent,
// scripted to fail one exchange in the ways a broken Agent can, for good: a 500 to the
// install request or to its polls, a poll that never gets its reply, a game list of
// 300 MB. Each run ends on the error screen with Agent error 2400 (no usable reply)
// within its bound (a message may go without a usable reply for as long as one request
// may take, "RequestSeconds", 20 s here; a reply too large ends it at once), and the log
// says which request failed. A SIGTERM, or a SIGHUP, ends the run within about 2 s in
// each state a run waits in, a hanging Agent request and the patch service's held
// version query among them, saying so and with the Agent's goodbye; a SIGTERM or SIGINT
// while a content server stalls the Agent's manifest or package ends its download and
// the run as soon, with only the stopped words; and a huge body where the manifest
// should be ends the run at once.

#include "tools/manifestwriter/ManifestWriter.h"
#include "tools/patchservice/PatchReply.h"
#include "tools/patchservice/PatchScript.h"

#include "tests/app/support/InstalledAgentPeer.h"
#include "tests/app/support/SetupProgram.h"
#include "tests/bootstrap/startup/AgentPeerInstall.h"
#include "tests/support/FileTesting.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kAgentVersion = 2;
// The screen's code of Agent error 2400.
constexpr const char* kNoReplyCode = "HVNWDMAGT00000960";

std::string Quoted(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        out += c == '"' ? std::string("\\\"") : std::string(1, c);
    }
    return out;
}

class AgentFailureTests : public ::testing::Test
{
protected:
    void TearDown() override { SetupRunTesting::StopAgentPeer(m_dir); }

    // Starts the program with the Agent peer installed; the patch service holds its reply
    // for holdMs, so the test can script the peer before the program talks to it.
    void Start(unsigned holdMs = 3000)
    {
        for (const std::string& bundle :
             {m_agentFolder + "/Agent.app", m_agentFolder + "/Agent." + std::to_string(kAgentVersion) + "/Agent.app"})
        {
            SetupRunTesting::InstallAgentPeer(bundle, bundle, m_dir, kAgentVersion,
                                              "--log \"" + AgentRequestLog() + "\"");
        }
        ASSERT_TRUE(m_patch.Running());
        PatchService::ScriptFaults faults;
        faults.delayMs = holdMs;
        ASSERT_TRUE(m_patch.Client().ScriptJson(PatchService::AgentReplyScriptJson(
            kAgentVersion, "http://127.0.0.1:1/agent/Agent.mfil", faults)));
        TestSupport::SetupLaunch launch;
        launch.name = "AgentFailureTest";
        launch.patchUrl = m_patch.Client().Url("");
        launch.display = false;
        launch.productUid = "voidrunner";
        launch.settings = R"("AgentWaits": {"RequestSeconds": 20})";
        launch.more = {"HALVORNE_CLIENT_STUB_LOG=" + (m_dir / "client.txt"),
                       std::string("HALVORNE_AGENT_CLIENT=") + HALVORNE_CLIENT_STUB,
                       "HALVORNE_SCREENSHOT_DIR=" + (m_dir / "screens")};
        ASSERT_TRUE(m_program.Start(launch));
    }

    int AgentPort() const { return TestSupport::InstalledAgentPort(m_agentFolder); }

    // Every request the Agent peers of the run received, one JSON object a line; it
    // outlives a peer that the run's goodbye (DELETE /agent) stopped.
    std::string AgentRequestLog() const { return m_dir / "agent-requests.log"; }

    static TestSupport::RawReply AgentRequest(int port, const std::string& method, const std::string& path,
                                              const std::string& body = {})
    {
        return TestSupport::AgentPeerRequest(port, method, path, body);
    }

    void Script(int port, const std::string& method, const std::string& path, const std::string& reply) const
    {
        const std::string script =
            R"({"method": ")" + method + R"(", "path": ")" + path + R"(", "replies": [)" + reply + "]}";
        ASSERT_NE(AgentRequest(port, "POST", "/_peer/script", script).bytes.find(" 200 "), std::string::npos);
    }

    bool Requested(int port, const std::string& what) const
    {
        return AgentRequest(port, "GET", "/_peer/requests").bytes.find(what) != std::string::npos;
    }

    // Every log file of the run, wherever the run's product put its "Logs" folder.
    std::string RunLog() const { return m_program.RunLog(); }

    // The names of the pictures the run kept.
    std::string Pictures() const
    {
        std::string names;
        if (std::filesystem::is_directory(m_dir / "screens"))
        {
            for (const auto& entry : std::filesystem::directory_iterator(m_dir / "screens"))
            {
                names += entry.path().filename().string() + " ";
            }
        }
        return names;
    }

    TestSupport::TempDir m_dir;
    TestSupport::PrivateHttpPeer m_patch;
    TestSupport::SetupProgram m_program{m_dir};
    const std::string m_agentFolder = m_dir / "shared/Wyndmoor/Agent";
};

struct FailureCase
{
    const char* name;
    const char* method;
    const char* path;
    std::string reply;       // the scripted reply, for ever
    const char* logged;      // what the log names as the failure
    int boundSeconds;        // from the first failing exchange to the end of the run
};

void PrintTo(const FailureCase& failure, std::ostream* out)
{
    *out << failure.name;
}

class AgentFailureCases : public AgentFailureTests, public ::testing::WithParamInterface<FailureCase>
{
};

const std::string kProgress = Quoted(
    R"({"state": 1002, "progress": 0.5, "paused": false, "error_details": {}, "download_rate": 1000,)"
    R"( "download_remaining": 500, "download_total": [1000], "download_current": [500], "thresholds": [0.25, 1.0],)"
    R"( "time_playable": 3, "time_complete": 9})");

INSTANTIATE_TEST_SUITE_P(
    Exchanges, AgentFailureCases,
    ::testing::Values(
        FailureCase{"InstallRequestRefused", "POST", "/install", R"({"status": 500, "body": "{}"})",
                    "No usable reply from the Agent to POST /install: HTTP status 500", 45},
        FailureCase{"InstallPollRefused", "GET", "/install/voidrunner", R"({"status": 500, "body": "{}"})",
                    "No usable reply from the Agent to GET /install/voidrunner: HTTP status 500", 45},
        FailureCase{"InstallPollNeverAnswered", "GET", "/install/voidrunner", R"({"delayMs": 600000, "body": "{}"})",
                    "The Agent gave no usable reply to GET /install/voidrunner", 45},
        FailureCase{"HugeGameList", "GET", "/game", R"({"status": 200, "bodySize": 300000000})",
                    "a reply larger than 16 MiB, refused", 30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(AgentFailureCases, TheRunEndsOnTheErrorScreenWithinItsBound)
{
    const FailureCase& failure = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start());
    const int port = AgentPort();
    ASSERT_GT(port, 0) << m_program.Output();
    ASSERT_NO_FATAL_FAILURE(Script(port, failure.method, failure.path, failure.reply));
    const auto scripted = Clock::now();
    ASSERT_TRUE(m_program.EndsWithin(std::chrono::seconds(failure.boundSeconds + 30)))
        << "the run did not end\n" << m_program.Output();
    EXPECT_LT(Clock::now() - scripted, std::chrono::seconds(failure.boundSeconds)) << m_program.Output();
    const std::string output = m_program.Output();
    const int status = m_program.WaitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status << "\n" << output;
    EXPECT_NE(output.find(std::string("Setup ended with error ") + kNoReplyCode +
                          ": The Wyndmoor Agent did not give a usable answer."),
              std::string::npos)
        << output;
    const std::string log = RunLog();
    EXPECT_NE(log.find(failure.logged), std::string::npos) << log << output;
    EXPECT_NE(log.find(std::string("Error shown: ") + kNoReplyCode + " (error 1000, Agent error 2400)"),
              std::string::npos)
        << log;
    EXPECT_FALSE(std::filesystem::exists(m_dir / "client.txt"));
    // The run showed the error screen and kept a picture of it.
    EXPECT_NE(Pictures().find("-error"), std::string::npos) << Pictures();
}

// The states a run waits in, and how the test brings the run there.
enum QuitState
{
    QUIT_VERSION_QUERY,      // the patch service holds the version query for a minute
    QUIT_HANGING_REQUEST,    // the Agent holds its reply to the install's poll
    QUIT_INSTALL_UNDER_WAY,  // the install polls go on for ever
};

struct QuitCase
{
    const char* name;
    QuitState state;
    int signal;
    const char* signalName;
};

void PrintTo(const QuitCase& quit, std::ostream* out)
{
    *out << quit.name;
}

class AgentQuitCases : public AgentFailureTests, public ::testing::WithParamInterface<QuitCase>
{
};

// A hang-up (the terminal that started the run closed) is a quit like SIGTERM.
INSTANTIATE_TEST_SUITE_P(
    States, AgentQuitCases,
    ::testing::Values(QuitCase{"VersionQuery", QUIT_VERSION_QUERY, SIGTERM, "SIGTERM"},
                      QuitCase{"HangingAgentRequest", QUIT_HANGING_REQUEST, SIGTERM, "SIGTERM"},
                      QuitCase{"InstallUnderWay", QUIT_INSTALL_UNDER_WAY, SIGTERM, "SIGTERM"},
                      QuitCase{"VersionQueryHangUp", QUIT_VERSION_QUERY, SIGHUP, "SIGHUP"},
                      QuitCase{"HangingAgentRequestHangUp", QUIT_HANGING_REQUEST, SIGHUP, "SIGHUP"},
                      QuitCase{"InstallUnderWayHangUp", QUIT_INSTALL_UNDER_WAY, SIGHUP, "SIGHUP"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(AgentQuitCases, TheSignalEndsTheRunWithinTwoSeconds)
{
    const QuitCase& quit = GetParam();
    if (quit.state == QUIT_VERSION_QUERY)
    {
        ASSERT_NO_FATAL_FAILURE(Start(60000));
        ASSERT_EQ(m_patch.Client().WaitForRequests("/patch", 1, std::chrono::seconds(60)).size(), 1u)
            << m_program.Output();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    else
    {
        ASSERT_NO_FATAL_FAILURE(Start());
        const int port = AgentPort();
        ASSERT_GT(port, 0) << m_program.Output();
        ASSERT_NO_FATAL_FAILURE(Script(port, "GET", "/install/voidrunner",
                                       quit.state == QUIT_HANGING_REQUEST
                                           ? std::string(R"({"delayMs": 600000, "body": "{}"})")
                                           : R"({"status": 200, "body": ")" + kProgress + "\"}"));
        ASSERT_TRUE(TestSupport::WaitFor([&] { return Requested(port, "/install/voidrunner"); },
                                         std::chrono::seconds(30)))
            << m_program.Output();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    ASSERT_FALSE(m_program.EndsWithin(std::chrono::milliseconds(0))) << m_program.Output();
    ASSERT_TRUE(m_program.Signal(quit.signal));
    const auto sent = Clock::now();
    ASSERT_TRUE(m_program.EndsWithin(std::chrono::seconds(20))) << "the program did not end\n" << m_program.Output();
    const auto took = Clock::now() - sent;
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << m_program.Output();
    const std::string output = m_program.Output();
    const int status = m_program.WaitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status << "\n" << output;
    const std::string stopped = std::string("Setup was stopped by ") + quit.signalName;
    EXPECT_NE(output.find(stopped), std::string::npos) << output;
    EXPECT_NE(RunLog().find(stopped), std::string::npos) << RunLog();
    // A quit is no failure: no error of the state it came in.
    EXPECT_EQ(output.find("Setup ended with error"), std::string::npos) << output;
    EXPECT_EQ(RunLog().find("Handling exception"), std::string::npos) << RunLog();
    // The Agent the run spoke to heard its goodbye.
    if (quit.state != QUIT_VERSION_QUERY)
    {
        EXPECT_NE(TestSupport::ReadFile(AgentRequestLog()).find(R"("method":"DELETE","path":"/agent")"),
                  std::string::npos)
            << TestSupport::ReadFile(AgentRequestLog());
    }
    std::printf("%s: ended %lld ms after the signal, last words: %s\n", quit.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                m_program.LastWords().c_str());
}

// No Agent installed: the run asks the patch service, which names a manifest on a
// content server of the test's own, and downloads the Agent package from there.
class AgentDownloadTests : public AgentFailureTests
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_patch.Running());
        ASSERT_TRUE(m_content.Running());
        // A package that never needs to open: its download is what the tests stop.
        std::filesystem::create_directories(m_dir / "package");
        TestSupport::WriteFile(m_dir / "package/SetupOSX.vnq", std::string(300000, 'p'));
        ManifestWriter::Options options;
        options.servers = {{"content", m_content.Client().Url("/")}};
        options.serverPath = "agent/";
        std::string manifest;
        std::string error;
        ASSERT_TRUE(ManifestWriter::WriteFolder(m_dir / "package", m_dir / "content", options, manifest, error))
            << error;
        m_manifestPath = "/" + manifest;
    }

    void StartDownload()
    {
        ASSERT_TRUE(m_patch.Client().ScriptJson(
            PatchService::AgentReplyScriptJson(kAgentVersion, m_content.Client().Url(m_manifestPath))));
        TestSupport::SetupLaunch launch;
        launch.name = "AgentDownloadTest";
        launch.patchUrl = m_patch.Client().Url("");
        launch.display = false;
        launch.productUid = "voidrunner";
        launch.more = {"HALVORNE_SCREENSHOT_DIR=" + (m_dir / "screens")};
        ASSERT_TRUE(m_program.Start(launch));
    }

    TestSupport::PrivateHttpPeer m_content{MadeContentFolder()};
    std::string m_manifestPath;

private:
    std::string MadeContentFolder()
    {
        std::filesystem::create_directories(m_dir / "content");
        return m_dir / "content";
    }
};

struct StalledCase
{
    const char* name;
    bool package; // the package stalls; else the manifest
    int signal;
    const char* signalName;
};

void PrintTo(const StalledCase& stalled, std::ostream* out)
{
    *out << stalled.name;
}

class StalledDownloadQuitCases : public AgentDownloadTests, public ::testing::WithParamInterface<StalledCase>
{
};

INSTANTIATE_TEST_SUITE_P(Downloads, StalledDownloadQuitCases,
                         ::testing::Values(StalledCase{"ManifestSigterm", false, SIGTERM, "SIGTERM"},
                                           StalledCase{"ManifestSigint", false, SIGINT, "SIGINT"},
                                           StalledCase{"PackageSigterm", true, SIGTERM, "SIGTERM"},
                                           StalledCase{"PackageSigint", true, SIGINT, "SIGINT"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(StalledDownloadQuitCases, TheSignalEndsTheDownloadAndTheRunWithinAboutASecond)
{
    const StalledCase& stalled = GetParam();
    const std::string path = stalled.package ? std::string("/agent/SetupOSX.vnq") : m_manifestPath;
    ASSERT_TRUE(m_content.Client().Script(path, TestSupport::PeerReply{.resource = true, .delayMs = 600000}));
    ASSERT_NO_FATAL_FAILURE(StartDownload());
    ASSERT_EQ(m_content.Client().WaitForRequests(path, 1, std::chrono::seconds(60)).size(), 1u)
        << m_program.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_FALSE(m_program.EndsWithin(std::chrono::milliseconds(0))) << m_program.Output();
    ASSERT_TRUE(m_program.Signal(stalled.signal));
    const auto sent = Clock::now();
    ASSERT_TRUE(m_program.EndsWithin(std::chrono::seconds(60))) << "the program did not end\n" << m_program.Output();
    const auto took = Clock::now() - sent;
    const std::string output = m_program.Output();
    std::cout << "[ measured ] " << stalled.name << ": "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms from the signal to the end; the run's output:\n"
              << output << std::endl;
    // The download ends within about a second, the window's shutdown takes a tick or two
    // more; generous, for the suite runs in parallel under the sanitizers.
    EXPECT_LT(took, std::chrono::milliseconds(4000)) << output;
    const int status = m_program.WaitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status << "\n" << output;
    EXPECT_NE(output.find(std::string("Setup was stopped by ") + stalled.signalName), std::string::npos) << output;
    EXPECT_EQ(output.find("The download failed"), std::string::npos) << output;
    EXPECT_EQ(output.find("Setup ended with error"), std::string::npos) << output;
    EXPECT_EQ(m_content.Client().Requests(path).size(), 1u) << "no retry after the quit";
}

TEST_F(AgentDownloadTests, AHugeBodyWhereTheManifestShouldBeEndsTheRunAtOnceAsABadManifest)
{
    ASSERT_TRUE(m_content.Client().Script(m_manifestPath, TestSupport::PeerReply{.generate = std::uint64_t{2} << 30}));
    ASSERT_NO_FATAL_FAILURE(StartDownload());
    ASSERT_EQ(m_content.Client().WaitForRequests(m_manifestPath, 1, std::chrono::seconds(60)).size(), 1u)
        << m_program.Output();
    const auto asked = Clock::now();
    ASSERT_TRUE(m_program.EndsWithin(std::chrono::seconds(120))) << "the run did not end\n" << m_program.Output();
    const auto took = Clock::now() - asked;
    const std::string output = m_program.Output();
    std::cout << "[ measured ] huge manifest: " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms from the manifest's request to the end; the run's output:\n"
              << output << std::endl;
    EXPECT_LT(took, std::chrono::seconds(20)) << output;
    const int status = m_program.WaitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status << "\n" << output;
    EXPECT_NE(output.find("Setup ended with error"), std::string::npos) << output;
    EXPECT_EQ(m_content.Client().Requests(m_manifestPath).size(), 1u) << "refused, not read again";
    EXPECT_NE(RunLog().find("Failed to initialize streaming from manifest"), std::string::npos) << RunLog();
}
} // namespace
