#pragma once
// A push button with an image and a text colour per state. The disabled state blocks
// every mouse operation; only the GUI controller enables a button (by setting its state).

#include "gui/widgets/Layer.h"

#include <functional>

namespace ui
{
enum ButtonState : int
{
    BUTTON_DISABLED = 1,
    BUTTON_UP = 2,
    BUTTON_DOWN = 4,
    BUTTON_HOVER = 8,
};

class Button : public Layer
{
public:
    // The image of the state, then the text centred in the bounds.
    void Draw(DrawingBackEnd& context) const override;
    void Localize() override;
    void OnClick() override;
    void OnMouseDown(float x, float y) override;
    void OnMouseUp(float x, float y) override;
    void OnMouseEntered(float x, float y) override;
    void OnMouseExited(float x, float y) override;
    [[nodiscard]] bool WantsTracking() const override;

    int state = BUTTON_DISABLED;
    std::function<void(Button*)> onClick;
    std::string textSource;
    std::string text;
    std::string faceSource;
    std::string face;
    float size = 0;
    Color textColourDisabled;
    Color textColourUp;
    Color textColourDown;
    Color textColourHover;
    ImageHandle imageUp;
    ImageHandle imageHover;
    ImageHandle imageDown;
    ImageHandle imageDisabled;
};
} // namespace ui
