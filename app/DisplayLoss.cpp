#include "app/DisplayLoss.h"

#include "core/thread/Thread.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <unistd.h>

namespace App
{
namespace
{
// The watch in force (main thread only, as are the handlers that read it), and what it
// replaced.
std::function<int(const std::string&)> g_onLoss;
std::chrono::milliseconds g_bound{0};
Display* g_display = nullptr;
XIOErrorHandler g_found = nullptr;
// Set once the end has begun: a loss met again on the way out does not start it anew.
std::atomic<bool> g_ending{false};

int EndAfterBound(void*)
{
    std::this_thread::sleep_for(g_bound);
    // Nothing that may wait on a lock the stuck end holds: a plain write, then the end.
    static constexpr char kWords[] = "The run's end without its display did not come in time\n";
    (void)!write(STDERR_FILENO, kWords, sizeof kWords - 1);
    _exit(1);
}

[[noreturn]] void EndWithoutDisplay(Display* display)
{
    if (g_ending.exchange(true))
    {
        // Met again from inside the end: that end goes on, or its watchdog ends it.
        for (;;)
        {
            pause();
        }
    }
    const char* name = display ? DisplayString(display) : nullptr;
    if (!Halvorne::Thread::CreateDetached(EndAfterBound, nullptr, "Display Loss Watchdog"))
    {
        std::fprintf(stderr, "The run's end without its display has no bound\n");
    }
    const int status = g_onLoss ? g_onLoss(name ? name : "") : 1;
    std::fflush(nullptr);
    _exit(status);
}

int OnIoError(Display* display)
{
    EndWithoutDisplay(display);
}

void OnIoErrorExit(Display* display, void*)
{
    // Reached only when a handler that returns has replaced the watch's since it started.
    EndWithoutDisplay(display);
}
} // namespace

DisplayLoss::DisplayLoss(std::function<int(const std::string& display)> onLoss,
                         std::chrono::milliseconds bound)
    : m_onLoss(std::move(onLoss)), m_bound(bound)
{
}

DisplayLoss::~DisplayLoss()
{
    if (!m_started)
    {
        return;
    }
    (void)XSetIOErrorHandler(g_found);
    // No handler is Xlib's own exit, as it was before.
    XSetIOErrorExitHandler(g_display, nullptr, nullptr);
    g_display = nullptr;
    g_found = nullptr;
    g_onLoss = nullptr;
}

bool DisplayLoss::Start()
{
    GdkDisplay* display = gdk_display_get_default();
    if (m_started || g_display != nullptr || display == nullptr || !GDK_IS_X11_DISPLAY(display))
    {
        return false;
    }
    g_onLoss = m_onLoss;
    g_bound = m_bound;
    g_display = gdk_x11_display_get_xdisplay(display);
    g_found = XSetIOErrorHandler(OnIoError);
    XSetIOErrorExitHandler(g_display, OnIoErrorExit, nullptr);
    m_started = true;
    return true;
}
} // namespace App
