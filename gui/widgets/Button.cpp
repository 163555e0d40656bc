/*
 * Turns mouse events into one of four states, and the state picks the image and text colour to
 * draw. The handlers let Layer keep the pressed and hovered flags and fire the click, then set the
 * state from them; a disabled button returns before either happens.
 */
#include "gui/widgets/Button.h"

#include "gui/drawing/DrawingPrimitives.h"
#include "gui/widgets/Resolvers.h"

namespace ui
{
void Button::Draw(DrawingBackEnd& context) const
{
    // Starting from the disabled look means a state value outside the enum is drawn as disabled.
    const ImageHandle* image = &imageDisabled;
    const Color* colour = &textColourDisabled;
    switch (state)
    {
    case BUTTON_HOVER:
        image = &imageHover;
        colour = &textColourHover;
        break;
    case BUTTON_DOWN:
        image = &imageDown;
        colour = &textColourDown;
        break;
    case BUTTON_UP:
        image = &imageUp;
        colour = &textColourUp;
        break;
    default:
        break;
    }
    DrawImage(context, *image, bounds);
    if (!text.empty())
    {
        DrawText(context, text, face, size, *colour, bounds, LayoutFlags{true, true, true});
    }
}

void Button::Localize()
{
    // Without a source, a text set directly on the button survives a language change.
    if (!textSource.empty())
    {
        text = ResolveText(textSource);
    }
    face = faceSource.empty() ? CurrentFontFamily() : faceSource;
}

void Button::OnClick()
{
    if (onClick)
    {
        onClick(this);
    }
}

void Button::OnMouseDown(float x, float y)
{
    if (state == BUTTON_DISABLED)
    {
        return;
    }
    Layer::OnMouseDown(x, y);
    state = BUTTON_DOWN;
}

void Button::OnMouseUp(float x, float y)
{
    if (state == BUTTON_DISABLED)
    {
        return;
    }
    Layer::OnMouseUp(x, y);
    // A click handler may have disabled the button; that stands.
    if (state != BUTTON_DISABLED)
    {
        state = hovered ? BUTTON_HOVER : BUTTON_UP;
    }
}

void Button::OnMouseEntered(float x, float y)
{
    if (state == BUTTON_DISABLED)
    {
        return;
    }
    Layer::OnMouseEntered(x, y);
    state = BUTTON_HOVER;
}

void Button::OnMouseExited(float x, float y)
{
    if (state == BUTTON_DISABLED)
    {
        return;
    }
    Layer::OnMouseExited(x, y);
    // A button still held keeps its down look when the pointer leaves; the release then picks the
    // next state.
    if (!pressed)
    {
        state = BUTTON_UP;
    }
}

bool Button::WantsTracking() const
{
    return true;
}
} // namespace ui
