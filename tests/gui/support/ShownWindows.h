#pragma once
// The windows an X display shows: the mapped children of its root. Include after gtest:
// Xlib defines None, Bool and the like as macros.

#include <X11/Xlib.h>

#include <vector>

namespace TestSupport
{
inline std::vector<Window> ShownWindowList(Display* display)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> shown;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    {
        for (unsigned i = 0; i < count; ++i)
        {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
            {
                shown.push_back(children[i]);
            }
        }
        XFree(children);
    }
    return shown;
}

inline int ShownWindows(Display* display)
{
    return static_cast<int>(ShownWindowList(display).size());
}
} // namespace TestSupport
