#pragma once
// Where the window goes when a screen of another size is shown, and where a drag takes
// it. Rectangles here are on the desktop, in points, y counted from the top.

#include "gui/drawing/Geometry.h"

namespace ui
{
// The window resized to width x height: a taller screen grows it around its vertical
// centre but never above workTop (the top of the desktop's usable area), a wider one
// around its horizontal centre; a smaller one keeps its origin.
[[nodiscard]] Rect PlaceResizedWindow(const Rect& window, float width, float height, float workTop);

// The window's new top left while dragging: the pointer is at (pointerX, pointerY) on
// the desktop, pressed at (pressX, pressY) in the window's own coordinates (origin at
// its bottom left). The top never rises above workTop.
[[nodiscard]] Rect PlaceDraggedWindow(const Rect& window, float pointerX, float pointerY, float pressX, float pressY,
                                      float workTop);
} // namespace ui
