#pragma once
// The program's run without a display: the GUI controller in the headless shell on the
// real clock, driven by a short built-in script as an unattended user would drive the
// window (the proposed language, install folder and options, the licence accepted,
// Install, and the error screen closed should one appear), so the run walks the same
// screens as with a window. SIGTERM, SIGINT and SIGHUP quit it as the desktop's quit
// command would (QuitSignals.h).

namespace App
{
// Runs the bootstrapper under the headless shell until the run has ended; the exit
// status: 0 when it ended without an error, 1 when it ended with one (also written to
// the standard error stream), the script could not follow it or a signal stopped it
// (which a run nobody watches must not report as done).
[[nodiscard]] int RunHeadlessSetup();
} // namespace App
