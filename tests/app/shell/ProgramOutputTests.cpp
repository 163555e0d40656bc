// What the program itself says on its way out, unattended: the run names the mode it
// runs in when it ends with an error or is stopped, and an option value it cannot use is
// said at once on standard error and kept in the run's log, though the log file opens
// only later.

#include "tests/app/support/SetupProgram.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <signal.h>
#include <sys/wait.h>

namespace
{
// The run's log files, of either mode, one after the other.
std::string RunLogs(const TestSupport::TempDir& dir)
{
    std::string text;
    const std::string folder = dir / "shared/Wyndmoor/Setup/wyndmoor/Logs";
    if (std::filesystem::is_directory(folder))
    {
        for (const auto& entry : std::filesystem::directory_iterator(folder))
        {
            text += TestSupport::ReadFile(entry.path().string());
        }
    }
    return text;
}

TEST(ProgramOutput, ARunNamesItsModeWhenItEndsWithAnError)
{
    // No patch service answers, so the missing Agent cannot be fetched.
    for (const char* mode : {"setup", "launcher"})
    {
        SCOPED_TRACE(mode);
        const std::string name = std::string(mode) == "setup" ? "Setup" : "Launcher";
        const std::string other = std::string(mode) == "setup" ? "Launcher" : "Setup";
        TestSupport::TempDir dir;
        TestSupport::SetupProgram program(dir);
        TestSupport::SetupLaunch launch;
        launch.name = "ProgramOutputTest";
        launch.display = false;
        launch.mode = mode;
        ASSERT_TRUE(program.Start(launch));
        ASSERT_TRUE(program.EndsWithin(std::chrono::seconds(90))) << program.Output();
        const std::string output = program.Output();
        EXPECT_TRUE(WIFEXITED(program.WaitStatus()) && WEXITSTATUS(program.WaitStatus()) == 1) << output;
        EXPECT_NE(output.find(name + " ended with error HVNWDMBTS"), std::string::npos) << output;
        EXPECT_EQ(output.find(other + " ended"), std::string::npos) << output;
    }
}

TEST(ProgramOutput, ARunNamesItsModeWhenASignalStopsIt)
{
    for (const char* mode : {"setup", "launcher"})
    {
        SCOPED_TRACE(mode);
        const std::string name = std::string(mode) == "setup" ? "Setup" : "Launcher";
        TestSupport::TempDir dir;
        TestSupport::PrivateHttpPeer patch;
        ASSERT_TRUE(patch.Running());
        // The version query is held until the signal has come.
        ASSERT_TRUE(patch.Client().Script("/patch", TestSupport::PeerReply{.delayMs = 2000}));
        TestSupport::SetupProgram program(dir);
        TestSupport::SetupLaunch launch;
        launch.name = "ProgramOutputTest";
        launch.display = false;
        launch.mode = mode;
        launch.patchUrl = patch.Client().Url("");
        ASSERT_TRUE(program.Start(launch));
        ASSERT_EQ(patch.Client().WaitForRequests("/patch", 1, std::chrono::seconds(60)).size(), 1u)
            << program.Output();
        ASSERT_TRUE(program.Signal(SIGTERM));
        ASSERT_TRUE(program.EndsWithin(std::chrono::seconds(20))) << program.Output();
        const std::string output = program.Output();
        EXPECT_TRUE(WIFEXITED(program.WaitStatus()) && WEXITSTATUS(program.WaitStatus()) == 1) << output;
        EXPECT_NE(output.find(name + " was stopped by SIGTERM"), std::string::npos) << output;
        EXPECT_NE(RunLogs(dir).find(name + " was stopped by SIGTERM"), std::string::npos);
    }
}

TEST(ProgramOutput, AnOptionValueThatCannotBeUsedIsSaidAtOnceAndKeptInTheLog)
{
    TestSupport::TempDir dir;
    TestSupport::SetupProgram program(dir);
    TestSupport::SetupLaunch launch;
    launch.name = "ProgramOutputTest";
    launch.display = false;
    launch.arguments = {"--launch=abc", "--elevated=1"};
    ASSERT_TRUE(program.Start(launch));
    ASSERT_TRUE(program.EndsWithin(std::chrono::seconds(90))) << program.Output();
    const std::string output = program.Output();
    const std::string log = RunLogs(dir);
    for (const char* said : {"Failed to parse command line argument \"launch\" with value \"abc\"",
                             "Failed to parse command line argument \"elevated\" with value \"1\""})
    {
        EXPECT_NE(output.find(said), std::string::npos) << output;
        EXPECT_NE(log.find(said), std::string::npos) << log;
    }
    // The log holds the early lines before its own first line, and once.
    const std::size_t early = log.find("Found known command line argument: launch");
    const std::size_t started = log.find("Bootstrapper thread started");
    EXPECT_LT(early, started);
    EXPECT_EQ(log.find("Failed to parse command line argument \"launch\"", early + 1),
              log.rfind("Failed to parse command line argument \"launch\""));
    // What came after the log opened stays in the log alone.
    EXPECT_EQ(output.find("Bootstrapper thread started"), std::string::npos) << output;
}
} // namespace
