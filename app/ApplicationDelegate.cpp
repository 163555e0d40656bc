#include "app/ApplicationDelegate.h"

#include "bootstrap/commandline/InstallerCommandLine.h"

namespace App
{
int RunApplication(int, char**)
{
    // The arguments come from the process itself (the platform's serial-number
    // arguments removed), not from argv.
    Bootstrapper::InstallerCommandLine::ParseInstanceArguments();
    return 0;
}
} // namespace App
