// The plain launcher.
#include "diagnostics/coreerror/ForkLauncher.h"

#include "diagnostics/report/UserLaunch.h"

namespace Halvorne::Debug
{
bool ForkLaunch(const char* program, const char* argument)
{
    if (program == nullptr || program[0] != '/')
    {
        return false;
    }
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
    int pid = 0;
    return Crash::LaunchAsUser(Crash::ResolveLaunchUser(), program, argv, &pid);
}
} // namespace Halvorne::Debug
