// A program run to its end, its output dropped.
#include "tests/support/QuietRun.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace TestSupport
{
int RunQuietly(std::vector<std::string> arguments)
{
    if (arguments.empty())
    {
        return -1;
    }
    // posix_spawnp wants writable char pointers, so argv points into the strings of arguments,
    // which the by-value parameter keeps alive until the return.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn functions return the error number itself and need not set errno.
    if (started != 0)
    {
        return -1;
    }
    int status = 0;
    // A signal handled during the wait ends waitpid with EINTR while the child still runs, so the
    // wait is repeated.
    while (::waitpid(child, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace TestSupport
