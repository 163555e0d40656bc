#pragma once
// The program's run without a display: the GUI controller in the headless shell on the
// real clock, driven by a short built-in script as an unattended user would drive the
// window (the proposed language, install folder and options, the licence accepted,
// Install, and the error screen closed should one appear), so the run walks the same
// screens as with a window. SIGTERM, SIGINT and SIGHUP quit it as the desktop's quit
// command would (QuitSignals.h).

#include <atomic>
#include <memory>
#include <string>

namespace ui
{
class HeadlessShell;
class ShellController;
} // namespace ui

namespace App
{
// Runs the bootstrapper under the headless shell until the run has ended; the exit
// status: 0 when it ended without an error, 1 when it ended with one (also written to
// the standard error stream), the script could not follow it or a signal stopped it
// (which a run nobody watches must not report as done).
[[nodiscard]] int RunHeadlessSetup();

// Where the unattended run keeps a picture of each screen (HALVORNE_SCREENSHOT_DIR);
// empty when it keeps none.
[[nodiscard]] std::string ScreenshotFolder();

// The rest of an unattended run whose shell has the controller (through a client of its
// own) and whose signals' quit stores the signal in stoppedBy: the script to the run's
// end, then the controller goes (gui is emptied, the image cache with it) and the exit
// status as RunHeadlessSetup gives it.
[[nodiscard]] int FinishUnattended(ui::HeadlessShell& shell, std::shared_ptr<ui::ShellController>& gui,
                                   const std::atomic<int>& stoppedBy);
} // namespace App
