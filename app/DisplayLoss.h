#pragma once
// The X display going away under the window: its server ends, or the remote session it
// came through is lost. Xlib then calls its IO error handler on the thread whose call met
// the loss (the main thread: only the window talks to the display), and the display can
// never be used again. GDK's own handler ends the process there and then, with nothing
// said, nothing logged and nothing stopped. A handler may not return either: Xlib then
// ends the process itself, or (since libX11 1.7) calls the display's exit handler, which
// must not return as GDK would go on with a dead display.
//
// The watch takes both places while a run is in the window. Its handler runs the run's
// own end (onLoss, which gives the exit status) and ends the process with _exit: neither
// returns into Xlib, and no exit handler or static destructor runs, since the window's
// objects cannot go without their display. What runs there stands apart from the
// display: nothing of GTK, GDK, X or the GLib main loop, only the log, the standard error
// stream, the worker and the Agent client. A watchdog bounds it: should the end not be
// done within its bound (a worker that does not stop, a goodbye that hangs), the process
// ends all the same, with status 1.

#include <chrono>
#include <functional>
#include <string>

namespace App
{
class DisplayLoss
{
public:
    // onLoss gets the display's name (":1") and gives the exit status.
    DisplayLoss(std::function<int(const std::string& display)> onLoss, std::chrono::milliseconds bound);
    // The handlers found at Start back in place.
    ~DisplayLoss();
    DisplayLoss(const DisplayLoss&) = delete;
    DisplayLoss& operator=(const DisplayLoss&) = delete;

    // Watches GDK's default display (main thread, GTK initialised). False when that is no
    // X display or another watch runs.
    [[nodiscard]] bool Start();

private:
    std::function<int(const std::string&)> m_onLoss;
    std::chrono::milliseconds m_bound;
    bool m_started = false;
};
} // namespace App
