#pragma once
// Stands in for the desktop platform's application object and its delegate: what the
// delegate does when the main window loads (the command line, the GUI, the Bootstrap
// object), then the run itself on the main thread until the "Bootstrapper" thread has
// finished.

namespace App
{
// Parses the command line into the global InstallerCommandLine, runs the bootstrapper
// under the window when there is a display and under the headless shell otherwise (a
// run that is root for another user as ElevatedSetup.h says), and gives the exit
// status: 0 when the run ended without an error, 1 when it ended with one (shown in the
// log and on the standard error stream) or the bundle or its settings cannot be used.
int RunApplication(int argc, char** argv);
} // namespace App
