#include "app/ApplicationDelegate.h"

#include "bootstrap/commandline/InstallerCommandLine.h"
#include "bootstrap/locator/LibraryArchiveAccess.h"

#include <memory>

namespace App
{
int RunApplication(int, char**)
{
    // The arguments come from the process itself (the platform's serial-number
    // arguments removed), not from argv.
    Bootstrapper::InstallerCommandLine::ParseInstanceArguments();
    // The Locator reads setup archives through the archive library from here on.
    Bootstrapper::SetArchiveAccess(std::make_shared<Bootstrapper::LibraryArchiveAccess>());
    return 0;
}
} // namespace App
