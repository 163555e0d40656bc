#pragma once
// How a text's lines are broken and aligned, from its layout flags, and the pango
// layout settings that give it.

#include "gui/drawing/Geometry.h"

#include <pango/pango.h>

namespace ui
{
enum LineBreak : int
{
    LINE_BREAK_WORD_WRAP = 0,       // lines wrap at words inside the width
    LINE_BREAK_CLIP = 1,            // lines are not wrapped; what passes the edge is cut
    LINE_BREAK_TRUNCATE_MIDDLE = 2, // a line too wide loses its middle to an ellipsis
};

struct ParagraphStyle
{
    LineBreak lineBreak = LINE_BREAK_WORD_WRAP;
    bool centred = false;

    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

// Flag [0] clips, [3] truncates in the middle (it wins over [0]), [1] centres; [2] is the
// text's vertical centring, which DrawText does itself.
[[nodiscard]] ParagraphStyle MakeParagraphStyle(const LayoutFlags& flags);

// Sets the layout's width (pixels), wrapping, ellipsis and alignment for the style.
// Unwrapped lines are laid out at their own width; AlignedOffset then gives how far the
// layout moves right to stand centred in the width.
void ApplyParagraphStyle(PangoLayout* layout, const ParagraphStyle& style, double width);
[[nodiscard]] double AlignedOffset(PangoLayout* layout, const ParagraphStyle& style, double width);
} // namespace ui
