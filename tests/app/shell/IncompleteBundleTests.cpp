// A bundle that lacks a screen it must show, or its string table or its settings, or
// holds one of them damaged, ends the program at once with a failure that names what is
// missing or damaged, windowed or not, in either mode; the interstitial is the one
// screen a bundle may leave out, but not one it may ship damaged.

#include "tests/app/support/SetupProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace
{
// Starts the built program with resources removed, rewritten or replaced by a FIFO, and judges it
// from outside, by whether it ends in time, its exit status and what it printed. The table tests
// give each row a fresh temporary folder and program, so one row's changes cannot reach the next.
// A launch is filled in before Start, and the status is read only after EndsWithin has succeeded.
// Expected messages are matched as text, so rewording them in the program means changing the
// tables too. The last test is the counterpart, where a missing resource must not stop the run.
struct Case
{
    const char* name;
    std::vector<std::string> removed;
    // The whole list the message must give after "lacks ", joined by ", " in the order the program
    // reports it.
    const char* named; // in the program's message
};

TEST(IncompleteBundle, EndsAtOnceNamingWhatIsMissing)
{
    // The last row removes six files and expects all six in one message, so a check that stopped
    // at the first missing file would fail it.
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
        // Names the row in a failure's output. A failed ASSERT leaves the whole test, so the rows
        // after it do not run.
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        // Declared after the folder it uses, so it is destroyed before the folder is.
        TestSupport::SetupProgram program(dir);
        TestSupport::SetupLaunch launch;
        launch.name = "IncompleteBundleTest";
        launch.display = false;
        launch.removedResources = c.removed;
        ASSERT_TRUE(program.Start(launch));
        ASSERT_TRUE(program.EndsWithin(std::chrono::seconds(20))) << program.Output();
        const int status = program.WaitStatus();
        // WEXITSTATUS means something only for a normal exit; a program killed by a signal stops
        // the test here.
        ASSERT_TRUE(WIFEXITED(status)) << program.Output();
        EXPECT_EQ(WEXITSTATUS(status), 1) << program.Output();
        EXPECT_NE(program.Output().find(std::string("The program's bundle is incomplete: ")), std::string::npos)
            << program.Output();
        // The text is pinned at both ends: with only Strings.bin removed, "lacks Strings.bin" and
        // a newline matches only if no other file is listed.
        EXPECT_NE(program.Output().find(std::string("lacks ") + c.named + "\n"), std::string::npos)
            << program.Output();
    }
}

