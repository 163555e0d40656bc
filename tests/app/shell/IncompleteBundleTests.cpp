// A bundle that lacks a screen it must show, or its string table, ends the program at
// once with a failure that names what is missing, windowed or not; the interstitial is
// the one screen a bundle may leave out.

#include "tests/app/support/SetupProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace
{
struct Case
{
    const char* name;
    std::vector<std::string> removed;
    const char* named; // in the program's message
};

TEST(IncompleteBundle, EndsAtOnceNamingWhatIsMissing)
{
    const Case cases[] = {
        {"no bootstrap screen", {"screen.bootstrap.json"}, "screen.bootstrap.json"},
        {"no error screen", {"screen.error.json"}, "screen.error.json"},
        {"no string table", {"Strings.bin"}, "Strings.bin"},
        {"only settings", {"screen.splash.json", "screen.language.json", "screen.bootstrap.json",
                           "screen.install.json", "screen.error.json", "Strings.bin"},
         "screen.splash.json, screen.language.json, screen.bootstrap.json, screen.install.json, "
         "screen.error.json, Strings.bin"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        TestSupport::SetupProgram program(dir);
        TestSupport::SetupLaunch launch;
        launch.name = "IncompleteBundleTest";
        launch.display = false;
        launch.removedResources = c.removed;
        ASSERT_TRUE(program.Start(launch));
        ASSERT_TRUE(program.EndsWithin(std::chrono::seconds(20))) << program.Output();
        const int status = program.WaitStatus();
        ASSERT_TRUE(WIFEXITED(status)) << program.Output();
        EXPECT_EQ(WEXITSTATUS(status), 1) << program.Output();
        EXPECT_NE(program.Output().find(std::string("The program's bundle is incomplete: ")), std::string::npos)
            << program.Output();
        EXPECT_NE(program.Output().find(std::string("lacks ") + c.named + "\n"), std::string::npos)
            << program.Output();
    }
}

TEST(IncompleteBundle, AMissingInterstitialIsNoFault)
{
    // Against a patch service nobody answers the run goes on past the check to its error
    // screen (status 1 too), but says nothing of an incomplete bundle.
    TestSupport::TempDir dir;
    TestSupport::SetupProgram program(dir);
    TestSupport::SetupLaunch launch;
    launch.name = "IncompleteBundleTest";
    launch.display = false;
    launch.removedResources = {"screen.interstitial.json"};
    ASSERT_TRUE(program.Start(launch));
    ASSERT_TRUE(program.EndsWithin(std::chrono::seconds(90))) << program.Output();
    EXPECT_EQ(program.Output().find("incomplete"), std::string::npos) << program.Output();
    EXPECT_NE(program.Output().find("Setup ended with error"), std::string::npos) << program.Output();
}
} // namespace
