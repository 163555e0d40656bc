#pragma once
// The base of every widget: a rectangle in window coordinates that draws itself, takes
// the mouse and localises its texts. A screen holds its layers in drawing order (back to
// front) and hit-tests them front to back; every rectangle comes from the layout, there
// is no layout engine. Main thread only.
//
// The properties are plain members: the loader fills them from the layout and the GUI
// controller sets them (button states, visibility, texts) while the screen is shown.

#include "gui/drawing/DrawingBackEnd.h"

#include <string>

namespace ui
{
class Layer
{
public:
    Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    virtual ~Layer() = default;

    // x in [x, x+w) and y in [y, y+h).
    [[nodiscard]] virtual bool HitTest(float x, float y) const;
    virtual void Draw(DrawingBackEnd& context) const;
    virtual void Localize();
    [[nodiscard]] virtual bool IsInteractive() const;
    virtual void OnClick();
    // pressed = true when interactive.
    virtual void OnMouseDown(float x, float y);
    // OnClick when interactive, hit and pressed; then pressed = false in every case.
    virtual void OnMouseUp(float x, float y);
    virtual void OnMouseDragged(float x, float y);
    // hovered = true when interactive.
    virtual void OnMouseEntered(float x, float y);
    virtual void OnMouseExited(float x, float y);
    // Whether the view tracks the mouse entering and leaving the layer.
    [[nodiscard]] virtual bool WantsTracking() const;
    // From the layout's top-down axis to the window's bottom-up one: y = height - y - h.
    virtual void FlipY(int height);

    Rect bounds;
    bool visible = true;
    std::string id;
    std::string action;
    bool pressed = false;
    bool hovered = false;
};

// y flipped inside a space of that height, for rectangles a layer holds besides its
// bounds.
void FlipRect(Rect& rect, float height);
} // namespace ui
