// The program without a display (the unattended run) against a patch service that holds
// its reply: once the worker waits for that reply, SIGTERM and SIGINT end the run through
// the quit the desktop's quit command takes (the worker stops once its request is done,
// then the run ends with status 1 and says what stopped it), also with the crash handler
// installed; a quit does not wait for a version query the patch service holds. With the
// Agent peer as the installed Agent and an install that never ends, the signal ends the
// install under way at once.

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
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

namespace
{
using Clock = std::chrono::steady_clock;

// Long enough for the test to signal while the worker waits, short enough for the quit
// that waits for the worker to come well within the test's limits.
constexpr unsigned kShortHoldMs = 2500;

class UnattendedSetupTests : public ::testing::Test
{
protected:
    // Starts the program against the patch service, which holds its reply for holdMs,
    // and comes back once the worker's request has reached it.
    void StartHeld(unsigned holdMs, bool crashReporter = false)
    {
        ASSERT_TRUE(m_patch.Running());
        ASSERT_TRUE(m_patch.Client().Script("/patch", TestSupport::PeerReply{.delayMs = holdMs}));
        TestSupport::SetupLaunch launch;
        launch.name = "UnattendedSetupTest";
        launch.crashReporter = crashReporter;
        launch.patchUrl = m_patch.Client().Url("");
        launch.display = false;
        launch.more = {"HALVORNE_SCREENSHOT_DIR=" + (m_dir / "screens")};
        ASSERT_TRUE(m_program.Start(launch));
        ASSERT_EQ(m_patch.Client().WaitForRequests("/patch", 1, std::chrono::seconds(60)).size(), 1u)
            << m_program.Output();
        m_requested = Clock::now();
        // A crash handler installed on the way has had its action replaced by the watch's.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_FALSE(m_program.EndsWithin(std::chrono::milliseconds(0))) << m_program.Output();
    }

    std::string RunLog() const { return m_program.RunLog(); }

    // The signal ends the run by the program's own quit (an exit, not the signal's
    // default action) as soon as the held reply has let the worker go.
    void ExpectQuitOn(int signal, const char* name)
    {
        ASSERT_TRUE(m_program.Signal(signal));
        ASSERT_TRUE(m_program.EndsWithin(std::chrono::seconds(20))) << "the program did not end";
        EXPECT_LT(Clock::now() - m_requested,
                  std::chrono::milliseconds(kShortHoldMs) + std::chrono::seconds(4));
        const std::string output = m_program.Output();
        const int status = m_program.WaitStatus();
        EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status << "\n" << output;
        EXPECT_EQ(WEXITSTATUS(status), 1) << output;
        EXPECT_NE(output.find(std::string("Setup was stopped by ") + name), std::string::npos) << output;
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
        EXPECT_NE(RunLog().find("The user has asked bootstrapper to quit"), std::string::npos);
    }

