#pragma once
// Stands in for the desktop platform's application object and its delegate: what the
// delegate does when the main window loads, then the run itself.

namespace App
{
// Parses the command line into the global InstallerCommandLine; gives the exit status.
int RunApplication(int argc, char** argv);
} // namespace App
