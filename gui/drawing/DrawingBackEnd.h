#pragma once
// The drawing primitives the widgets need of the platform's back end, and the images it
// makes. The widgets never draw otherwise: a shell (cairo and pango on the desktop, a
// headless one for pictures) implements this interface and hands it to Screen drawing
// as the context of one frame. Coordinates are the window's, origin at the bottom left.

#include "gui/drawing/Geometry.h"

#include <memory>
#include <string>

namespace ui
{
// An image the back end loaded; only the back end that made it can draw it.
class BackEndImage
{
public:
    virtual ~BackEndImage() = default;
};

// Null means no image: drawing one draws nothing.
using ImageHandle = std::shared_ptr<const BackEndImage>;

class DrawingBackEnd
{
public:
    virtual ~DrawingBackEnd() = default;

    virtual void FillRectangle(const Rect& rect, const Color& colour) = 0;
    // The whole image scaled into destination, source-over with the opacity.
    virtual void DrawImage(const BackEndImage& image, const Rect& destination, float opacity) = 0;
    // The part source of the image (in the image's own coordinates) into destination,
    // source-over, opaque.
    virtual void DrawImagePart(const BackEndImage& image, const Rect& destination, const Rect& source) = 0;
    // The text in the family at size points, laid out in rect by the flags (vertical
    // centring included).
    virtual void DrawText(const std::string& text, const std::string& family, float size, const Color& colour,
                          const Rect& rect, const LayoutFlags& flags) = 0;
    // The text in the system's font at size points, underlined in its colour, from the
    // top of rect.
    virtual void DrawUnderlinedText(const std::string& text, float size, const Color& colour, const Rect& rect) = 0;
    // The size the text takes laid out in a container width points wide and unbounded in
    // height, without line padding.
    [[nodiscard]] virtual Size MeasureText(const std::string& text, const std::string& family, float size,
                                           float width) = 0;
    // The image in the file at path; null when it is missing or no image.
    [[nodiscard]] virtual ImageHandle LoadImageFile(const std::string& path) = 0;
};
} // namespace ui
