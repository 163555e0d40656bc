#pragma once
// The program's run without a display: the GUI controller in the headless shell on the
// real clock, driven by a short built-in script as an unattended user would drive the
// window (the proposed language, install folder and options, the licence accepted,
// Install, and the error screen closed should one appear), so the run walks the same
// screens as with a window.

namespace App
{
// Runs the bootstrapper under the headless shell until the run has ended; the exit
// status: 0 when it ended without an error, 1 when it ended with one (also written to
// the standard error stream) or the script could not follow it.
[[nodiscard]] int RunHeadlessSetup();
} // namespace App
