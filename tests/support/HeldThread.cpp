/*
 * Forks a child that seizes and interrupts the given thread with ptrace and tells through a pipe
 * whether it stopped. Hold blocks on that one-byte answer; the child then stays on as tracer until
 * Release kills and reaps it.
 */
#include "tests/support/HeldThread.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport
{
bool HeldThread::Hold(pid_t thread)
{
    Release();
    int ready[2];
    if (::pipe(ready) != 0)
    {
        return false;
    }
    // Taken before the fork for the child to compare: a parent that ended before prctl took effect
    // would send no death signal, and the child would hold on alone.
    const pid_t parent = ::getpid();
    const pid_t holder = ::fork();
    if (holder < 0)
    {
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (holder == 0)
    {
        // Ends with the test; its end lets the thread go.
        (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(ready[0]);
        int status = 0;
        const bool held = ::getppid() == parent && ::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) == 0 &&
                          ::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) == 0 &&
                          ::waitpid(thread, &status, __WALL) == thread && WIFSTOPPED(status);
        const char answer = held ? 1 : 0;
        (void)!::write(ready[1], &answer, 1);
        // Keeps the stop: whatever the thread reports next (its end, with its process's)
        // is taken and not answered.
        while (held && ::waitpid(thread, &status, __WALL) == thread && WIFSTOPPED(status))
        {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    const bool held = ::read(ready[0], &answer, 1) == 1 && answer == 1;
    ::close(ready[0]);
    // Stored before the answer counts, so that a failed hold also has its child reaped by Release.
    m_holder = holder;
    if (!held)
    {
        Release();
    }
    return held;
}

void HeldThread::Release()
{
    if (m_holder > 0)
    {
        (void)::kill(m_holder, SIGKILL);
        int status = 0;
        (void)::waitpid(m_holder, &status, 0);
        m_holder = 0;
    }
}
} // namespace TestSupport
