// halvorne-proxy-script <url> <host>: runs the proxy auto-configuration script on its
// standard input for the URL and writes the answer to its standard output (the format
// is analytics/transport/ProxyScriptEngine.h). The program's analytics start it for each
// lookup and kill it when it overruns.
#include "analytics/transport/ProxyScriptEngine.h"

#include <unistd.h>

// In a build with the leak checker: the engine keeps a few bytes of its own to the end,
// which are no leak of ours and must not turn a good answer into a failed exit.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpacparser.so\n";
}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        return 2;
    }
    return qva::analytics::RunProxyScriptEngine(STDIN_FILENO, STDOUT_FILENO, argv[1], argv[2]);
}
