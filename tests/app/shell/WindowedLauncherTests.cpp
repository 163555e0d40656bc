// The program in Launcher mode with its window on a private X display, the Agent peer
// installed as the current Agent with the client installed, and the analytics of the run
// sent to a collector of the test's own. A run told not to launch ends well within the
// launcher's splash delay: its window never comes up, and once the session's end has
// been sent nothing follows it (the task the client check posted for the install screen
// runs on the tick that shut the window down, and shows and reports nothing).

#include "tests/app/support/SetupProgram.h"
#include "tests/bootstrap/startup/AgentPeerInstall.h"
#include "tests/gui/support/VirtualDisplay.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace
{
constexpr int kAgentVersion = 2;

TEST(WindowedLauncherTests, ARunThatEndsWithinTheSplashDelaySendsNothingAfterTheSessionsEnd)
{
    TestSupport::VirtualDisplay screen;
    std::string why;
    if (!screen.Start(why))
    {
        GTEST_SKIP() << why;
    }
    TestSupport::TempDir dir;
    const std::string agentFolder = dir / "shared/Wyndmoor/Agent";
    for (const std::string& bundle :
         {agentFolder + "/Agent.app", agentFolder + "/Agent." + std::to_string(kAgentVersion) + "/Agent.app"})
    {
        SetupRunTesting::InstallAgentPeer(bundle, bundle, dir, kAgentVersion, "--installed");
    }
    TestSupport::PrivateHttpPeer collector;
    ASSERT_TRUE(collector.Running());
    const std::string command = std::string("'") + HALVORNE_COLLECTOR_SCRIPT + "' script " +
                                std::to_string(collector.Port());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    TestSupport::SetupProgram program(dir);
    TestSupport::SetupLaunch launch;
    launch.name = "WindowedLauncherTest";
    launch.mode = "launcher";
    launch.productUid = "voidrunner";
    launch.analyticsHost = "127.0.0.1:" + std::to_string(collector.Port());
    launch.arguments = {"--launch=0"};
    launch.more = {std::string("HALVORNE_AGENT_CLIENT=") + HALVORNE_CLIENT_STUB};
    ASSERT_TRUE(program.Start(launch));
    ASSERT_TRUE(program.EndsWithin(std::chrono::seconds(60))) << program.Output();
    SetupRunTesting::StopAgentPeer(dir);
    const int status = program.WaitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n" << program.Output();

    const std::vector<TestSupport::PeerRequest> requests = collector.Client().Requests("/");
    std::size_t stop = requests.size();
    for (std::size_t i = 0; i < requests.size(); ++i)
    {
        if (requests[i].path == "/submit/WYND_APP" && requests[i].body.find("launcher-stop") != std::string::npos)
        {
            stop = i;
        }
    }
    ASSERT_LT(stop, requests.size()) << "the session's end was not sent";
    for (std::size_t i = stop + 1; i < requests.size(); ++i)
    {
        EXPECT_TRUE(requests[i].path != "/submit/WYND_APP" && requests[i].path != "/collect")
            << "sent after the session's end: " << requests[i].target << " " << requests[i].body;
    }
    // The window never came up: no screen's own analytics at all.
    for (const TestSupport::PeerRequest& request : requests)
    {
        EXPECT_EQ(request.body.find("install-wynd"), std::string::npos) << request.target;
        EXPECT_NE(request.path, "/collect") << request.target << " " << request.body;
    }
}
} // namespace
