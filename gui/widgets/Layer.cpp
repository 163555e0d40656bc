/*
 * Supplies the default behaviour of a widget: a rectangle hit test and a click made of a press and
 * a release, both on the layer. Derived widgets override the parts they need and call these
 * handlers to keep the flags right.
 */
#include "gui/widgets/Layer.h"

namespace ui
{
bool Layer::HitTest(float x, float y) const
{
    return x >= bounds.x && x < bounds.x + bounds.w && y >= bounds.y && y < bounds.y + bounds.h;
}

void Layer::Draw(DrawingBackEnd&) const {}

void Layer::Localize() {}

bool Layer::IsInteractive() const
{
    return true;
}

void Layer::OnClick() {}

void Layer::OnMouseDown(float, float)
{
    if (IsInteractive())
    {
        pressed = true;
    }
}

void Layer::OnMouseUp(float x, float y)
{
    if (IsInteractive() && HitTest(x, y) && pressed)
    {
        OnClick();
    }
    pressed = false;
}

void Layer::OnMouseDragged(float, float) {}

void Layer::OnMouseEntered(float, float)
{
    if (IsInteractive())
    {
        hovered = true;
    }
}

void Layer::OnMouseExited(float, float)
{
    hovered = false;
}

bool Layer::WantsTracking() const
{
    return false;
}

void Layer::FlipY(int height)
{
    FlipRect(bounds, static_cast<float>(height));
}

void FlipRect(Rect& rect, float height)
{
    // In a height of 600, y 10 with height 40 becomes 550; a second flip restores 10.
    rect.y = height - rect.y - rect.h;
}
} // namespace ui
