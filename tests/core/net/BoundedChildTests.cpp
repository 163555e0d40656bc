/*
 * Runs small shell scripts through RunProgram under a deadline and an output limit, and checks how
 * each run is reported: the captured text, success, timeout, and output that was cut short. The
 * first test walks a table of scripts and then tries two programs that cannot be started at all.
 * The second repeats a run after rights were dropped and checks the environment the child sees.
 */
#include "core/net/BoundedChild.h"

#include "tests/support/DroppedRun.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace Halvorne::Proxy;

TEST(BoundedChild, OutputStatusAndTheBound)
{
    struct Case
    {
        const char* name;
        const char* script; // for /bin/sh -c
        std::chrono::milliseconds bound;
        const char* output;
        bool succeeded;
        bool timedOut;
        bool tooLong;
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        {"answers", "echo answer", milliseconds(30000), "answer\n", true, false, false},
        {"fails", "echo partial; exit 3", milliseconds(30000), "partial\n", false, false, false},
        {"reads nothing from its input", "cat; echo done", milliseconds(30000), "done\n", true, false, false},
        {"writes nothing to this process's error stream", "echo x >&2; echo y", milliseconds(30000), "y\n",
         true, false, false},
        {"answers past the limit", "printf 0123456789abcdef", milliseconds(30000), "0123456789", false, false,
         true},
        // It ends, but a helper it left holds the pipe open: what was written counts.
        {"ends leaving a helper", "echo mine; (exec /bin/sleep 30) & exit 0", milliseconds(30000), "mine\n",
         true, false, false},
        {"never ends", "echo first; exec /bin/sleep 30", milliseconds(500), "first\n", false, true, false},
        {"closes its output and lingers", "exec >&-; exec /bin/sleep 30", milliseconds(500), "", false, true,
         false},
    };
    for (const Case& c : cases)
    {
        // The deadline is counted from now for each case, so a slow case takes no time from the
        // next. The limit of 10 bytes leaves the short answers whole ("partial\n" is 8) but cuts
        // the sixteen digits to "0123456789" and sets tooLong.
        const auto outcome =
            RunProgram("/bin/sh", {"sh", "-c", c.script}, std::chrono::steady_clock::now() + c.bound, 10);
        ASSERT_TRUE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome->output, c.output) << c.name;
        EXPECT_EQ(outcome->Succeeded(), c.succeeded) << c.name;
        EXPECT_EQ(outcome->timedOut, c.timedOut) << c.name;
        EXPECT_EQ(outcome->tooLong, c.tooLong) << c.name;
        // Only a run stopped at its deadline must have died by SIGKILL.
        if (c.timedOut)
        {
            EXPECT_TRUE(WIFSIGNALED(outcome->waitStatus) && WTERMSIG(outcome->waitStatus) == SIGKILL)
                << c.name;
        }
    }
    // No outcome at all, unlike a run that failed or timed out: a bare name is not looked up on
    // PATH, and a missing file cannot be started.
    EXPECT_FALSE(RunProgram("sh", {"sh", "-c", "true"}, std::chrono::steady_clock::now(), 10).has_value());
    EXPECT_FALSE(RunProgram("/nonexistent/tool", {"tool"}, std::chrono::steady_clock::now(), 10).has_value());
}

// After an elevated run's drop of rights the child gets the user's home and names, not
// root's.
TEST(BoundedChild, AfterTheDropOfRightsTheChildGetsTheUsersHomeAndNames)
{
    std::string why;
    // An empty string means the drop cannot be tried here; why then holds the reason shown with
    // the skip.
    const std::string expected = TestSupport::ExpectedAfterDrop(&why);
    if (expected.empty())
    {
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(TestSupport::RunAfterDrop(
                  TestSupport::kDatabaseUser,
                  [&]
                  {
                      // The child's own shell expands the three variables, so the text shows the
                      // environment it was given, not the one this test sees.
                      const auto outcome = RunProgram(
                          "/bin/sh", {"sh", "-c", "printf '%s %s %s' \"$HOME\" \"$USER\" \"$LOGNAME\""},
                          std::chrono::steady_clock::now() + std::chrono::seconds(30), 4096);
                      return outcome && outcome->Succeeded() && outcome->output == expected;
                  }),
              0);
}
