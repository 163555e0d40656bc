#pragma once
// The close request a window manager sends for a window's close button: WM_DELETE_WINDOW
// in a WM_PROTOCOLS client message. Include after gtest: Xlib defines None, Bool and the
// like as macros.

#include <X11/Xlib.h>

namespace TestSupport
{
inline void RequestClose(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}
} // namespace TestSupport
