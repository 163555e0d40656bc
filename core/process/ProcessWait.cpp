// Bounded waits on a process through its pidfd, or by polling.
#include "core/process/ProcessWait.h"

#include "core/process/ProcessMonitor.h"
#include "platform/ProcessList.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace Halvorne::Process
{
namespace
{
// 0 not probed, 1 available, 2 not available.
constinit std::atomic<int> g_pidfd{0};
// Length of one sleep in the polling loop, and the pause after a failed poll().
constexpr int kPollStepMs = 5;

int RawPidfdOpen(int pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

void SleepMilliseconds(int milliseconds)
{
    // tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500,000,000 ns.
    // nanosleep writes the unslept rest back into pause, so an interrupted sleep resumes instead
    // of starting over.
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR)
    {
    }
}

// One look without blocking.
Detail::WaitOutcome Look(int pid, bool child, int* status)
{
    if (child)
    {
        int waitStatus = 0;
        pid_t reaped;
        do
        {
            reaped = waitpid(pid, &waitStatus, WNOHANG);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == 0)
        {
            return Detail::WAIT_RUNNING;
        }
        *status = reaped == pid ? waitStatus : 0;
        return Detail::WAIT_ENDED;
    }
    // Another parent's zombie has ended too.
    Platform::ProcessStat stat;
    *status = 0;
    // A stat that cannot be read counts as ended, just like a zombie or dead entry.
    if (!Platform::ReadProcessStat(pid, &stat) || stat.state == 'Z' || stat.state == 'X')
    {
        return Detail::WAIT_ENDED;
    }
    return Detail::WAIT_RUNNING;
}
} // namespace

void ProbePidfd()
{
    if (g_pidfd.load(std::memory_order_acquire) != 0)
    {
        return;
    }
    // This process surely exists, so the result tells about the system call and not about the pid.
    // Threads that probe at the same moment each store their own result, and later calls reuse
    // what is stored.
    const int fd = RawPidfdOpen(getpid());
    if (fd >= 0)
    {
        close(fd);
    }
    g_pidfd.store(fd >= 0 ? 1 : 2, std::memory_order_release);
}

bool HavePidfd()
{
    ProbePidfd();
    return g_pidfd.load(std::memory_order_acquire) == 1;
}

int TerminationStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus))
    {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus))
    {
        // The bare signal number, without the 128 that shells add: death by signal 9 gives 9.
        return WTERMSIG(waitStatus);
    }
    return 0;
}

namespace Detail
{
int OpenPidfd(int pid)
{
    if (!HavePidfd())
    {
        return -1;
    }
    const int fd = RawPidfdOpen(pid);
    if (fd >= 0)
    {
        // pidfds are close-on-exec already; nothing else to set.
        return fd;
    }
    return -1;
}

WaitOutcome WaitForProcess(int pid, int pidfd, bool child, int milliseconds, int* status)
{
    // Looking first catches a process that has already ended, and it is the whole job when the
    // limit is 0 or negative.
    WaitOutcome outcome = Look(pid, child, status);
    if (outcome == WAIT_ENDED || milliseconds <= 0)
    {
        return outcome;
    }
    if (pidfd >= 0)
    {
        pollfd watch{pidfd, POLLIN, 0};
        const int ready = poll(&watch, 1, milliseconds);
        if (ready < 0 && errno != EINTR)
        {
            // A poll that fails at once would let a caller's loop spin; the short sleep keeps it
            // slow.
            SleepMilliseconds(kPollStepMs);
        }
        if (!child && ready > 0)
        {
            *status = 0;
            return WAIT_ENDED; // a pidfd turns readable when its process has ended
        }
        // A child always comes through here, even when its pidfd is readable, because only waitpid
        // reaps it and yields the status.
        return Look(pid, child, status);
    }
    for (int waited = 0; waited < milliseconds; waited += kPollStepMs)
    {
        // The last sleep is cut to what is left: a limit of 12 ms sleeps 5, 5 and 2 ms, with a
        // look after each.
        SleepMilliseconds(kPollStepMs < milliseconds - waited ? kPollStepMs : milliseconds - waited);
        outcome = Look(pid, child, status);
        if (outcome == WAIT_ENDED)
        {
            break;
        }
    }
    return outcome;
}
} // namespace Detail
} // namespace Halvorne::Process
