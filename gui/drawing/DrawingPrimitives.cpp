/*
 * Passes the widgets' drawing requests on to the back end, which takes images by reference. The
 * null handles are therefore filtered out here, and a missing image draws nothing.
 */
#include "gui/drawing/DrawingPrimitives.h"

namespace ui
{
void DrawImage(DrawingBackEnd& context, const ImageHandle& image, const Rect& rect)
{
    if (image)
    {
        context.DrawImage(*image, rect, 1.0f);
    }
}

void DrawImagePart(DrawingBackEnd& context, const ImageHandle& image, const Rect& destination, const Rect& source)
{
    if (image)
    {
        context.DrawImagePart(*image, destination, source);
    }
}

void DrawText(DrawingBackEnd& context, const std::string& text, const std::string& family, float size,
              const Color& colour, const Rect& rect, const LayoutFlags& flags)
{
    context.DrawText(text, family, size, colour, rect, flags);
}

void DrawTextWithIcon(DrawingBackEnd& context, const std::string& text, const std::string& family, float size,
                      const Color& colour, const Rect& rect, const LayoutFlags& flags, const ImageHandle& icon,
                      const Rect& iconBox)
{
    context.DrawText(text, family, size, colour, rect, flags);
    if (!icon)
    {
        return;
    }
    // The text is measured in the same width it was drawn in, so that the icon meets its end.
    const float width = context.MeasureText(text, family, size, rect.w).w;
    // Centred text ends at half the free space plus its own width: 60 wide in 200 gives 70 + 60 =
    // 130, which is 0.5 * (60 + 200).
    const float end = HasFlag(flags, LAYOUT_CENTER_HORIZONTALLY) ? 0.5f * (width + rect.w) : width;
    context.DrawImage(*icon, Rect{rect.x + end + iconBox.x, rect.y + iconBox.y, iconBox.w, iconBox.h}, colour.alpha);
}

void DrawUnderlinedText(DrawingBackEnd& context, const std::string& text, float size, const Color& colour,
                        const Rect& rect)
{
    context.DrawUnderlinedText(text, size, colour, rect);
}
} // namespace ui
