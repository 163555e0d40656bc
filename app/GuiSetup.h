#pragma once
// The program's choice of GUI for a run: the installer window on the desktop when a
// display can be opened, the unattended headless run otherwise.

namespace App
{
// Runs the bootstrapper under the desktop window (the GUI controller in the GTK shell)
// until the window ends the run. False, with nothing started, when no display can be
// opened; otherwise true with the exit status in status: 0 when the run ended without
// an error, 1 when it ended with one.
[[nodiscard]] bool RunWindowedSetup(int& status);
} // namespace App
