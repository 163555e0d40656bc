/*
 * Draws the client's current screen and routes pointer and key input to it. Transform is built
 * anew from the frame's height for each event, so it follows a change of screen by itself. The
 * tracked areas do not: they are copies taken by TrackScreen, which has to run after the screen
 * changes, or Track would test the old screen's areas against the new one.
 */
#include "gui/shell/ShellView.h"

namespace ui
{
namespace
{
bool Inside(const Rect& area, const WindowPoint& point)
{
    // The low bounds count as inside and the high ones do not, so two areas sharing an edge never
    // both hold the point.
    return point.x >= area.x && point.x < area.x + area.w && point.y >= area.y && point.y < area.y + area.h;
}
} // namespace

ShellView::ShellView(CairoBackEnd& backEnd, double scale) : m_backEnd(backEnd), m_scale(scale) {}

Screen* ShellView::CurrentScreen() const
{
    return m_client ? m_client->CurrentScreen() : nullptr;
}

Size ShellView::FrameSize() const
{
    const Screen* screen = CurrentScreen();
    if (screen == nullptr || screen->Layers().empty())
    {
        return Size{};
    }
    const Rect& frame = screen->Layers().front()->bounds;
    return Size{frame.w, frame.h};
}

SurfaceTransform ShellView::Transform() const
{
    return SurfaceTransform(FrameSize().h, m_scale);
}

void ShellView::Draw(cairo_t* context)
{
    // With the default OVER operator a fully transparent paint would change nothing; SOURCE
    // replaces the pixels, and the restore gives the screen's drawing the old operator back.
    cairo_save(context);
    cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(context, 1, 1, 1, 0);
    cairo_paint(context);
    cairo_restore(context);
    Screen* screen = CurrentScreen();
    if (screen == nullptr)
    {
        return;
    }
    m_backEnd.BeginFrame(context, Transform());
    screen->Draw(m_backEnd);
    m_backEnd.EndFrame();
}

void ShellView::TrackScreen()
{
    m_tracked.clear();
    const Screen* screen = CurrentScreen();
    if (screen == nullptr)
    {
        return;
    }
    const auto& layers = screen->Layers();
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
    {
        if ((*layer)->WantsTracking())
        {
            // The area starts as not inside, so a pointer already resting on it enters with its
            // next move.
            m_tracked.push_back(Tracked{(*layer)->bounds, false});
        }
    }
}

void ShellView::Track(const WindowPoint& point)
{
    Screen* screen = CurrentScreen();
    if (screen == nullptr)
    {
        return;
    }
    // Exits before entries, so moving from one area straight into the next leaves the
    // first before the second is entered.
    for (Tracked& tracked : m_tracked)
    {
        if (tracked.inside && !Inside(tracked.area, point))
        {
            tracked.inside = false;
            screen->OnMouseExited(point.x, point.y);
        }
    }
    for (Tracked& tracked : m_tracked)
    {
        if (!tracked.inside && Inside(tracked.area, point))
        {
            tracked.inside = true;
            screen->OnMouseEntered(point.x, point.y);
        }
    }
}

void ShellView::PointerPressed(double x, double y)
{
    // Stored before the screen gets the press, so a window drag started from its handler reads the
    // new LastPress. Drags leave m_location alone, which keeps the grabbed point fixed while the
    // window moves.
    m_location = Transform().ToWindow(x, y);
    if (Screen* screen = CurrentScreen())
    {
        screen->OnMouseDown(m_location.x, m_location.y);
    }
}

void ShellView::PointerReleased(double x, double y)
{
    m_location = Transform().ToWindow(x, y);
    if (Screen* screen = CurrentScreen())
    {
        screen->OnMouseUp(m_location.x, m_location.y);
    }
}

void ShellView::PointerMoved(double x, double y)
{
    Track(Transform().ToWindow(x, y));
}

void ShellView::PointerDragged(double x, double y)
{
    const WindowPoint point = Transform().ToWindow(x, y);
    Track(point);
    if (Screen* screen = CurrentScreen())
    {
        screen->OnMouseDragged(point.x, point.y);
    }
}

void ShellView::PointerLeft()
{
    Screen* screen = CurrentScreen();
    // The flags are cleared even without a screen, so the next move over an area counts as an
    // entry.
    for (Tracked& tracked : m_tracked)
    {
        if (tracked.inside)
        {
            tracked.inside = false;
            if (screen)
            {
                // Outside every area: the screen's hovered layer is let go.
                screen->OnMouseExited(-1, -1);
            }
        }
    }
}

bool ShellView::KeyPressed(ShellKey key)
{
    if (CurrentScreen() == nullptr)
    {
        return false;
    }
    if (key != SHELL_KEY_RETURN && key != SHELL_KEY_KEYPAD_ENTER)
    {
        return false;
    }
    // A current screen implies a client, so m_client needs no check of its own.
    m_client->OnKeyDown();
    return true;
}
} // namespace ui
