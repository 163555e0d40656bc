/*
 * Draws texts in three forms and resolves their sources when the language changes. Status swaps
 * colour and makes room for an icon during an alert; Link adds mouse states on top of Layer's
 * press handling and opens its target on a click.
 */
#include "gui/widgets/Label.h"

#include "core/net/UrlDownload.h"
#include "gui/drawing/DrawingPrimitives.h"
#include "gui/widgets/Resolvers.h"

namespace ui
{
void Label::Draw(DrawingBackEnd& context) const
{
    DrawText(context, text, face, size, colour, bounds, layout);
}

void Label::Localize()
{
    if (!textSource.empty())
    {
        text = ResolveText(textSource);
    }
    face = faceSource.empty() ? CurrentFontFamily() : faceSource;
}

bool Label::IsInteractive() const
{
    return false;
}

void Status::Draw(DrawingBackEnd& context) const
{
    if (!alert)
    {
        Label::Draw(context);
        return;
    }
    if (!icon)
    {
        DrawText(context, text, face, size, alertColour, bounds, layout);
        return;
    }
    // The icon sits at the left edge and the text gives up its width plus a gap of 4: a 16 wide
    // icon in a 200 wide status leaves 180 for text, starting at 20.
    DrawImagePart(context, icon, Rect{bounds.x, bounds.y + iconBox.y, iconBox.w, iconBox.h},
                  Rect{0, 0, iconBox.w, iconBox.h});
    DrawText(context, text, face, size, alertColour,
             Rect{bounds.x + iconBox.w + 4, bounds.y, bounds.w - iconBox.w - 4, bounds.h}, layout);
}

void Link::Draw(DrawingBackEnd& context) const
{
    // Hover and down win over visited, so a visited link still reacts to the mouse.
    Color shown = colour;
    if (state == LINK_HOVER)
    {
        shown = highlightColour;
    }
    else if (state == LINK_DOWN)
    {
        shown = downColour;
    }
    else if (visited)
    {
        shown = visitedColour;
    }
    DrawTextWithIcon(context, text, face, size, shown, bounds, layout, icon, iconBox);
}

void Link::Localize()
{
    Label::Localize();
    if (!urlSource.empty())
    {
        url = ResolveText(urlSource);
    }
}

bool Link::IsInteractive() const
{
    return true;
}

void Link::OnClick()
{
    // A handler replaces the browser: the URL is not opened when one is set.
    if (onClick)
    {
        onClick(this);
    }
    else if (!url.empty())
    {
        // The browser's own failure is not ours to report: the user sees nothing open.
        (void)Halvorne::URL::OpenInBrowser(url.c_str());
    }
}

void Link::OnMouseDown(float x, float y)
{
    Layer::OnMouseDown(x, y);
    state = LINK_DOWN;
}

void Link::OnMouseUp(float x, float y)
{
    Layer::OnMouseUp(x, y);
    state = hovered ? LINK_HOVER : LINK_NORMAL;
}

void Link::OnMouseEntered(float, float)
{
    state = LINK_HOVER;
}

void Link::OnMouseExited(float, float)
{
    if (!pressed)
    {
        state = LINK_NORMAL;
    }
}

bool Link::WantsTracking() const
{
    return true;
}

void Link::FlipY(int height)
{
    Layer::FlipY(height);
    // The box is flipped within the link's height, not the window's: in a link 20 high, a box at y
    // 2 with height 10 moves to 8.
    FlipRect(iconBox, bounds.h);
}
} // namespace ui
