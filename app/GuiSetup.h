#pragma once
// The program's choice of GUI for a run: the installer window on the desktop when a
// display can be opened, the unattended headless run otherwise.

#include <memory>

namespace ui
{
class GtkShell;
class ShellController;
} // namespace ui

namespace App
{
// Runs the bootstrapper under the desktop window (the GUI controller in the GTK shell)
// until the window ends the run. False, with nothing started, when no display can be
// opened; otherwise true with the exit status in status: 0 when the run ended without
// an error, 1 when it ended with one or was cut short (WindowedEnd.h). A display that
// goes away ends the process from inside the run (DisplayLoss.h), with status 1.
[[nodiscard]] bool RunWindowedSetup(int& status);

// The rest of a run in the window, whose shell already has the controller as its client
// and takes the signals' quit: the main loop until the controller has ended the run, then
// the words of the run's end, the controller goes (gui is emptied) and the exit status
// as RunWindowedSetup gives it.
[[nodiscard]] int FinishInWindow(ui::GtkShell& shell, std::shared_ptr<ui::ShellController>& gui);
} // namespace App
