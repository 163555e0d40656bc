// The program with its window on a private X display, against a patch service that
// cannot be reached: once its window (or its alert) is up, SIGTERM and SIGINT end it
// within a few seconds, through the quit the window's own quit command takes, and a
// second signal ends a run whose quit is still under way. Everything the program touches
// lies in the test's folder; its analytics go to a port nobody listens on.

#include "tests/gui/support/VirtualDisplay.h"
#include "tests/support/FileTesting.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines None, Bool and the like as macros.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

// A loopback port nobody listens on: bound for a moment to learn it, then let go.
int ClosedPort()
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    {
        port = ntohs(address.sin_port);
    }
    if (probe >= 0)
    {
        close(probe);
    }
    return port;
}

// How many windows the display shows (mapped children of the root).
int ShownWindows(Display* display)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    int shown = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    {
        for (unsigned i = 0; i < count; ++i)
        {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
            {
                ++shown;
            }
        }
        XFree(children);
    }
    return shown;
}

class WindowedSetupTests : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (m_display)
        {
            XCloseDisplay(m_display);
        }
    }

    // Starts the program's bundle (copied under a name of this test's own: the
    // single-instance check counts the processes of a bundle's name) on the display;
    // false, with the reason, when the display is missing.
    // With crashReporter, an error reporter beside the program: the run then installs
    // the crash handler, which takes the termination signals for itself. The patch
    // service is patchUrl, or one nobody listens on.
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
        const std::string bundle = m_dir / ("WindowedSetupTest " + std::to_string(getpid()) + " Setup.app");
        std::filesystem::copy(HALVORNE_SETUP_BUNDLE, bundle, std::filesystem::copy_options::recursive);
        if (crashReporter)
        {
            std::filesystem::create_directories(bundle + "/Contents/MacOS/Halvorne Error.app");
        }
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string text = *entry;
            if (text.rfind("HALVORNE_", 0) != 0 && text.rfind("XDG_", 0) != 0 && text.rfind("HOME=", 0) != 0 &&
                text.rfind("TMPDIR=", 0) != 0 && text.rfind("WAYLAND_DISPLAY=", 0) != 0)
            {
                environment.push_back(text);
            }
        }
        for (const char* folder : {"config", "data", "home", "tmp", "shared"})
        {
            std::filesystem::create_directories(m_dir / folder);
        }
        environment.push_back("XDG_CONFIG_HOME=" + (m_dir / "config"));
        environment.push_back("XDG_DATA_HOME=" + (m_dir / "data"));
        environment.push_back("HOME=" + (m_dir / "home"));
        environment.push_back("TMPDIR=" + (m_dir / "tmp"));
        environment.push_back("HALVORNE_SHARED_DATA_DIR=" + (m_dir / "shared"));
        environment.push_back("HALVORNE_ANALYTICS_HOST=127.0.0.1:" + std::to_string(ClosedPort()));
        // No session bus, no settings store for GTK.
        environment.push_back("NO_AT_BRIDGE=1");
        environment.push_back("GSETTINGS_BACKEND=memory");
        std::string program = bundle + "/Contents/MacOS/Wyndmoor Setup";
        std::vector<std::string> texts = {program, "--mode=setup", "--locale=enUS",
                                          "--patchurl=" + (patchUrl.empty() ? "http://127.0.0.1:" +
                                                                                  std::to_string(ClosedPort())
                                                                            : patchUrl)};
        std::vector<char*> argv;
        for (std::string& text : texts)
        {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& text : environment)
        {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        // The program starts as a desktop would start it: nothing blocked, nothing ignored.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = m_dir / "output.txt";
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned = posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0)
        {
            m_pid = 0;
            ADD_FAILURE() << "the program does not start";
            return false;
        }
        return true;
    }

    // Whether the program has ended within the limit; its wait status in m_status.
    bool EndsWithin(Clock::duration limit)
    {
        const bool ended = TestSupport::WaitFor(
            [this] {
                const pid_t done = waitpid(m_pid, &m_status, WNOHANG);
                return done == m_pid;
            },
            limit);
        if (ended)
        {
            m_pid = 0;
        }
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
        ASSERT_EQ(kill(m_pid, signal), 0);
        const auto sent = Clock::now();
        ASSERT_TRUE(EndsWithin(std::chrono::seconds(10))) << "the program did not end";
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5));
        // The run's own end: the error it met reported, status 1, nothing else on the way.
        const std::string output = TestSupport::ReadFile(m_dir / "output.txt");
        EXPECT_TRUE(WIFEXITED(m_status)) << "wait status " << m_status;
        EXPECT_EQ(WEXITSTATUS(m_status), 1) << output;
        EXPECT_NE(output.find("Setup ended with error HVNWDMBTS00000028"), std::string::npos) << output;
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    }

    TestSupport::TempDir m_dir;
    TestSupport::VirtualDisplay m_screen;
    Display* m_display = nullptr;
    pid_t m_pid = 0;
    int m_status = 0;
};

TEST_F(WindowedSetupTests, SigtermEndsTheWindowedRunPromptly)
{
    ExpectQuitOn(SIGTERM, false);
}

TEST_F(WindowedSetupTests, SigintEndsTheWindowedRunPromptly)
{
    ExpectQuitOn(SIGINT, false);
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
    ASSERT_EQ(kill(m_pid, SIGTERM), 0);
    if (EndsWithin(std::chrono::milliseconds(1500)))
    {
        return; // the quit did not have to wait after all
    }
    ASSERT_EQ(kill(m_pid, SIGTERM), 0);
    ASSERT_TRUE(EndsWithin(std::chrono::seconds(5))) << "the second signal did not end the program";
    EXPECT_TRUE(WIFSIGNALED(m_status) && WTERMSIG(m_status) == SIGTERM) << "wait status " << m_status;
}

TEST_F(WindowedSetupTests, SigtermEndsTheWindowedRunPromptlyUnderTheCrashHandler)
{
    ExpectQuitOn(SIGTERM, true);
}
} // namespace
