/*
 * Forks and executes a server, then polls its port until something accepts, the child ends or the
 * time runs out. StartOnFreeLoopbackPort supplies ports to such a start and tries again with
 * another when it fails.
 */
#include "tests/support/LoopbackServerChild.h"
#include "tests/support/LoopbackSocket.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace TestSupport
{
pid_t StartLoopbackServer(const char* program, const char* const* argv, int port, int waitMs)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        return -1;
    }
    if (pid == 0)
    {
        const int nothing = ::open("/dev/null", O_RDWR);
        if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(nothing, STDOUT_FILENO) < 0 ||
            ::dup2(nothing, STDERR_FILENO) < 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 ||
            ::getppid() != parent)
        {
            ::_exit(127);
        }
        ::execve(program, const_cast<char* const*>(argv), environ);
        ::_exit(127);
    }
    constexpr int kLookMs = 10;
    for (int waited = 0; waited < waitMs; waited += kLookMs)
    {
        // Looked at before the port: if another program took it, the port accepts although this
        // child has ended.
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
        {
            return -1;
        }
        // The pid is handed over unreaped, so stopping and reaping the server is now up to the
        // caller.
        if (LoopbackAccepts(port))
        {
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

int StartOnFreeLoopbackPort(const std::function<bool(int port)>& start)
{
    // Finding no free port uses up an attempt too.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        const int port = FreeLoopbackPort();
        if (port > 0 && start(port))
        {
            return port;
        }
    }
    return 0;
}
} // namespace TestSupport
