#pragma once
// The drawing requests of the widgets, on top of the back end's primitives: a missing
// image draws nothing, and a text with an icon places the icon after the text.

#include "gui/drawing/DrawingBackEnd.h"

#include <string>

namespace ui
{
// The whole image scaled into rect, opaque.
void DrawImage(DrawingBackEnd& context, const ImageHandle& image, const Rect& rect);
// The part source of the image into destination.
void DrawImagePart(DrawingBackEnd& context, const ImageHandle& image, const Rect& destination, const Rect& source);
void DrawText(DrawingBackEnd& context, const std::string& text, const std::string& family, float size,
              const Color& colour, const Rect& rect, const LayoutFlags& flags);
// DrawText, then the icon, whole, into iconBox moved to the end of the text's first
// line (the middle of the rectangle's width when the text is centred), with the
// colour's alpha as its opacity.
void DrawTextWithIcon(DrawingBackEnd& context, const std::string& text, const std::string& family, float size,
                      const Color& colour, const Rect& rect, const LayoutFlags& flags, const ImageHandle& icon,
                      const Rect& iconBox);
// The text in the system's font, underlined in its colour, from the top of rect.
void DrawUnderlinedText(DrawingBackEnd& context, const std::string& text, float size, const Color& colour,
                        const Rect& rect);
} // namespace ui
