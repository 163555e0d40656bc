// The instance lock between objects of one process (each its own open file, as two
// processes) and between real processes that claim it at the same moment.
#include "core/process/InstanceLock.h"

#include "platform/MadeByRunMark.h"
#include "tests/support/FileTesting.h"
#include "tests/support/MadeByRun.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace Halvorne::Process;
using TestSupport::TempDir;

namespace
{
TEST(InstanceLock, AClaimSucceedsOnlyWhileNobodyHoldsIt)
{
    TempDir dir;
    const std::string path = dir / "instance.lock";
    InstanceLock first;
    ASSERT_EQ(first.Claim(path.c_str(), true), INSTANCE_LOCK_TAKEN);
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(TestSupport::ModeOf(path), 0644);

    InstanceLock second;
    EXPECT_EQ(second.Claim(path.c_str(), true), INSTANCE_LOCK_HELD_ELSEWHERE);
    EXPECT_FALSE(second.Held());
    // A run that does not claim shares it with the claimant, and keeps claims out alone.
    InstanceLock sharer;
    EXPECT_EQ(sharer.Share(path.c_str(), false), INSTANCE_LOCK_TAKEN);
    first.Release();
    EXPECT_EQ(second.Claim(path.c_str(), true), INSTANCE_LOCK_HELD_ELSEWHERE);
    sharer.Release();
    EXPECT_EQ(second.Claim(path.c_str(), true), INSTANCE_LOCK_TAKEN);
}

TEST(InstanceLock, AFileThatCannotServeIsUnavailable)
{
    TempDir dir;
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    const struct
    {
        std::string path;
        bool create;
    } cases[] = {
        {dir / "link", true},           // a link is not followed
        {dir / "pipe", true},           // nor waited on
        {dir / "folder", true},
        {dir / "missing/instance.lock", true},
        {dir / "absent", false},        // not made unless asked
        {"", true},
    };
    for (const auto& c : cases)
    {
        InstanceLock lock;
        EXPECT_EQ(lock.Claim(c.path.c_str(), c.create), INSTANCE_LOCK_UNAVAILABLE) << c.path;
        EXPECT_EQ(lock.Share(c.path.c_str(), c.create), INSTANCE_LOCK_UNAVAILABLE) << c.path;
        EXPECT_FALSE(lock.Held());
    }
    EXPECT_FALSE(TestSupport::Exists(dir / "elsewhere"));
    EXPECT_FALSE(TestSupport::Exists(dir / "absent"));
    InstanceLock none;
    EXPECT_EQ(none.Claim(nullptr, true), INSTANCE_LOCK_UNAVAILABLE);
}

TEST(InstanceLock, AnElevatedRunTakesNoFileTheInvokingUserCouldHaveLinkedIn)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    // The lock's descriptor is kept for the whole run, past the drop of rights: at the
    // lock's name in the user's install base, a hard link to a file of root's (which the
    // user can make where fs.protected_hardlinks is off; the test makes it for the user)
    // would hand that file to whatever runs as the user in the process afterwards.
    constexpr uid_t kInvoking = 4343;
    constexpr uid_t kStranger = 4242;
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string secrets = dir / "root-only";
    ASSERT_EQ(::mkdir(secrets.c_str(), 0700), 0);
    TestSupport::WriteFile(secrets + "/shadow", "root's");
    ASSERT_EQ(::chmod((secrets + "/shadow").c_str(), 0600), 0);
    const std::string base = dir / "base";
    ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
    ASSERT_EQ(::chown(base.c_str(), kInvoking, kInvoking), 0);
    ASSERT_EQ(::link((secrets + "/shadow").c_str(), (base + "/linked.lock").c_str()), 0);
    TestSupport::WriteFile(base + "/strangers.lock", "");
    ASSERT_EQ(::chown((base + "/strangers.lock").c_str(), kStranger, kStranger), 0);
    TestSupport::WriteFile(base + "/users.lock", "");
    ASSERT_EQ(::chown((base + "/users.lock").c_str(), kInvoking, kInvoking), 0);

    TestSupport::ScopedEnvironment environment;
    environment.Unset("SUDO_UID");
    environment.Set("PKEXEC_UID", std::to_string(kInvoking));
    for (const char* name : {"linked.lock", "strangers.lock"})
    {
        SCOPED_TRACE(name);
        const std::string path = base + "/" + name;
        InstanceLock lock;
        EXPECT_EQ(lock.Claim(path.c_str(), true), INSTANCE_LOCK_UNAVAILABLE);
        EXPECT_EQ(lock.Share(path.c_str(), true), INSTANCE_LOCK_UNAVAILABLE);
        EXPECT_FALSE(lock.Held());
    }
    // The user's own file, and one root makes, serve.
    for (const char* name : {"users.lock", "made.lock"})
    {
        SCOPED_TRACE(name);
        InstanceLock lock;
        EXPECT_EQ(lock.Share((base + "/" + name).c_str(), true), INSTANCE_LOCK_TAKEN);
    }
    // Outside an elevated run the same lock serves as before.
    environment.Unset("PKEXEC_UID");
    InstanceLock lock;
    EXPECT_EQ(lock.Share((base + "/linked.lock").c_str(), true), INSTANCE_LOCK_TAKEN);
}

