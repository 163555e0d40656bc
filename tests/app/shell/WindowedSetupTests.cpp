// The program with its window on a private X display, against a patch service that
// cannot be reached: once its window (or its alert) is up, SIGTERM, SIGINT and SIGHUP
// end it within a few seconds, through the quit the window's own quit command takes,
// and a second signal ends a run whose quit is still under way. Everything the program touches
// lies in the test's folder; its analytics go to a port nobody listens on. What the
// desktop's libraries keep until exit (GTK's accessibility bridge) is no leak of ours:
// the debug build's leak check passes such a run.

#include "tests/app/support/SetupProgram.h"
#include "tests/gui/support/VirtualDisplay.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines None, Bool and the like as macros.
#include "tests/gui/support/ShownWindows.h"

#include <chrono>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

namespace
{
using Clock = std::chrono::steady_clock;

using TestSupport::ShownWindows;

class WindowedSetupTests : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_display)
        {
            XCloseDisplay(m_display);
        }
    }

    // Starts the program's bundle on the display; false, with the reason, when the
    // display is missing. With crashReporter, an error reporter beside the program: the
    // run then installs the crash handler, which takes the termination signals for
    // itself. The patch service is patchUrl, or one nobody listens on.
    bool StartProgram(std::string& why, bool crashReporter, const std::string& patchUrl = {})
    {
        if (!m_screen.Start(why))
        {
            return false;
        }
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
        {
            why = "the display does not open";
            return false;
        }
        TestSupport::SetupLaunch launch;
        launch.name = "WindowedSetupTest";
        launch.crashReporter = crashReporter;
        launch.patchUrl = patchUrl;
        launch.accessibilityBridge = m_accessibilityBridge;
        return m_program.Start(launch);
    }

    // Whether the program has ended within the limit; its wait status in m_status.
    bool EndsWithin(Clock::duration limit)
    {
        const bool ended = m_program.EndsWithin(limit);
        m_status = m_program.WaitStatus();
        return ended;
    }

    void WaitForWindow()
    {
        ASSERT_TRUE(TestSupport::WaitFor([this] { return ShownWindows(m_display) > 0; }, std::chrono::seconds(30)))
            << "no window came up";
        // A moment more: the run goes on with the patch service, and a crash handler
        // installed on the way has been there for a tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }

    // Once the window is up, signal ends the run within a few seconds by the program's
    // own quit (an exit, not the signal's default action).
    void ExpectQuitOn(int signal, bool crashReporter)
    {
        std::string why;
        if (!StartProgram(why, crashReporter))
        {
            GTEST_SKIP() << why;
        }
        ASSERT_NO_FATAL_FAILURE(WaitForWindow());
        ASSERT_TRUE(m_program.Signal(signal));
        const auto sent = Clock::now();
        ASSERT_TRUE(EndsWithin(std::chrono::seconds(10))) << "the program did not end";
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5));
        // The run's own end: the error it met reported, status 1, nothing else on the way.
        const std::string output = m_program.Output();
        EXPECT_TRUE(WIFEXITED(m_status)) << "wait status " << m_status;
        EXPECT_EQ(WEXITSTATUS(m_status), 1) << output;
        EXPECT_NE(output.find("Setup ended with error HVNWDMBTS00000028"), std::string::npos) << output;
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    }

    TestSupport::TempDir m_dir;
    TestSupport::VirtualDisplay m_screen;
    Display* m_display = nullptr;
    TestSupport::SetupProgram m_program{m_dir};
    int m_status = 0;
    bool m_accessibilityBridge = false;
};

TEST_F(WindowedSetupTests, SigtermEndsTheWindowedRunPromptly)
{
    ExpectQuitOn(SIGTERM, false);
}

TEST_F(WindowedSetupTests, SigintEndsTheWindowedRunPromptly)
{
    ExpectQuitOn(SIGINT, false);
}

TEST_F(WindowedSetupTests, SighupEndsTheWindowedRunPromptly)
{
    ExpectQuitOn(SIGHUP, false);
}

TEST_F(WindowedSetupTests, ASecondSigtermEndsARunWhoseQuitWaitsForTheWorker)
{
    // The patch service holds its reply back: the worker waits in the request, and the
    // quit waits for the worker.
    TestSupport::PrivateHttpPeer patch;
    ASSERT_TRUE(patch.Running());
    ASSERT_TRUE(patch.Client().Script("/patch", TestSupport::PeerReply{.delayMs = 60000}));
    std::string why;
    if (!StartProgram(why, false, patch.Client().Url("")))
    {
        GTEST_SKIP() << why;
    }
    ASSERT_NO_FATAL_FAILURE(WaitForWindow());
    ASSERT_TRUE(m_program.Signal(SIGTERM));
    if (EndsWithin(std::chrono::milliseconds(1500)))
    {
        return; // the quit did not have to wait after all
    }
    ASSERT_TRUE(m_program.Signal(SIGTERM));
    ASSERT_TRUE(EndsWithin(std::chrono::seconds(5))) << "the second signal did not end the program";
    EXPECT_TRUE(WIFSIGNALED(m_status) && WTERMSIG(m_status) == SIGTERM) << "wait status " << m_status;
}

TEST_F(WindowedSetupTests, SigtermEndsTheWindowedRunPromptlyUnderTheCrashHandler)
{
    ExpectQuitOn(SIGTERM, true);
}
TEST_F(WindowedSetupTests, ARunWithTheAccessibilityBridgeEndsWithoutALeakReport)
{
    m_accessibilityBridge = true;
    ExpectQuitOn(SIGTERM, false);
}
} // namespace
