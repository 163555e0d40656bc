#pragma once
// The value types the widgets and the drawing back end share: rectangles and sizes in
// points, colours as four sRGB components in 0..1, and the layout flags of a text.

#include <cstddef>
#include <vector>

namespace ui
{
struct Rect
{
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size
{
    float w = 0;
    float h = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

struct Color
{
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 1;

    friend bool operator==(const Color&, const Color&) = default;
};

// [0] clip lines at the rectangle, [1] centre horizontally, [2] centre vertically,
// [3] truncate in the middle; entries beyond the list's length count as not set.
using LayoutFlags = std::vector<bool>;

enum LayoutFlag : std::size_t
{
    LAYOUT_CLIP = 0,
    LAYOUT_CENTER_HORIZONTALLY = 1,
    LAYOUT_CENTER_VERTICALLY = 2,
    LAYOUT_TRUNCATE_MIDDLE = 3,
};

[[nodiscard]] inline bool HasFlag(const LayoutFlags& flags, LayoutFlag flag)
{
    return flag < flags.size() && flags[flag];
}
} // namespace ui