// A lock file an elevated run makes is marked as made for its user, so that the repair of
// a later run may hand it over; one that was there (a file of root's the user renamed to
// the lock's name, say) is not.
TEST(InstanceLock, AnElevatedRunMarksOnlyTheLockFileItMakes)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    constexpr uid_t kInvoking = 4343;
    TempDir dir;
    if (!TestSupport::TrustedMarksWork(dir.Path()))
    {
        GTEST_SKIP() << "no trusted extended attributes on " << dir.Path();
    }
    ASSERT_EQ(::chown(dir.Path().c_str(), kInvoking, kInvoking), 0);
    TestSupport::WriteFile(dir / "there.lock", "");
    TestSupport::ScopedEnvironment environment;
    environment.Unset("SUDO_UID");
    environment.Set("PKEXEC_UID", std::to_string(kInvoking));
    const struct
    {
        const char* name;
        bool marked;
    } cases[] = {
        {"made.lock", true},
        {"there.lock", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        InstanceLock lock;
        EXPECT_EQ(lock.Claim((dir / c.name).c_str(), true), INSTANCE_LOCK_TAKEN);
        const int fd = ::open((dir / c.name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(Halvorne::Platform::IsMadeByRunFor(fd, kInvoking), c.marked);
        ::close(fd);
    }
}

// Children that each claim the lock at the same moment, let go together by the end of a
// pipe and kept until every one has tried; the exit status of each is 0 when it got it.
std::vector<int> ClaimAtOnce(const std::string& path, int copies)
{
    int start[2];
    int done[2];
    int release[2];
    EXPECT_EQ(::pipe(start), 0);
    EXPECT_EQ(::pipe(done), 0);
    EXPECT_EQ(::pipe(release), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < copies; ++i)
    {
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::close(start[1]);
            ::close(done[0]);
            ::close(release[1]);
            char byte;
            (void)!::read(start[0], &byte, 1); // the end of the stream: all at once
            InstanceLock lock;
            const InstanceLockResult result = lock.Claim(path.c_str(), true);
            (void)!::write(done[1], "x", 1);
            (void)!::read(release[0], &byte, 1);
            ::_exit(result == INSTANCE_LOCK_TAKEN ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(done[1]);
    ::close(release[0]);
    ::close(start[1]);
    for (int i = 0; i < copies; ++i)
    {
        char byte;
        EXPECT_EQ(::read(done[0], &byte, 1), 1);
    }
    ::close(done[0]);
    ::close(release[1]);
    std::vector<int> statuses;
    for (const pid_t pid : children)
    {
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return statuses;
}

TEST(InstanceLock, OfCopiesThatClaimItAtOnceExactlyOneGetsIt)
{
    TempDir dir;
    const std::string path = dir / "instance.lock";
    for (int round = 0; round < 20; ++round)
    {
        const std::vector<int> statuses = ClaimAtOnce(path, 4);
        int winners = 0;
        for (const int status : statuses)
        {
            ASSERT_TRUE(status == 0 || status == 1) << status;
            winners += status == 0 ? 1 : 0;
        }
        ASSERT_EQ(winners, 1) << "round " << round;
    }
    // The kernel dropped every lock as its holder ended.
    InstanceLock after;
    EXPECT_EQ(after.Claim(path.c_str(), false), INSTANCE_LOCK_TAKEN);
}

TEST(InstanceLock, TheClaimantSeesAnotherProcessShareIt)
{
    TempDir dir;
    const std::string path = dir / "instance.lock";
    InstanceLock claimed;
    ASSERT_EQ(claimed.Claim(path.c_str(), true), INSTANCE_LOCK_TAKEN);
    EXPECT_FALSE(claimed.SharedElsewhere());
    InstanceLock sameProcess;
    ASSERT_EQ(sameProcess.Share(path.c_str(), false), INSTANCE_LOCK_TAKEN);
    EXPECT_FALSE(claimed.SharedElsewhere()) << "this process's own share is no other's";

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0)
    {
        InstanceLock share;
        const bool shared = share.Share(path.c_str(), false) == INSTANCE_LOCK_TAKEN;
        (void)!::write(ready[1], shared ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    EXPECT_TRUE(claimed.SharedElsewhere());
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(claimed.SharedElsewhere()) << "gone with its process";
    ::close(ready[0]);
    ::close(ready[1]);
}
} // namespace
