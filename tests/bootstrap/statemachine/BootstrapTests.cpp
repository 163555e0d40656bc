/*
 * Runs Bootstrap objects against a temporary install base and checks how a run starts, which state
 * it asks for first, and how it ends on an error, a quit or a stop. A test fills in the options of
 * a TestRun before Make, since the object and its locator are built from them, and then either
 * reads the object at once or starts its thread and waits for the GUI's finished flag. Results
 * come from the GUI's flags and error, the state getters and the log files under the shared
 * folder.
 */
#include "tests/bootstrap/statemachine/BootstrapTestSupport.h"

#include "bootstrap/catalogues/ErrorCodeText.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Bootstrapper
{
namespace
{
using BootstrapTest::TestRun;

// Only the whole word "launcher", in either case, turns setup off: "launchers" and an unknown "x"
// both count as setup. The agent update starts out pending in setup runs only.
TEST(BootstrapTests, ModeFromTheCommandLine)
{
    struct Case
    {
        const char* mode;
        bool setup;
    };
    for (const Case& row : {Case{"launcher", false}, Case{"LAUNCHER", false}, Case{"launchers", true},
                            Case{"setup", true}, Case{"x", true}})
    {
        SCOPED_TRACE(row.mode);
        TestRun run;
        run.options.mode = row.mode;
        // Make has to come before the next line, as run.bootstrap is null until then.
        EXPECT_EQ(run.Make().IsSetup(), row.setup);
        EXPECT_EQ(run.bootstrap->GetExceptionFlags().agentUpdatePending, row.setup);
    }
}

// Make only requests a state. The current state stays at STATE_INVALID_PROGRESS_STATE, since the
// thread has not been started.
TEST(BootstrapTests, FirstStateIsTheEnvironmentCheckOrTheLanguage)
{
    {
        TestRun run;
        EXPECT_EQ(run.Make().GetRequestedState(), STATE_CHECK_ENVIRONMENT);
        EXPECT_EQ(run.bootstrap->GetCurrentState(), STATE_INVALID_PROGRESS_STATE);
    }
    {
        TestRun run;
        run.options.selectlang = true;
        EXPECT_EQ(run.Make().GetRequestedState(), STATE_SELECT_LANGUAGE);
    }
    {
        // A relaunched run never asks again.
        TestRun run;
        run.options.selectlang = true;
        // Takes precedence over selectlang, which is still true here.
        run.options.cmdver = 1;
        EXPECT_EQ(run.Make().GetRequestedState(), STATE_CHECK_ENVIRONMENT);
    }
}

TEST(BootstrapTests, ForcedErrorsEndTheRunBeforeAnyState)
{
    struct Case
    {
        int error;
        int agentError;
        std::string codeText;
    };
    // Zero leaves an option unforced, so each row forces one kind of error: 12 gets its text from
    // the general codes, 805 from the Agent's.
    for (const Case& row : {Case{12, 0, GetErrorCodeText(12)}, Case{0, 805, GetAgentErrorCodeText(805)}})
    {
        SCOPED_TRACE(row.codeText);
        TestRun run;
        run.options.error = row.error;
        run.options.agenterror = row.agentError;
        run.Make();
        ASSERT_TRUE(run.RunToEnd());
        EXPECT_EQ(run.gui.GetError().first, row.codeText);
        // The requested state was never entered, so the current one is still the value from before
        // the start.
        EXPECT_EQ(run.bootstrap->GetCurrentState(), STATE_INVALID_PROGRESS_STATE);
        EXPECT_TRUE(run.bootstrap->Stop());
        // The start-up got as far as the session before the forced error.
        EXPECT_FALSE(run.bootstrap->GetSessionHash().empty());
    }
}

// STATE_EXITING is 13, so 14 is the first number past the last state and 100 is one far beyond it.
TEST(BootstrapTests, AnInvalidStateEndsTheRunAsError2000)
{
    // -1 is the state before the first, so only a request after a state can name it.
    for (const int state : {14, 100})
    {
        TestRun run;
        run.Make().RequestState(state);
        ASSERT_TRUE(run.RunToEnd());
        const auto error = run.gui.GetError();
        EXPECT_EQ(error.first, GetErrorCodeText(2000));
        EXPECT_NE(error.second.find("Invalid transition to state: Unknown"), std::string::npos)
            << error.second;
    }
}

TEST(BootstrapTests, TheLanguageScreenWaitsUntilTheUserQuits)
{
    TestRun run;
    run.options.selectlang = true;
    run.Make();
    ASSERT_TRUE(run.bootstrap->Start());
    // The screen request comes from the run's own thread, so the test polls for it. The state is
    // checked after it, with no second wait.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return run.gui.Flags().requestedUiState.load() == kUiStateLanguage; }));
    EXPECT_EQ(run.bootstrap->GetCurrentState(), STATE_SELECT_LANGUAGE);
    EXPECT_FALSE(run.gui.Flags().finished.load());
    run.bootstrap->Quit();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return run.gui.Flags().finished.load(); }));
    EXPECT_TRUE(run.gui.GetError().first.empty());
    // Quit leaves the current state where it was, unlike Stop, which moves it to STATE_EXITING.
    EXPECT_EQ(run.bootstrap->GetCurrentState(), STATE_SELECT_LANGUAGE);
}

