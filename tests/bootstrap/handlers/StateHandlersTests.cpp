#include "tests/bootstrap/statemachine/BootstrapTestSupport.h"

#include "tests/agent/support/AgentPeerFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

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

// A process whose bundle has the same name as the run's own.
class OtherInstance
{
public:
    explicit OtherInstance(const std::string& folder)
    {
        const std::string program = folder + "/" + kBundleName + "/Contents/MacOS/Wyndmoor Setup";
        std::filesystem::create_directories(folder + "/" + kBundleName + "/Contents/MacOS");
        std::filesystem::copy_file("/bin/sleep", program);
        std::string name = program;
        std::string seconds = "60";
        char* argv[] = {name.data(), seconds.data(), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        {
            m_pid = 0;
        }
    }
    ~OtherInstance()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    OtherInstance(const OtherInstance&) = delete;
    OtherInstance& operator=(const OtherInstance&) = delete;
    bool Running() const { return m_pid > 0; }

private:
    pid_t m_pid = 0;
};

TEST(StateHandlersTests, AnotherSetupOfTheSameBundleNameEndsTheRunWithError11)
{
    TestRun run;
    run.bundleName = kBundleName;
    Bootstrap& bootstrap = run.Make();
    OtherInstance other(run / "elsewhere");
    ASSERT_TRUE(other.Running());
    EXPECT_EQ(CodeOf([&] { bootstrap.CheckEnvironment(); }), 11);
    EXPECT_EQ(bootstrap.GetRequestedState(), STATE_EXITING);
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
    OtherInstance other(run / "elsewhere");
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
