#pragma once
// How many windows an X display shows: the mapped children of its root. Include after
// gtest: Xlib defines None, Bool and the like as macros.

#include <X11/Xlib.h>

namespace TestSupport
{
inline int ShownWindows(Display* display)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    int shown = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    {
        for (unsigned i = 0; i < count; ++i)
        {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
            {
                ++shown;
            }
        }
        XFree(children);
    }
    return shown;
}
} // namespace TestSupport
