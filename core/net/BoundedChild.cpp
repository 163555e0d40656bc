#include "core/net/BoundedChild.h"

#include "core/net/AbortDeadline.h"
#include "platform/RightsDrop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace Halvorne::Proxy
{
namespace
{
// Without a pidfd, the child's end is looked for this often.
constexpr int kLookStepMs = 5;
// With an abort deadline, it is looked at this often.
constexpr int kAbortStepMs = 20;

int OpenPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

enum ChildState
{
    CHILD_RUNNING,
    CHILD_ENDED, // ended, not yet reaped (WNOWAIT): its id is still ours
    CHILD_GONE,  // reaped by the system already (SIGCHLD ignored): its id may be anyone's
};

ChildState LookAt(pid_t pid)
{
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    {
        return errno == ECHILD ? CHILD_GONE : CHILD_RUNNING;
    }
    return info.si_pid == pid ? CHILD_ENDED : CHILD_RUNNING;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0)
    {
        return 0;
    }
    return left > 60'000 ? 60'000 : static_cast<int>(left) + 1; // rounded up: never wake just before it
}

void SleepMs(int milliseconds)
{
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR)
    {
    }
}

void KillAndReap(pid_t pid, int* status)
{
    if (kill(-pid, SIGKILL) != 0)
    {
        kill(pid, SIGKILL);
    }
    while (waitpid(pid, status, 0) < 0 && errno == EINTR)
    {
    }
}

class SpawnSetup
{
public:
    SpawnSetup()
    {
        m_ok = posix_spawn_file_actions_init(&m_actions) == 0;
        m_ok = posix_spawnattr_init(&m_attributes) == 0 && m_ok;
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // input: the child's standard input, or -1 for /dev/null.
    bool Prepare(int input, int output)
    {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        const bool inputReady = input >= 0 ? posix_spawn_file_actions_adddup2(&m_actions, input, 0) == 0
                                           : posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0) == 0;
        return m_ok && inputReady &&
               posix_spawn_file_actions_adddup2(&m_actions, output, 1) == 0 &&
               posix_spawn_file_actions_addopen(&m_actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&m_actions, 3) == 0 &&
               posix_spawnattr_setsigmask(&m_attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&m_attributes, &all) == 0 &&
               posix_spawnattr_setpgroup(&m_attributes, 0) == 0 &&
               posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                           POSIX_SPAWN_SETPGROUP) == 0;
    }

    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attributes{};

private:
    bool m_ok = false;
};

// Reads fd (the read end of the child's pipe) until the child has ended and its output
// is drained, the output exceeds limit, or the deadline or abort deadline passes; then
// kills the child's process group and reaps the child. Closes fd.
ChildOutcome CollectChild(pid_t pid, int fd, std::chrono::steady_clock::time_point deadline, std::size_t limit,
                          const std::atomic<long long>* abortAfter)
{
    ChildOutcome outcome;
    const int pidfd = OpenPidfd(pid);
    bool open = true;
    ChildState state = CHILD_RUNNING;
    char buffer[4096];
    for (;;)
    {
        if (state == CHILD_RUNNING)
        {
            state = LookAt(pid);
        }
        const bool ended = state != CHILD_RUNNING;
        if (ended && !open)
        {
            break;
        }
        // Once the child has ended only what is already in the pipe is read: a
        // descendant holding the pipe open is not waited for.
        int wait = ended ? 0 : RemainingMs(deadline);
        if (!ended && (wait == 0 || AbortDeadlinePassed(abortAfter)))
        {
            outcome.timedOut = true;
            break;
        }
        if (abortAfter)
        {
            wait = std::min(wait, kAbortStepMs); // another thread may set it at any time
        }
        pollfd watch[2];
        nfds_t count = 0;
        if (open)
        {
            watch[count++] = {fd, POLLIN, 0};
        }
        if (!ended && pidfd >= 0)
        {
            watch[count++] = {pidfd, POLLIN, 0};
        }
        else if (!ended)
        {
            wait = std::min(wait, kLookStepMs);
        }
        if (count == 0)
        {
            SleepMs(wait);
            continue;
        }
        const int ready = poll(watch, count, wait);
        if (ready < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            break;
        }
        if (ready == 0)
        {
            if (ended)
            {
                break;
            }
            continue;
        }
        if (open && (watch[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0)
            {
                const std::size_t room = limit - outcome.output.size();
                outcome.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
                if (static_cast<std::size_t>(got) > room)
                {
                    outcome.tooLong = true;
                    break;
                }
            }
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
            {
                open = false;
            }
        }
    }
    if (state != CHILD_GONE)
    {
        KillAndReap(pid, &outcome.waitStatus); // a gone child's status is unknown: taken as 0
    }
    close(fd);
    if (pidfd >= 0)
    {
        close(pidfd);
    }
    return outcome;
}
} // namespace

bool ChildOutcome::Succeeded() const
{
    return !timedOut && !tooLong && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

std::optional<ChildOutcome> RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                                       std::chrono::steady_clock::time_point deadline, std::size_t limit, int input,
                                       const std::atomic<long long>* abortAfter)
{
    if (program.empty() || program.front() != '/' || arguments.empty())
    {
        return std::nullopt;
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
    {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        return std::nullopt;
    }
    SpawnSetup setup;
    pid_t pid = -1;
    const bool started = setup.Prepare(input, pipeFds[1]) &&
                         posix_spawn(&pid, program.c_str(), &setup.m_actions, &setup.m_attributes,
                                     argv.data(), Halvorne::Platform::GetChildEnvironment()) == 0;
    close(pipeFds[1]);
    if (!started)
    {
        close(pipeFds[0]);
        return std::nullopt;
    }
    return CollectChild(pid, pipeFds[0], deadline, limit, abortAfter);
}
} // namespace Halvorne::Proxy
