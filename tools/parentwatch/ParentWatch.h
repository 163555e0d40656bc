#pragma once
// A test peer outlives no test: given the pid of the test that started it (directly or
// through the program under test), the peer ends as soon as that process ends, however
// it ends. A ctest time-out kills a test with SIGKILL, and then no destructor is left to
// stop its peers.
//
// The end is watched through a pidfd (readable once the process is gone), or, on a kernel
// without pidfds, by asking after the pid ten times a second. PR_SET_PDEATHSIG would not
// do: it fires when the thread that started the peer ends, and the Agent peer's parent is
// the program under test, not the test.

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace ParentWatch
{
constexpr const char* kOption = "--parent-pid";

// A whole positive decimal pid.
inline bool ParsePid(const char* text, pid_t& out)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value <= 0 || value > 0x3FFFFFFF)
    {
        return false;
    }
    out = static_cast<pid_t>(value);
    return true;
}

// Ends this process (_exit, status 0) once pid is gone; at once when it is gone already.
// The watch runs on a thread of its own for the rest of the process.
inline void EndWithProcess(pid_t pid)
{
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0 && errno == ESRCH)
    {
        _exit(0);
    }
    std::thread watcher([pid, fd] {
        pthread_setname_np(pthread_self(), "parent-watch");
        if (fd >= 0)
        {
            pollfd gone{fd, POLLIN, 0};
            while (poll(&gone, 1, -1) < 0 && errno == EINTR)
            {
            }
        }
        else
        {
            while (kill(pid, 0) == 0 || errno == EPERM)
            {
                usleep(100000);
            }
        }
        _exit(0);
    });
    watcher.detach(); // lives as long as the process
}
} // namespace ParentWatch
