#pragma once
// Checks that change what a process cannot take back (its environment, its user) run in
// a forked child of their own: the child's exit status is the verdict. Inside the check,
// REQUIRE ends it at the first step that fails, naming the step by its line.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace TestSupport
{
// The child's verdict: 0 when check held, else the line of the failed step (REQUIRE), -1
// when the child did not exit.
inline int InChild(const std::function<int()>& check)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::_exit(check());
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to limit for a child the test started: its exit status, or -1 when it did not
// exit by then (it is killed) or ended on a signal.
inline int WaitForChildExit(pid_t child, std::chrono::steady_clock::duration limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() >= until)
        {
            ::kill(child, SIGKILL);
            (void)::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace TestSupport

#define REQUIRE(condition)                                                                                             \
    if (!(condition))                                                                                                  \
    return __LINE__ % 250 + 1