TEST(IncompleteBundle, ADamagedResourceEndsTheProgramAtOnceNamingIt)
{
    const std::string resources = std::string(HALVORNE_SETUP_BUNDLE) + "/Contents/Resources/";
    const std::string strings = TestSupport::ReadFile(resources + "Strings.bin");
    // A shorter table, or one that could not be read, would make substr(0, 100) return all of it,
    // and the first row would no longer test a cut file.
    ASSERT_GT(strings.size(), 100u);
    const std::string layout = TestSupport::ReadFile(resources + "screen.bootstrap.json");
    struct Case
    {
        const char* name;
        const char* file;
        std::string bytes;
        // Matched directly after "cannot be used: " but left open at its end, so the program may
        // add detail after it.
        const char* reason; // in the program's message
    };
    // The rows go from bytes that cannot be read as their format to valid JSON of the wrong shape.
    // The bounds [0, 0, 600], for example, parse well but hold only three numbers.
    const Case cases[] = {
        {"a string table cut to 100 bytes", "Strings.bin", strings.substr(0, 100), "the records do not fit the file"},
        {"an empty string table", "Strings.bin", "", "the header is cut short"},
        {"a layout that does not parse", "screen.bootstrap.json", layout.substr(0, layout.size() / 2),
         "it does not parse as JSON"},
        {"a layout without its screen", "screen.error.json", "{\"screens\": []}", "it has no \"screen\" array"},
        {"a layout without its frame", "screen.install.json", "{\"screen\": [{\"label\": {}}]}",
         "its first element is not the window's frame"},
        {"a frame of no size", "screen.splash.json", "{\"screen\": [{\"frame\": {\"bounds\": [0, 0, 600]}}]}",
         "its frame's bounds give the window no size"},
        {"a damaged interstitial", "screen.interstitial.json", "not json", "it does not parse as JSON"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        TestSupport::SetupProgram program(dir);
        TestSupport::SetupLaunch launch;
        launch.name = "DamagedBundleTest";
        launch.display = false;
        launch.writtenResources = {{c.file, c.bytes}};
        ASSERT_TRUE(program.Start(launch));
        ASSERT_TRUE(program.EndsWithin(std::chrono::seconds(20))) << program.Output();
        const int status = program.WaitStatus();
        ASSERT_TRUE(WIFEXITED(status)) << program.Output();
        EXPECT_EQ(WEXITSTATUS(status), 1) << program.Output();
        const std::string output = program.Output();
        EXPECT_NE(output.find(std::string("The program's bundle is damaged: ") + program.Bundle() +
                              "/Contents/Resources/" + c.file + " cannot be used: " + c.reason),
                  std::string::npos)
            << output;
        // Nothing of the run started: no screen, no state.
        EXPECT_EQ(output.find("ended with error"), std::string::npos) << output;
    }
}

TEST(IncompleteBundle, SettingsThatCannotBeUsedEndTheProgramAtOnceNamingThem)
{
    const std::string settings =
        TestSupport::ReadFile(std::string(HALVORNE_SETUP_BUNDLE) + "/Contents/Resources/Settings.json");
    // regex_replace returns its input unchanged when nothing matches, so if this spelling changed,
    // rows below could launch with intact settings.
    ASSERT_NE(settings.find("\"ProductUid\": \"wyndmoor\""), std::string::npos);
    struct Case
    {
        const char* name;
        std::string bytes; // the file's new bytes; empty with fifo or missing
        bool fifo;
        bool missing;
        const char* said; // in the program's message, after the file's path
    };
    // The byte 0xff never occurs in valid UTF-8, and the escape ends before "moor" because m is no
    // hex digit. The uid is removed together with its comma, so the file still parses and the
    // failure comes from the missing value, not from the syntax.
    const Case cases[] = {
        {"cut short", settings.substr(0, settings.size() / 2), false, false,
         " cannot be used: it does not parse as JSON ("},
        {"invalid UTF-8", std::regex_replace(settings, std::regex("wyndmoor"), "wynd\xffmoor"), false, false,
         " cannot be used: it does not parse as JSON ("},
        {"a FIFO", "", true, false, " cannot be used: it is no regular file"},
        {"without its uid", std::regex_replace(settings, std::regex("\"ProductUid\": \"wyndmoor\","), ""), false,
         false, " cannot be used: it lacks ProductUid"},
        {"a game map that is no object", std::regex_replace(settings, std::regex("^\\{"), "{\"game_map\": 5,"), false,
         false, " cannot be used: its \"game_map\" is no object"},
        {"missing", "", false, true, ""},
    };
    // Six rows in two modes make twelve launches, and both modes must give the same message for a
    // row.
    for (const char* mode : {"setup", "launcher"})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(mode) + ": " + c.name);
            TestSupport::TempDir dir;
            TestSupport::SetupProgram program(dir);
            TestSupport::SetupLaunch launch;
            launch.name = "DamagedSettingsTest";
            launch.display = false;
            launch.mode = mode;
            if (c.missing)
            {
                launch.removedResources = {"Settings.json"};
            }
            else if (c.fifo)
            {
                // Opening a FIFO to read normally blocks until a writer comes, so a program that
                // opened it without looking at its type could hang past the 20 s bound.
                launch.fifoResources = {"Settings.json"};
            }
            else
            {
                launch.writtenResources = {{"Settings.json", c.bytes}};
            }
            // Taken before Start, so the printed time includes the launch itself. It is only
            // reported; the bound that can fail the test is the one in EndsWithin.
            const auto started = std::chrono::steady_clock::now();
            ASSERT_TRUE(program.Start(launch));
            ASSERT_TRUE(program.EndsWithin(std::chrono::seconds(20))) << program.Output();
            const auto took = std::chrono::steady_clock::now() - started;
            const int status = program.WaitStatus();
            const std::string output = program.Output();
            ASSERT_TRUE(WIFEXITED(status)) << output;
            EXPECT_EQ(WEXITSTATUS(status), 1) << output;
            const std::string resources = program.Bundle() + "/Contents/Resources";
            // A missing file is reported against its folder, a damaged one by its full path. The
            // "cut short" row thus expects "/Settings.json cannot be used: it does not parse as
            // JSON (", and the open bracket leaves the parser's own detail unmatched.
            const std::string said =
                c.missing ? "The program's bundle is incomplete: " + resources + " lacks Settings.json\n"
                          : "The program's bundle is damaged: " + resources + "/Settings.json" + c.said;
            EXPECT_NE(output.find(said), std::string::npos) << output;
            // Nothing of the run started: no error screen, no launch.
            EXPECT_EQ(output.find("ended with error"), std::string::npos) << output;
            EXPECT_EQ(output.find("launched successfully"), std::string::npos) << output;
            std::printf("%s, %s: ended after %lld ms, last words: %s\n", mode, c.name,
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                        program.LastWords().c_str());
        }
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
    // Longer than the 20 s above, for this run has to go on and fail later instead of ending at
    // the check.
    ASSERT_TRUE(program.EndsWithin(std::chrono::seconds(90))) << program.Output();
    EXPECT_EQ(program.Output().find("incomplete"), std::string::npos) << program.Output();
    // Shows that the run really got past the check; the absence of "incomplete" alone would also
    // hold for a program that ended early for another reason.
    EXPECT_NE(program.Output().find("Setup ended with error"), std::string::npos) << program.Output();
}
} // namespace