    TestSupport::TempDir m_dir;
    TestSupport::PrivateHttpPeer m_patch;
    TestSupport::SetupProgram m_program{m_dir};
    Clock::time_point m_requested;
};

struct QuitSignal
{
    int signal;
    const char* name;
};

void PrintTo(const QuitSignal& quit, std::ostream* out)
{
    *out << quit.name;
}

class UnattendedQuitSignals : public UnattendedSetupTests, public ::testing::WithParamInterface<QuitSignal>
{
};

INSTANTIATE_TEST_SUITE_P(Signals, UnattendedQuitSignals,
                         ::testing::Values(QuitSignal{SIGTERM, "SIGTERM"}, QuitSignal{SIGINT, "SIGINT"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(UnattendedQuitSignals, TheSignalEndsTheRunOnceTheWorkersRequestIsDone)
{
    ASSERT_NO_FATAL_FAILURE(StartHeld(kShortHoldMs));
    ExpectQuitOn(GetParam().signal, GetParam().name);
}

TEST_F(UnattendedSetupTests, SigtermEndsTheRunUnderTheCrashHandler)
{
    ASSERT_NO_FATAL_FAILURE(StartHeld(kShortHoldMs, true));
    ExpectQuitOn(SIGTERM, "SIGTERM");
    EXPECT_NE(RunLog().find("Crash reporter found at"), std::string::npos) << "no crash handler in this run";
}

TEST_F(UnattendedSetupTests, TheQuitDoesNotWaitForAVersionQueryHeldForAMinute)
{
    ASSERT_NO_FATAL_FAILURE(StartHeld(60000));
    ASSERT_TRUE(m_program.Signal(SIGTERM));
    const auto sent = Clock::now();
    // The query under way is cut short and not tried again.
    ASSERT_TRUE(m_program.EndsWithin(std::chrono::seconds(10))) << m_program.Output();
    EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(2500));
    const int status = m_program.WaitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
    EXPECT_EQ(m_patch.Client().Requests("/patch").size(), 1u);
}

constexpr int kAgentVersion = 2;

// The Agent peer installed as the current Agent (the version the patch service names),
// and a client install that goes on for ever once it has begun.
class UnattendedInstallTests : public UnattendedSetupTests
{
protected:
    void TearDown() override { SetupRunTesting::StopAgentPeer(m_dir); }

    void InstallAgent(const std::string& bundle) const
    {
        SetupRunTesting::InstallAgentPeer(bundle, bundle, m_dir, kAgentVersion);
    }

    int AgentPort() const { return TestSupport::InstalledAgentPort(m_agentFolder); }

    static TestSupport::RawReply AgentRequest(int port, const std::string& method, const std::string& path,
                                              const std::string& body = {})
    {
        return TestSupport::AgentPeerRequest(port, method, path, body);
    }

    const std::string m_agentFolder = m_dir / "shared/Wyndmoor/Agent";
};

TEST_F(UnattendedInstallTests, TheSignalEndsAnInstallUnderWayAtOnce)
{
    InstallAgent(m_agentFolder + "/Agent.app");
    InstallAgent(m_agentFolder + "/Agent." + std::to_string(kAgentVersion) + "/Agent.app");
    // The patch service holds its reply while the test scripts the Agent peer.
    ASSERT_TRUE(m_patch.Running());
    PatchService::ScriptFaults faults;
    faults.delayMs = 3000;
    ASSERT_TRUE(m_patch.Client().ScriptJson(
        PatchService::AgentReplyScriptJson(kAgentVersion, "http://127.0.0.1:1/agent/Agent.mfil", faults)));
    TestSupport::SetupLaunch launch;
    launch.name = "UnattendedInstallTest";
    launch.patchUrl = m_patch.Client().Url("");
    launch.display = false;
    launch.productUid = "voidrunner";
    launch.more = {"HALVORNE_CLIENT_STUB_LOG=" + (m_dir / "client.txt"),
                   std::string("HALVORNE_AGENT_CLIENT=") + HALVORNE_CLIENT_STUB,
                   "HALVORNE_AGENT_PID_FILE=" + (m_dir / "agent.pid")};
    ASSERT_TRUE(m_program.Start(launch));
    const int port = AgentPort();
    ASSERT_GT(port, 0) << m_program.Output();
    const std::string progress =
        R"({"state": 1002, "progress": 0.5, "paused": false, "error_details": {},)"
        R"( "download_rate": 1000, "download_remaining": 500, "download_total": [1000],)"
        R"( "download_current": [500], "thresholds": [0.25, 1.0], "time_playable": 3,)"
        R"( "time_complete": 9})";
    std::string script =
        R"({"method": "GET", "path": "/install/voidrunner", "replies": [{"status": 200, "body": ")";
    for (const char c : progress)
    {
        script += c == '"' ? std::string("\\\"") : std::string(1, c);
    }
    script += "\"}]}";
    ASSERT_NE(AgentRequest(port, "POST", "/_peer/script", script).bytes.find(" 200 "), std::string::npos);
    // The install is under way once the program polls it.
    ASSERT_TRUE(TestSupport::WaitFor(
        [&]
        {
            return AgentRequest(port, "GET", "/_peer/requests").bytes.find("/install/voidrunner") !=
                   std::string::npos;
        },
        std::chrono::seconds(30)))
        << m_program.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_FALSE(m_program.EndsWithin(std::chrono::milliseconds(0))) << m_program.Output();

    ASSERT_TRUE(m_program.Signal(SIGTERM));
    const auto sent = Clock::now();
    ASSERT_TRUE(m_program.EndsWithin(std::chrono::seconds(20))) << "the program did not end";
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5));
    const std::string output = m_program.Output();
    const int status = m_program.WaitStatus();
    EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status << "\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find("Setup was stopped by SIGTERM"), std::string::npos) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(m_dir / "client.txt"));
}
} // namespace
