#include "tests/bootstrap/statemachine/BootstrapTestSupport.h"

#include "tests/agent/support/AgentPeerFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include "platform/ProcessList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Bootstrapper
{
namespace
{
using BootstrapTest::TestRun;

int CodeOf(const std::function<void()>& handler)
{
    try
    {
        handler();
        return 0;
    }
    catch (const BootstrapperException& error)
    {
        return error.GetCode() == kAgentErrorCode ? -error.GetAgentCode() : error.GetCode();
    }
}

// A bundle name of this test program's own, so that no other program's run counts.
const std::string kBundleName = "HandlersTest " + std::to_string(::getpid()) + " Setup.app";

// A process whose bundle has the same name as the run's own: another program's (its
// parent gone, as a copy started from elsewhere), or a child of this process's own.
class OtherInstance
{
public:
    enum Kind
    {
        ANOTHER_PROGRAMS,
        OWN_CHILD,
    };

    OtherInstance(const std::string& folder, Kind kind) : m_child(kind == OWN_CHILD)
    {
        const std::string program = folder + "/" + kBundleName + "/Contents/MacOS/Wyndmoor Setup";
        std::filesystem::create_directories(folder + "/" + kBundleName + "/Contents/MacOS");
        std::filesystem::copy_file("/bin/sleep", program);
        if (m_child)
        {
            std::string name = program;
            std::string seconds = "60";
            char* argv[] = {name.data(), seconds.data(), nullptr};
            if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            {
                m_pid = 0;
            }
            return;
        }
        // Started by a shell that ends at once, so the program is nobody's child here.
        const std::string pidFile = folder + "/other.pid";
        std::string shell = "/bin/sh";
        std::string option = "-c";
        std::string script = "\"$0\" 60 </dev/null >/dev/null 2>&1 & echo $! > \"$1\"";
        std::string first = program;
        std::string second = pidFile;
        char* argv[] = {shell.data(), option.data(), script.data(), first.data(), second.data(), nullptr};
        pid_t shellPid = 0;
        int status = 0;
        if (posix_spawn(&shellPid, "/bin/sh", nullptr, nullptr, argv, environ) == 0 &&
            waitpid(shellPid, &status, 0) == shellPid)
        {
            m_pid = std::atoi(TestSupport::ReadFile(pidFile).c_str());
        }
    }
    ~OtherInstance()
    {
        if (m_pid <= 0)
        {
            return;
        }
        kill(m_pid, SIGKILL);
        if (m_child)
        {
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    OtherInstance(const OtherInstance&) = delete;
    OtherInstance& operator=(const OtherInstance&) = delete;
    // Running, and (when another program's) no child of this process.
    bool Running() const
    {
        Halvorne::Platform::ProcessStat stat;
        return m_pid > 0 && kill(m_pid, 0) == 0 && Halvorne::Platform::ReadProcessStat(m_pid, &stat) &&
               (m_child || stat.parentPid != getpid());
    }

private:
    bool m_child;
    pid_t m_pid = 0;
};

TEST(StateHandlersTests, AnotherSetupOfTheSameBundleNameEndsTheRunWithError11)
{
    TestRun run;
    run.bundleName = kBundleName;
    Bootstrap& bootstrap = run.Make();
    OtherInstance other(run / "elsewhere", OtherInstance::ANOTHER_PROGRAMS);
    ASSERT_TRUE(other.Running());
    EXPECT_EQ(CodeOf([&] { bootstrap.CheckEnvironment(); }), 11);
    EXPECT_EQ(bootstrap.GetRequestedState(), STATE_EXITING);
}

TEST(StateHandlersTests, AChildOfTheRunsOwnIsNoOtherInstance)
{
    // As a child between its fork and its exec still runs the program itself.
    TestRun run;
    run.bundleName = kBundleName;
    Bootstrap& bootstrap = run.Make();
    OtherInstance child(run / "elsewhere", OtherInstance::OWN_CHILD);
    ASSERT_TRUE(child.Running());
    EXPECT_EQ(CodeOf([&] { bootstrap.CheckEnvironment(); }), 0);
    EXPECT_NE(bootstrap.GetRequestedState(), STATE_EXITING);
}

// A run of the test's bundle name on the install base of another run.
struct RunBeside
{
    explicit RunBeside(const TestRun& other, bool elevated = false, const char* mode = "setup")
    {
        sameBase.Set("HALVORNE_SHARED_DATA_DIR", other / "shared");
        run.bundleName = kBundleName;
        run.options.elevated = elevated;
        run.options.mode = mode;
    }
    TestRun run; // made first: its own variable is then replaced
    TestSupport::ScopedEnvironment sameBase;
};

// The run's environment check, with the install base (where the lock lies) made first.
int CheckedEnvironment(Bootstrap& bootstrap)
{
    EXPECT_TRUE(bootstrap.EnsureInstallBase());
    return CodeOf([&] { bootstrap.CheckEnvironment(); });
}

TEST(StateHandlersTests, OfTwoRunsOnOneInstallBaseTheSecondFindsTheFirstByItsLock)
{
    // Runs of this very program are never counted by the scan: the lock tells them.
    TestRun first;
    first.bundleName = kBundleName;
    Bootstrap& holder = first.Make();
    ASSERT_EQ(CheckedEnvironment(holder), 0);
    ASSERT_NE(holder.GetRequestedState(), STATE_EXITING);
    const struct
    {
        const char* what;
        bool elevated;
        const char* mode;
        int code;
        bool exits;
    } cases[] = {
        {"a second Setup", false, "setup", 11, true},
        {"an elevated run, which does not check", true, "setup", 0, false},
        {"a Launcher, which does not check", false, "launcher", 0, false},
    };
    for (const auto& c : cases)
    {
        RunBeside second(first, c.elevated, c.mode);
        Bootstrap& other = second.run.Make();
        ASSERT_EQ(other.GetLocator()->GetInstallBase(), holder.GetLocator()->GetInstallBase());
        EXPECT_EQ(CheckedEnvironment(other), c.code) << c.what;
        EXPECT_EQ(other.GetRequestedState() == STATE_EXITING, c.exits) << c.what;
    }
}

TEST(StateHandlersTests, ARunThatDoesNotCheckStillKeepsALaterSetupOut)
{
    TestRun elevated;
    elevated.bundleName = kBundleName;
    elevated.options.elevated = true;
    ASSERT_EQ(CheckedEnvironment(elevated.Make()), 0);
    {
        RunBeside later(elevated);
        Bootstrap& setup = later.run.Make();
        EXPECT_EQ(CheckedEnvironment(setup), 11);
        EXPECT_EQ(setup.GetRequestedState(), STATE_EXITING);
    }
    // Once that run is gone, the lock is free again.
    elevated.bootstrap.reset();
    RunBeside last(elevated);
    Bootstrap& alone = last.run.Make();
    EXPECT_EQ(CheckedEnvironment(alone), 0);
    EXPECT_NE(alone.GetRequestedState(), STATE_EXITING);
}

TEST(StateHandlersTests, TheEnvironmentCheckOfAnAdministratorGoesOn)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "a non-administrator restarts elevated";
    }
    TestRun run;
    run.bundleName = kBundleName;
    Bootstrap& bootstrap = run.Make();
    EXPECT_EQ(CodeOf([&] { bootstrap.CheckEnvironment(); }), 0);
    EXPECT_EQ(bootstrap.GetRequestedState(), STATE_RUN_AS_TEMPORARY);
}

TEST(StateHandlersTests, ARelaunchedRunSkipsTheInstanceCheck)
{
    TestRun run;
    run.options.elevated = true;
    run.bundleName = kBundleName;
    Bootstrap& bootstrap = run.Make();
    OtherInstance other(run / "elsewhere", OtherInstance::ANOTHER_PROGRAMS);
    ASSERT_TRUE(other.Running());
    EXPECT_EQ(CodeOf([&] { bootstrap.CheckEnvironment(); }), 0);
    EXPECT_NE(bootstrap.GetRequestedState(), STATE_EXITING);
}

TEST(StateHandlersTests, AnAgentWithoutAUserPassesTheCheck)
{
    TestRun run;
    Bootstrap& bootstrap = run.Make();
    EXPECT_EQ(CodeOf([&] { bootstrap.CheckAgent(); }), 0);
    EXPECT_EQ(bootstrap.GetRequestedState(), STATE_UPDATE_AGENT);
}

TEST(StateHandlersTests, LaunchClientChoices)
{
    {
        // launch=0: no launch at all.
        TestRun run;
        run.options.launch = 0;
        Bootstrap& bootstrap = run.Make();
        bootstrap.SetLaunchNow(true);
        EXPECT_EQ(CodeOf([&] { bootstrap.LaunchClient(); }), 0);
        EXPECT_EQ(bootstrap.GetRequestedState(), STATE_EXITING);
    }
    {
        // Update again wins over launch now: the repair is asked for (and, with no Agent
        // started, fails as the Agent's start failure), never the launch (93).
        TestRun run;
        Bootstrap& bootstrap = run.Make();
        bootstrap.SetLaunchNow(true);
        bootstrap.RequestUpdateAgain();
        EXPECT_EQ(CodeOf([&] { bootstrap.LaunchClient(); }), -1);
    }
    {
        // Neither: the quit flag ends the wait without a request.
        TestRun run;
        Bootstrap& bootstrap = run.Make();
        const int before = bootstrap.GetRequestedState();
        bootstrap.Quit();
        EXPECT_EQ(CodeOf([&] { bootstrap.LaunchClient(); }), 0);
        EXPECT_EQ(bootstrap.GetRequestedState(), before);
    }
}

TEST(StateHandlersTests, RunAsTemporaryAndSelectLanguage)
{
    TestRun run;
    Bootstrap& bootstrap = run.Make();
    bootstrap.RunAsTemporary();
    EXPECT_EQ(bootstrap.GetRequestedState(), STATE_EXTRACT_AGENT);
    bootstrap.SelectLanguage();
    EXPECT_EQ(run.gui.Flags().requestedUiState.load(), kUiStateLanguage);
    EXPECT_EQ(bootstrap.GetRequestedState(), STATE_EXTRACT_AGENT) << "the language screen requests nothing";
    run.gui.SetCurrentLanguage("deDE");
    bootstrap.OnLanguageSelected();
    EXPECT_EQ(bootstrap.GetLocator()->GetLocale(), "deDE");
    EXPECT_EQ(bootstrap.GetRequestedState(), STATE_CHECK_ENVIRONMENT);
}

TEST(StateHandlersTests, LocaleAndRegionGoToThePreferences)
{
    TestRun run;
    run.options.region = "EU";
    Bootstrap& bootstrap = run.Make();
    bootstrap.SaveLocaleAndRegion();
    const std::string preferences = TestSupport::ReadFile(run / "config/net.wyndmoor.plist");
    EXPECT_NE(preferences.find("Ostrel/voidrunner/Locale"), std::string::npos) << preferences;
    EXPECT_NE(preferences.find("Ostrel/voidrunner/Region"), std::string::npos) << preferences;
    EXPECT_NE(preferences.find("<string>EU</string>"), std::string::npos) << preferences;
}

TEST(StateHandlersTests, ALauncherRegistersTheClientFolderInsideItsInstallBase)
{
    // The install base given with a trailing separator: the folder is joined as a path.
    AgentTest::AgentTree tree;
    TestRun run;
    TestSupport::ScopedEnvironment agentHere; // where the Agent client looks for the Agent
    agentHere.Set("HALVORNE_SHARED_DATA_DIR", tree.Root() + "/Apps");
    run.options.mode = "launcher";
    run.options.wynddir = tree.Root() + "/Apps/Wyndmoor/";
    Bootstrap& bootstrap = run.Make();
    ASSERT_TRUE(bootstrap.GetLocator()->IsLocalInstallBase());
    ASSERT_EQ(CodeOf([&] { bootstrap.StartAgent(); }), 0);
    ASSERT_EQ(CodeOf([&] { bootstrap.CheckUnregisteredClient(); }), 0);
    EXPECT_EQ(bootstrap.GetRequestedState(), STATE_CHECK_CLIENT);
    const int port = std::atoi(TestSupport::ReadFile(tree.PortFile()).c_str());
    const auto registrations = AgentTest::PeerControl(port).Requests("/register");
    ASSERT_FALSE(registrations.empty());
    const std::string body = registrations.front().body;
    const std::string folder = tree.Root() + "/Apps/Wyndmoor/Wyndmoor.app/Contents";
    EXPECT_NE(body.find("\"install_dir\":\"" + folder + "\""), std::string::npos) << body;
    EXPECT_EQ(body.find("//Wyndmoor.app"), std::string::npos) << body;
}

TEST(StateHandlersTests, AMissingAgentIsDownloadedAndTheFailureOfTheQueryEndsTheState)
{
    // Nothing answers at the patch URL: the Agent is missing, the query cannot be asked.
    TestRun run;
    run.options.patchurl = "http://127.0.0.1:9";
    Bootstrap& bootstrap = run.Make();
    EXPECT_TRUE(bootstrap.GetUpdateHandler().AgentMissing());
    EXPECT_EQ(CodeOf([&] { bootstrap.ExtractAgent(); }), 40);
    EXPECT_FALSE(bootstrap.GetExceptionFlags().agentReady);
}
} // namespace
} // namespace Bootstrapper
