#pragma once
// Checks that change what a process cannot take back (its environment, its user) run in
// a forked child of their own: the child's exit status is the verdict. Inside the check,
// REQUIRE ends it at the first step that fails, naming the step by its line.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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
} // namespace TestSupport

#define REQUIRE(condition)                                                                                             \
    if (!(condition))                                                                                                  \
    return __LINE__ % 250 + 1
