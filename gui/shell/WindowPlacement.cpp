/*
 * Computes window rectangles from numbers alone, without touching a window; the caller does the
 * moving and resizing.
 */
#include "gui/shell/WindowPlacement.h"

namespace ui
{
Rect PlaceResizedWindow(const Rect& window, float width, float height, float workTop)
{
    Rect placed = window;
    if (height > window.h)
    {
        // A window at y 100 and 200 high growing to 400 moves up by half the difference, to 0;
        // with workTop 25 it stops at 25.
        const float centred = window.y - 0.5f * (height - window.h);
        placed.y = centred < workTop ? workTop : centred;
    }
    if (width > window.w)
    {
        placed.x = window.x - 0.5f * (width - window.w);
    }
    placed.w = width;
    placed.h = height;
    return placed;
}

Rect PlaceDraggedWindow(const Rect& window, float pointerX, float pointerY, float pressX, float pressY, float workTop)
{
    Rect placed = window;
    placed.x = pointerX - pressX;
    // The press lies (height - pressY) below the window's top.
    const float top = pointerY - (window.h - pressY);
    placed.y = top < workTop ? workTop : top;
    return placed;
}
} // namespace ui
