// The program with its window on a private X display, against the Agent peer installed as
// the current Agent: a Setup whose install of the client is under way (and never ends),
// or a Launcher whose client is current and waits for its user to press Launch. Cut
// short there (the window manager's close, SIGTERM, the X server killed) the run ends as
// the unattended one does: status 1, its words on the standard error stream and in the
// log, the Agent told goodbye (DELETE /agent), nothing launched. A Setup whose install
// is done and whose window is then closed has come to its end: status 0, no words. Each
// run prints its line of the table: the time from the fault to the end and the run's
// last words.

#include "tools/patchservice/PatchReply.h"
#include "tools/patchservice/PatchScript.h"

#include "tests/app/support/AgentPeerLog.h"
#include "tests/app/support/SetupProgram.h"
#include "tests/bootstrap/startup/AgentPeerInstall.h"
#include "tests/gui/support/VirtualDisplay.h"
#include "tests/support/FileTesting.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
// After gtest: Xlib defines None, Bool and the like as macros.
#include "tests/gui/support/CloseRequest.h"
#include "tests/gui/support/ShownWindows.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kAgentVersion = 2;

// An install that goes on for ever once it has begun.
constexpr const char* kInstallForEver =
    R"({"method": "GET", "path": "/install/voidrunner", "replies": [{"status": 200, "body": )"
    R"("{\"state\": 1002, \"progress\": 0.5, \"paused\": false, \"error_details\": {}, \"download_rate\": 1000,)"
    R"( \"download_remaining\": 500, \"download_total\": [1000], \"download_current\": [500],)"
    R"( \"thresholds\": [0.25, 1.0], \"time_playable\": 3, \"time_complete\": 9}"}]})";

enum Mode
{
    MODE_SETUP,
    MODE_LAUNCHER,
};

enum Fault
{
    FAULT_CLOSE,   // the window manager's close button
    FAULT_SIGTERM, // a signal from outside
    FAULT_DISPLAY, // the X server ends
};

struct WindowedCase
{
    const char* name;
    Mode mode;
    Fault fault;
    bool installEnds;  // Setup: the peer's own install, which ends installed
    const char* words; // on the standard error stream and in the log; empty: a run that came to its end
};

void PrintTo(const WindowedCase& windowedCase, std::ostream* out)
{
    *out << windowedCase.name;
}

const WindowedCase kCases[] = {
    {"SetupWindowClosedWhileInstalling", MODE_SETUP, FAULT_CLOSE, false,
     "Setup was stopped by closing its window"},
    {"SetupSigtermWhileInstalling", MODE_SETUP, FAULT_SIGTERM, false, "Setup was stopped by SIGTERM"},
    {"SetupDisplayLostWhileInstalling", MODE_SETUP, FAULT_DISPLAY, false,
     "Setup was stopped by the loss of its display :"},
    {"LauncherWindowClosedBeforeTheLaunch", MODE_LAUNCHER, FAULT_CLOSE, false,
     "Launcher was stopped by closing its window"},
    {"LauncherSigtermBeforeTheLaunch", MODE_LAUNCHER, FAULT_SIGTERM, false,
     "Launcher was stopped by SIGTERM"},
    {"LauncherDisplayLostBeforeTheLaunch", MODE_LAUNCHER, FAULT_DISPLAY, false,
     "Launcher was stopped by the loss of its display :"},
    // The install is done; the user closes the window instead of pressing Launch.
    {"SetupWindowClosedOnceInstalled", MODE_SETUP, FAULT_CLOSE, true, ""},
};

