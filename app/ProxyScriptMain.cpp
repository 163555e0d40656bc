// halvorne-proxy-script <url> <host> [<parent pid>]: runs the proxy auto-configuration
// script on its standard input for the URL and writes the answer to its standard output
// (the format is analytics/transport/ProxyScriptEngine.h). The program's analytics start
// it for each lookup and kill it when it overruns.
#include "analytics/transport/ProxyScriptEngine.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// In a build with the leak checker: the engine keeps a few bytes of its own to the end,
// which are no leak of ours and must not turn a good answer into a failed exit.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpacparser.so\n";
}

namespace
{
// The pid its starter named, or 0 when none (or no number) was given.
pid_t NamedParent(int argc, char** argv)
{
    if (argc < 4 || !*argv[3] || std::strspn(argv[3], "0123456789") != std::strlen(argv[3]))
    {
        return 0;
    }
    return static_cast<pid_t>(std::strtol(argv[3], nullptr, 10));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        return 2;
    }
    // A script that never returns would outlive a starter that died (and so can no
    // longer kill it at its deadline): the program ends with its starter. A starter
    // that died before the request took hold has left it to another parent already.
    const pid_t parent = NamedParent(argc, argv);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() == 1 || (parent != 0 && getppid() != parent))
    {
        return 3;
    }
    return qva::analytics::RunProxyScriptEngine(STDIN_FILENO, STDOUT_FILENO, argv[1], argv[2]);
}
