/*
 * Forks children that drop to another user id, run a callback and hand its result back as an exit
 * status. RunAsUser is StartAsUser followed by WaitForUser; StopUser kills and reaps instead.
 */
#include "tests/support/OtherUser.h"

#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport
{
bool IsRoot()
{
    return ::geteuid() == 0;
}

pid_t StartAsUser(uid_t uid, const std::function<bool()>& steps)
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0)
    {
        return child;
    }
    // Ends with the test, even one killed by its time-out.
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl; a changed parent pid shows that
    // it died before.
    if (::getppid() != parent)
    {
        ::_exit(126);
    }
    const gid_t group = static_cast<gid_t>(uid);
    // Groups go before the user id, since a process no longer root may not change them.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 || ::setresuid(uid, uid, uid) != 0 ||
        ::geteuid() != uid)
    {
        ::_exit(126);
    }
    ::_exit(steps() ? 0 : 1);
}

int WaitForUser(pid_t pid)
{
    if (pid <= 0)
    {
        return -1;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    {
        return -1;
    }
    return WEXITSTATUS(status);
}

int RunAsUser(uid_t uid, const std::function<bool()>& steps)
{
    return WaitForUser(StartAsUser(uid, steps));
}

void StopUser(pid_t pid)
{
    if (pid > 0)
    {
        (void)::kill(pid, SIGKILL);
        int status = 0;
        (void)::waitpid(pid, &status, 0);
    }
}
} // namespace TestSupport
