/*
 * Draws an image that ignores the mouse, and a frame that takes it back on to pass drags to a
 * callback, but only within its box.
 */
#include "gui/widgets/ImageLayers.h"

#include "gui/drawing/DrawingPrimitives.h"

namespace ui
{
void Image::Draw(DrawingBackEnd& context) const
{
    DrawImage(context, asset, bounds);
}

bool Image::IsInteractive() const
{
    return false;
}

bool Frame::HitTest(float x, float y) const
{
    return Layer::HitTest(x, y) && x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h;
}

bool Frame::IsInteractive() const
{
    return true;
}

void Frame::OnMouseDragged(float x, float y)
{
    if (onDrag)
    {
        onDrag(x, y);
    }
}
} // namespace ui
