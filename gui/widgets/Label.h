#pragma once
// Texts: a label, a status (a label that can turn into an alert with an icon), and a
// link (a label that opens its URL, or calls its handler, when clicked).

#include "gui/widgets/Layer.h"

#include <functional>

namespace ui
{
class Label : public Layer
{
public:
    void Draw(DrawingBackEnd& context) const override;
    // text = the text resolver's text of the source (when there is one); face = the face
    // source, else the current font family.
    void Localize() override;
    [[nodiscard]] bool IsInteractive() const override;

    std::string textSource;
    std::string text;
    Color colour;
    std::string faceSource;
    std::string face;
    float size = 0;
    LayoutFlags layout;
};

class Status : public Label
{
public:
    void Draw(DrawingBackEnd& context) const override;

    bool alert = false;
    ImageHandle icon;
    Color alertColour;
    Rect iconBox; // relative to the status's own origin
};

enum LinkState : int
{
    LINK_NORMAL = 1,
    LINK_DOWN = 2,
    LINK_HOVER = 4,
};

class Link : public Label
{
public:
    void Draw(DrawingBackEnd& context) const override;
    void Localize() override;
    [[nodiscard]] bool IsInteractive() const override;
    // The click handler when one is set, else the URL in the default browser.
    void OnClick() override;
    void OnMouseDown(float x, float y) override;
    void OnMouseUp(float x, float y) override;
    // Only the state changes: a link does not set its hovered flag.
    void OnMouseEntered(float x, float y) override;
    void OnMouseExited(float x, float y) override;
    [[nodiscard]] bool WantsTracking() const override;
    // The icon box stays relative to the link.
    void FlipY(int height) override;

    Color highlightColour;
    Color downColour;
    Color visitedColour;
    int state = LINK_NORMAL;
    bool visited = false;
    std::function<void(Link*)> onClick;
    ImageHandle icon;
    Rect iconBox; // relative to the link's own rectangle
    std::string urlSource;
    std::string url;
};
} // namespace ui