using PeerRequest = TestSupport::LoggedAgentRequest;

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    {
        ++count;
    }
    return count;
}

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class WindowedQuitTests : public ::testing::TestWithParam<WindowedCase>
{
protected:
    void TearDown() override
    {
        if (m_display)
        {
            XCloseDisplay(m_display);
        }
        SetupRunTesting::StopAgentPeer(m_dir);
    }

    // False, with the reason, when the case cannot run here.
    bool Start(const WindowedCase& windowedCase, std::string& why)
    {
        if (!m_screen.Start(why))
        {
            return false;
        }
        if (windowedCase.fault == FAULT_DISPLAY && !m_screen.IsPrivate())
        {
            why = "the display is not the test's own: its server cannot be ended";
            return false;
        }
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
        {
            why = "the display does not open";
            return false;
        }
        const std::string script = windowedCase.installEnds ? "[]" : std::string("[") + kInstallForEver + "]";
        TestSupport::WriteFile(m_dir / "peer-script.json", script);
        std::string options =
            "--script \"" + (m_dir / "peer-script.json") + "\" --log \"" + (m_dir / "peer-log.txt") + "\"";
        if (windowedCase.mode == MODE_LAUNCHER)
        {
            options += " --installed"; // a Setup installed the client before
        }
        for (const std::string& bundle :
             {m_agentFolder + "/Agent.app",
              m_agentFolder + "/Agent." + std::to_string(kAgentVersion) + "/Agent.app"})
        {
            SetupRunTesting::InstallAgentPeer(bundle, bundle, m_dir, kAgentVersion, options);
        }
        EXPECT_TRUE(m_patch.Running());
        EXPECT_TRUE(m_patch.Client().ScriptJson(
            PatchService::AgentReplyScriptJson(kAgentVersion, "http://127.0.0.1:1/agent/Agent.mfil")));
        TestSupport::SetupLaunch launch;
        launch.name = std::string("Windowed") + windowedCase.name;
        launch.patchUrl = m_patch.Client().Url("");
        launch.productUid = "voidrunner";
        launch.mode = windowedCase.mode == MODE_SETUP ? "setup" : "launcher";
        launch.more = {"HALVORNE_CLIENT_STUB_LOG=" + (m_dir / "client.txt"),
                       std::string("HALVORNE_AGENT_CLIENT=") + HALVORNE_CLIENT_STUB};
        EXPECT_TRUE(m_program.Start(launch));
        return true;
    }

    std::vector<PeerRequest> PeerRequests() const { return TestSupport::ReadAgentPeerLog(m_dir / "peer-log.txt"); }

    bool PeerHeard(const std::string& method, const std::string& path, std::int64_t sinceMs = 0) const
    {
        for (const PeerRequest& request : PeerRequests())
        {
            if (request.method == method && request.path == path && request.atMs >= sinceMs)
            {
                return true;
            }
        }
        return false;
    }

    std::string RunLog() const { return m_program.RunLog(); }

    void WaitForLogged(const std::string& text)
    {
        ASSERT_TRUE(TestSupport::WaitFor([&] { return RunLog().find(text) != std::string::npos; },
                                         std::chrono::seconds(60)))
            << "never logged: " << text << "\n"
            << m_program.Output() << "\n"
            << RunLog();
        // A tick or two: the screen is drawn and takes the pointer.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }

    Window ProgramWindow() const
    {
        const std::vector<Window> shown = TestSupport::ShownWindowList(m_display);
        return shown.empty() ? 0 : shown.front();
    }

    // Brings the run to where the case's fault meets it.
    void ReachTheFault(const WindowedCase& windowedCase)
    {
        if (windowedCase.mode == MODE_LAUNCHER)
        {
            // The client is current: the Launcher waits for its user's Launch.
            ASSERT_NO_FATAL_FAILURE(WaitForLogged("Install screen shows: Update_Complete"));
            return;
        }
        if (windowedCase.installEnds)
        {
            ASSERT_NO_FATAL_FAILURE(WaitForLogged("Install screen shows: Install_Complete"));
            return;
        }
        ASSERT_TRUE(TestSupport::WaitFor([&] { return PeerHeard("GET", "/install/voidrunner"); },
                                         std::chrono::seconds(30)))
            << "the install did not begin\n"
            << m_program.Output();
        // Well inside the install: a poll or two later.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }

    void Meet(Fault fault)
    {
        switch (fault)
        {
        case FAULT_CLOSE:
        {
            const Window window = ProgramWindow();
            ASSERT_NE(window, 0u) << "no window is shown";
            TestSupport::RequestClose(m_display, window);
            break;
        }
        case FAULT_SIGTERM:
            ASSERT_TRUE(m_program.Signal(SIGTERM));
            break;
        case FAULT_DISPLAY:
            // The test's own connection first: it would break with the server.
            XCloseDisplay(m_display);
            m_display = nullptr;
            ASSERT_TRUE(m_screen.KillServer());
            break;
        }
    }

    TestSupport::TempDir m_dir;
    TestSupport::VirtualDisplay m_screen;
    Display* m_display = nullptr;
    TestSupport::PrivateHttpPeer m_patch;
    TestSupport::SetupProgram m_program{m_dir};
    const std::string m_agentFolder = m_dir / "shared/Wyndmoor/Agent";
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowedQuitTests, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(WindowedQuitTests, TheRunEndsAsItsFaultLeavesIt)
{
    const WindowedCase& windowedCase = GetParam();
    std::string why;
    if (!Start(windowedCase, why))
    {
        GTEST_SKIP() << why;
    }
    ASSERT_NO_FATAL_FAILURE(ReachTheFault(windowedCase));
    ASSERT_FALSE(m_program.EndsWithin(std::chrono::milliseconds(0))) << m_program.Output();
    const std::int64_t faultMs = NowMs();
    const auto fault = Clock::now();
    ASSERT_NO_FATAL_FAILURE(Meet(windowedCase.fault));
    const bool ended = m_program.EndsWithin(std::chrono::seconds(30));
    const double seconds = std::chrono::duration<double>(Clock::now() - fault).count();
    ASSERT_TRUE(ended) << "the run did not end\n" << m_program.Output();
    const std::string output = m_program.Output();
    const std::string log = RunLog();
    std::cout << "| " << windowedCase.name << " | " << std::fixed << std::setprecision(1) << seconds
              << " s | " << m_program.LastWords() << " |" << std::endl;

    const int status = m_program.WaitStatus();
    const bool cutShort = *windowedCase.words != '\0';
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (cutShort ? 1 : 0))
        << "wait status " << status << "\n"
        << output;
    if (cutShort)
    {
        EXPECT_NE(output.find(windowedCase.words), std::string::npos) << output;
        EXPECT_NE(log.find(windowedCase.words), std::string::npos) << log;
    }
    // Said once, and only by a run cut short.
    EXPECT_EQ(Count(output, "was stopped by"), cutShort ? 1u : 0u) << output;
    EXPECT_EQ(output.find("ended with error"), std::string::npos) << output;
    EXPECT_TRUE(PeerHeard("DELETE", "/agent", faultMs)) << "the Agent was not told goodbye\n" << output;
    EXPECT_FALSE(std::filesystem::exists(m_dir / "client.txt")) << "the client was launched";
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    // Generous: a quit ends the run within a few seconds in every state.
    EXPECT_LT(seconds, 15.0) << output;
}
} // namespace
