/*
 * Exercises PreparedSpawn in its two steps, Prepare with a path and argument vector, then Launch.
 * One test launches the probe from a deliberately altered signal and descriptor state and compares
 * its report and exit code; the other checks which step refuses bad input and what errno it
 * leaves.
 */
#include "core/process/ProcessSpawn.h"

#include "tests/core/process/helpers/LaunchProbeReport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace TestSupport;

namespace
{
// Returns -1 both when the wait fails and when a signal ended the child, so neither can pass for
// an exit code, which lies in 0 to 255.
int WaitExit(int pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    {
        return -1;
    }
    return WEXITSTATUS(status);
}
} // namespace

// The vector's texts are read at launch, not at preparation: a path written into a
// buffer after Prepare is what the program receives. The program starts without the
// launcher's blocked signals, ignored signals and extra descriptors.
TEST(PreparedSpawn, LaunchesWithTheTextsAsTheyStandAtLaunchAndACleanSignalState)
{
    TempDir dir;
    const std::string out = dir / "report";
    // Had Prepare copied this text, no report would appear at the path the test waits on.
    char outArgument[256] = "--probe-out=/nowhere";
    char exitArgument[] = "--probe-exit=3";
    char* argv[] = {const_cast<char*>(LaunchProbePath()), outArgument, exitArgument, nullptr};

    Process::PreparedSpawn spawn;
    EXPECT_FALSE(spawn.IsPrepared());
    ASSERT_TRUE(spawn.Prepare(LaunchProbePath(), argv));
    EXPECT_TRUE(spawn.IsPrepared());
    std::snprintf(outArgument, sizeof outArgument, "--probe-out=%s", out.c_str());

    // Blocked and ignored signals normally survive exec; a leaked SIGTERM would show up as "15" in
    // the report.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigset_t previousMask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousAction
    {
    };
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &previousAction), 0);
    // Opened without O_CLOEXEC, so an ordinary exec would pass it on.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);

    int pid = 0;
    const bool launched = spawn.Launch(&pid);
    // The state is restored before the assertion, which returns early on failure and would leave
    // later tests with it.
    close(leaked);
    sigaction(SIGUSR2, &previousAction, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ASSERT_TRUE(launched);
    EXPECT_EQ(WaitExit(pid), 3);

    ProbeReport report;
    ASSERT_TRUE(WaitForProbeReport(out, &report));
    EXPECT_EQ(report.args, (std::vector<std::string>{LaunchProbePath(), "--probe-out=" + out, "--probe-exit=3"}));
    EXPECT_EQ(report["blocked"], "");
    EXPECT_EQ(report["ignored"], "");
    EXPECT_EQ(report["fds"], "");
}

TEST(PreparedSpawn, RefusesWhatCannotRun)
{
    Process::PreparedSpawn spawn;
    int pid = 0;
    // Cleared so that EINVAL can only come from the calls below.
    errno = 0;
    EXPECT_FALSE(spawn.Launch(&pid)); // nothing prepared
    EXPECT_EQ(errno, EINVAL);
    // A vector without even a program name is refused.
    char* empty[] = {nullptr};
    EXPECT_FALSE(spawn.Prepare("/bin/true", empty));
    EXPECT_FALSE(spawn.Prepare(nullptr, empty));

    char missing[] = "/nonexistent/program";
    char* argv[] = {missing, nullptr};
    // Prepare accepts a path that does not exist; the error surfaces at Launch, in the caller's
    // errno rather than as a child's exit code.
    ASSERT_TRUE(spawn.Prepare(missing, argv));
    EXPECT_FALSE(spawn.Launch(&pid));
    EXPECT_EQ(errno, ENOENT);
}
