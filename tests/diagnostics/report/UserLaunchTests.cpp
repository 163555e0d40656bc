// Starting a program as the invoking user of an elevated run, and never otherwise.
#include "diagnostics/report/UserLaunch.h"

#include "tests/support/DroppedRun.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Crash;
using namespace TestSupport;

namespace
{
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

// Runs a shell command through the launcher; the child's exit status, or -1 when the
// launch was refused.
int LaunchShell(const LaunchUser& user, const std::string& command)
{
    std::string shell = "/bin/sh";
    std::string dashC = "-c";
    std::string text = command;
    char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};
    int pid = 0;
    if (!LaunchAsUser(user, "/bin/sh", argv, &pid))
    {
        return -1;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST(UserLaunch, ANonElevatedRunStartsTheProgramAsItself)
{
    TempDir dir;
    const std::string out = dir / "ids";
    ASSERT_EQ(LaunchShell(LaunchUser{}, "id -u > '" + out + "'; exit 3"), 3);
    EXPECT_EQ(ReadFile(out), std::to_string(geteuid()) + "\n");
}

TEST(UserLaunch, TheChildGetsACleanStart)
{
    TempDir dir;
    const std::string out = dir / "state";
    // A descriptor of this process above 2, and a blocked signal.
    const int kept = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(kept, 3);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previous;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    const int status =
        LaunchShell(LaunchUser{}, "grep SigBlk /proc/self/status > '" + out + "'; [ -e /proc/self/fd/" +
                                      std::to_string(kept) + " ] && echo open >> '" + out + "'; exit 0");
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(kept);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ReadFile(out), "SigBlk:\t0000000000000000\n");
}

TEST(UserLaunch, AProgramThatCannotRunIsAFailure)
{
    std::string name = "/nonexistent/program";
    char* argv[] = {name.data(), nullptr};
    int pid = 0;
    EXPECT_FALSE(LaunchAsUser(LaunchUser{}, name.c_str(), argv, &pid));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the failed child has been waited for";
    EXPECT_FALSE(LaunchAsUser(LaunchUser{}, nullptr, argv, &pid));
    LaunchUser refused;
    refused.mode = LAUNCHUSER_REFUSED;
    EXPECT_EQ(LaunchShell(refused, "exit 0"), -1);
}

// The invoking user as pkexec and sudo leave it behind, in a run with effective user 0.
TEST(UserLaunch, TheInvokingUserIsResolvedFromTheElevationVariables)
{
    struct Case
    {
        const char* pkexec; // null: unset
        const char* sudo;
        int mode;
        uid_t uid;
    } cases[] = {
        {nullptr, nullptr, LAUNCHUSER_SELF, 0},
        {"65534", nullptr, LAUNCHUSER_DROP, kOtherUser},
        {nullptr, "65534", LAUNCHUSER_DROP, kOtherUser},
        {"65534", "0", LAUNCHUSER_DROP, kOtherUser},    // pkexec's first
        {"0", nullptr, LAUNCHUSER_REFUSED, 0},          // nothing to drop to
        {"3999999999", nullptr, LAUNCHUSER_REFUSED, 0}, // a user the system does not know
        {"abc", nullptr, LAUNCHUSER_REFUSED, 0},        // not a user id: nothing runs, never as root
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(std::string(test.pkexec ? test.pkexec : "-") + " " + (test.sudo ? test.sudo : "-"));
        ScopedEnvironment environment;
        environment.Unset("PKEXEC_UID");
        environment.Unset("SUDO_UID");
        if (test.pkexec)
        {
            environment.Set("PKEXEC_UID", test.pkexec);
        }
        if (test.sudo)
        {
            environment.Set("SUDO_UID", test.sudo);
        }
        const LaunchUser user = ResolveLaunchUser();
        if (geteuid() != 0)
        {
            EXPECT_EQ(user.mode, LAUNCHUSER_SELF) << "only a run as root drops";
            continue;
        }
        EXPECT_EQ(user.mode, test.mode);
        if (test.mode == LAUNCHUSER_DROP)
        {
            EXPECT_EQ(user.uid, test.uid);
            EXPECT_EQ(user.gid, kOtherGroup);
            EXPECT_GE(user.groupCount, 1);
        }
    }
}

TEST(UserLaunch, AnElevatedLaunchRunsAsTheInvokingUser)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to drop";
    }
    TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    const std::string out = dir / "ids";
    ScopedEnvironment environment;
    environment.Set("PKEXEC_UID", std::to_string(kOtherUser));
    const LaunchUser user = ResolveLaunchUser();
    ASSERT_EQ(user.mode, LAUNCHUSER_DROP);
    ASSERT_EQ(LaunchShell(user, "echo $(id -ru) $(id -u) $(id -rg) $(id -g) $(id -G) > '" + out + "'"), 0);
    const std::string id = std::to_string(kOtherUser);
    const std::string group = std::to_string(kOtherGroup);
    EXPECT_EQ(ReadFile(out), id + " " + id + " " + group + " " + group + " " + group + "\n");
}

// The user was worked out while the run was root; the run has given up its rights since
// and is that user now: the launch still starts the program, as that user.
TEST(UserLaunch, ADropToTheUserTheProcessAlreadyIsStartsTheProgram)
{
    TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    const std::string out = dir / "ids";
    const auto launch = [&](uid_t uid, gid_t gid)
    { return LaunchShell(DropTo(uid, gid), "echo $(id -ru) $(id -u) > '" + out + "'") == 0; };
    uid_t user = getuid();
    if (IsRoot())
    {
        user = kOtherUser;
        ASSERT_EQ(RunAsUser(user, [&] { return launch(kOtherUser, kOtherGroup); }), 0);
    }
    else
    {
        ASSERT_TRUE(launch(getuid(), getgid()));
    }
    const std::string id = std::to_string(user);
    EXPECT_EQ(ReadFile(out), id + " " + id + "\n");
}

// After the run's own drop of rights the program gets the user's home and names, not
// root's.
TEST(UserLaunch, AfterTheDropOfRightsTheProgramGetsTheUsersHomeAndNames)
{
    std::string why;
    const std::string expected = ExpectedAfterDrop(&why);
    if (expected.empty())
    {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    const std::string out = dir / "variables";
    EXPECT_EQ(RunAfterDrop(kDatabaseUser,
                           [&] { return LaunchShell(ResolveLaunchUser(), UserVariablesCommand(out)) == 0; }),
              0);
    EXPECT_EQ(ReadFile(out), expected);
}

// A drop that the system refuses runs nothing: a process that is not root asks to
// become another user.
TEST(UserLaunch, ADropThatFailsRunsNothing)
{
    TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    const std::string marker = dir / "ran";
    const auto attempt = [&]
    { return LaunchShell(DropTo(getuid() == 1 ? 2 : 1, 1), "touch '" + marker + "'"); };
    if (geteuid() != 0)
    {
        EXPECT_EQ(attempt(), -1);
    }
    else
    {
        const pid_t child = fork();
        if (child == 0)
        {
            const bool dropped = setgroups(0, nullptr) == 0 &&
                                 setresgid(kOtherGroup, kOtherGroup, kOtherGroup) == 0 &&
                                 setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
            _exit(!dropped ? 2 : attempt() == -1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the launch was refused";
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}
} // namespace
