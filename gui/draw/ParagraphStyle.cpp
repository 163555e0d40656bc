/*
 * Turns a text's layout flags into a line-breaking and alignment style, and that style into pango
 * settings. A caller makes the style, applies it to a layout, then asks for the offset, which
 * measures the layout as those settings left it.
 */
#include "gui/draw/ParagraphStyle.h"

#include <cmath>

namespace ui
{
namespace
{
// Pango counts in units of 1/PANGO_SCALE pixel and reads -1 as no width limit, so a negative or
// NaN width becomes 0 instead.
int PangoWidth(double pixels)
{
    const double units = pixels * PANGO_SCALE;
    if (!(units >= 0))
    {
        return 0;
    }
    // Capped before the cast, because converting a double beyond int's range is undefined.
    return units > 1e9 ? 1000000000 : static_cast<int>(units);
}
} // namespace

ParagraphStyle MakeParagraphStyle(const LayoutFlags& flags)
{
    ParagraphStyle style;
    if (HasFlag(flags, LAYOUT_CLIP))
    {
        style.lineBreak = LINE_BREAK_CLIP;
    }
    // Tested after the clip flag so that truncation wins when both are set.
    if (HasFlag(flags, LAYOUT_TRUNCATE_MIDDLE))
    {
        style.lineBreak = LINE_BREAK_TRUNCATE_MIDDLE;
    }
    style.centred = HasFlag(flags, LAYOUT_CENTER_HORIZONTALLY);
    return style;
}

void ApplyParagraphStyle(PangoLayout* layout, const ParagraphStyle& style, double width)
{
    pango_layout_set_spacing(layout, 0);
    pango_layout_set_alignment(layout, style.centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    switch (style.lineBreak)
    {
    case LINE_BREAK_CLIP:
        // No width: pango does not wrap, and centres the lines on the widest.
        pango_layout_set_width(layout, -1);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
        break;
    case LINE_BREAK_TRUNCATE_MIDDLE:
        pango_layout_set_width(layout, PangoWidth(width));
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
        break;
    case LINE_BREAK_WORD_WRAP:
        pango_layout_set_width(layout, PangoWidth(width));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
        break;
    }
}

double AlignedOffset(PangoLayout* layout, const ParagraphStyle& style, double width)
{
    if (!style.centred || style.lineBreak != LINE_BREAK_CLIP)
    {
        return 0;
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // Half of the free space: a 150 pixel layout in a width of 200 moves right by 25. A layout of
    // 240 gives -20, so it overhangs both edges equally.
    return 0.5 * (width - static_cast<double>(logical.width) / PANGO_SCALE);
}
} // namespace ui