TEST(BootstrapTests, StopEndsTheRunWithoutAnError)
{
    TestRun run;
    run.options.selectlang = true;
    run.Make();
    ASSERT_TRUE(run.bootstrap->Start());
    ASSERT_TRUE(TestSupport::WaitFor([&] { return run.bootstrap->GetCurrentState() == STATE_SELECT_LANGUAGE; }));
    // Stop can answer false while the thread is still on its way out, so it is asked again until
    // it answers true.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return run.bootstrap->Stop(); }));
    EXPECT_EQ(run.bootstrap->GetCurrentState(), STATE_EXITING);
    EXPECT_TRUE(run.gui.GetError().first.empty());
}

TEST(BootstrapTests, StartupOverTemporaryInstallBases)
{
    {
        // A file where the install base belongs.
        TestRun run;
        std::filesystem::create_directories(run / "shared");
        // A plain file at this path keeps the folder from being made, which has to end the run
        // with error 14 and name the path.
        TestSupport::WriteFile(run / "shared/Wyndmoor", "x");
        run.Make();
        ASSERT_TRUE(run.RunToEnd());
        EXPECT_EQ(run.gui.GetError().first, GetErrorCodeText(14));
        EXPECT_NE(run.gui.GetError().second.find(run / "shared/Wyndmoor"), std::string::npos);
    }
    {
        // A missing base is made, and a file named like the log folder becomes a folder.
        TestRun run;
        // The forced error ends the run right after the start-up, so the folders and the log exist
        // but no state has run.
        run.options.error = 41;
        std::filesystem::create_directories(run / "shared/Wyndmoor/Setup/voidrunner");
        TestSupport::WriteFile(run / "shared/Wyndmoor/Setup/voidrunner/Logs", "not a folder");
        run.Make();
        ASSERT_TRUE(run.RunToEnd());
        EXPECT_EQ(run.gui.GetError().first, GetErrorCodeText(41));
        EXPECT_TRUE(std::filesystem::is_directory(run / "shared/Wyndmoor/Setup/voidrunner/Logs"));
        bool logged = false;
        for (const auto& entry : std::filesystem::directory_iterator(run / "shared/Wyndmoor/Setup/voidrunner/Logs"))
        {
            // rfind with position 0 matches only at the start of the name, so this is a prefix
            // test.
            logged = logged || entry.path().filename().string().rfind("wyndmoor-setup-", 0) == 0;
        }
        EXPECT_TRUE(logged);
    }
}

TEST(BootstrapTests, EmbeddedDataExpiryAndValues)
{
    struct Case
    {
        const char* text;
        bool expired;
        bool kept;
        const char* session;
    };
    // The time given below is 1000. An expiry of "0" lies before it, so the data is expired and
    // its text dropped. "soon" is no number and 5 is no string, so neither counts as an expiry,
    // although 5 is less than 1000. Text that is not JSON is dropped without being called expired.
    const Case rows[] = {
        {R"({"expires_at": "0", "session": "s1"})", true, false, ""},
        {R"({"expires_at": "9223372036854775807", "session": "s1"})", false, true, "s1"},
        {R"({"expires_at": "soon", "session": "s1"})", false, true, "s1"},
        {R"({"expires_at": 5, "session": "s1"})", false, true, "s1"},
        {"not json", false, false, ""},
        {"", false, false, ""},
    };
    for (const Case& row : rows)
    {
        SCOPED_TRACE(row.text);
        const EmbeddedData data = Bootstrap::ReadEmbeddedData(row.text, 1000);
        EXPECT_EQ(data.expired, row.expired);
        EXPECT_EQ(!data.text.empty(), row.kept);
        // Asking dropped data for a value gives an empty string, not an error.
        EXPECT_EQ(Bootstrap::GetEmbeddedValue(data, "session"), row.session);
    }
}

TEST(BootstrapTests, MetadataOnTheCommandLineReachesTheLocatorButNotTheLog)
{
    TestRun run;
    run.options.metadata = "c2VjcmV0";
    run.options.error = 41;
    run.Make();
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.bootstrap->GetEmbeddedData(), "c2VjcmV0");
    EXPECT_EQ(run.bootstrap->GetLocator()->GetEmbeddedData(), "c2VjcmV0");
    const std::string folder = run / "shared/Wyndmoor/Setup/voidrunner/Logs";
    // All the files of the folder are joined, so the value is found whichever log it was written
    // to.
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        log += TestSupport::ReadFile(entry.path().string());
    }
    // This line shows that the metadata was seen and logged about. Without it the next check would
    // also pass on an empty log.
    EXPECT_NE(log.find("Embedded data found on command line: <redacted>"), std::string::npos);
    EXPECT_EQ(log.find("c2VjcmV0"), std::string::npos);
}
} // namespace
} // namespace Bootstrapper
