#pragma once
// Pictures: an image scaled into its rectangle, and the window's frame, an image with a
// box (in window coordinates) by which the window is dragged.

#include "gui/widgets/Layer.h"

#include <functional>

namespace ui
{
class Image : public Layer
{
public:
    void Draw(DrawingBackEnd& context) const override;
    [[nodiscard]] bool IsInteractive() const override;

    ImageHandle asset;
};

class Frame : public Image
{
public:
    // Inside both the bounds and the box.
    [[nodiscard]] bool HitTest(float x, float y) const override;
    [[nodiscard]] bool IsInteractive() const override;
    void OnMouseDragged(float x, float y) override;

    Rect box;
    std::function<void(float x, float y)> onDrag;
};
} // namespace ui
