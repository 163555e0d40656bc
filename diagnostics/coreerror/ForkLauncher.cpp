// The plain launcher.
#include "diagnostics/coreerror/ForkLauncher.h"

#include "core/process/ProcessMonitor.h"

namespace Halvorne::Debug
{
bool ForkLaunch(const Crash::LaunchUser& user, const char* program, const char* argument)
{
    if (program == nullptr || program[0] != '/')
    {
        return false;
    }
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
    int pid = 0;
    if (!Crash::LaunchAsUser(user, program, argv, &pid))
    {
        return false;
    }
    // Nobody here waits for the program: the reaper does, so it leaves no zombie.
    Process::ReapWhenEnded(pid);
    return true;
}
} // namespace Halvorne::Debug
