#pragma once
// The content view both shells share: draws the client's current screen on a cairo
// surface and turns the pointer and keys (in surface pixels) into the screen's mouse
// calls and the client's key, through the one SurfaceTransform of the frame. The
// buttons and links of a screen are tracked as fixed areas from OnScreenChanged on, so
// the pointer crossing one's edge enters or exits it, as the desktop's tracking areas do.
// Main thread only.

#include "gui/draw/CairoBackEnd.h"
#include "gui/shell/ShellClient.h"

#include <vector>

namespace ui
{
enum ShellKey : int
{
    SHELL_KEY_RETURN = 1,
    SHELL_KEY_KEYPAD_ENTER = 2,
    SHELL_KEY_OTHER = 3,
};

class ShellView
{
public:
    // scale: surface pixels a point (the back end draws at it).
    ShellView(CairoBackEnd& backEnd, double scale);

    void SetClient(ShellClient* client) { m_client = client; }
    [[nodiscard]] ShellClient* Client() const { return m_client; }
    [[nodiscard]] Screen* CurrentScreen() const;

    // The width and height of the current screen's frame (its first layer), in points;
    // zero without a screen or layers.
    [[nodiscard]] Size FrameSize() const;
    // The transform of the current frame.
    [[nodiscard]] SurfaceTransform Transform() const;

    // Clears the surface to transparent and draws the visible layers of the current
    // screen, back to front.
    void Draw(cairo_t* context);

    // Takes the tracked areas of the current screen anew (buttons and links, last to
    // first) and forgets where the pointer was.
    void TrackScreen();

    // Pointer positions in surface pixels, from the top left.
    void PointerPressed(double x, double y);
    void PointerReleased(double x, double y);
    // Moves without a button held, and with one (a drag).
    void PointerMoved(double x, double y);
    void PointerDragged(double x, double y);
    // The pointer left the surface: every tracked area it was in is exited.
    void PointerLeft();
    // True when the key is handled (Return and Enter on a shown screen).
    bool KeyPressed(ShellKey key);

    // Where the last press or release was, in window points.
    [[nodiscard]] WindowPoint LastPress() const { return m_location; }

private:
    struct Tracked
    {
        Rect area;
        bool inside = false;
    };
    void Track(const WindowPoint& point);

    CairoBackEnd& m_backEnd;
    double m_scale;
    ShellClient* m_client = nullptr;
    std::vector<Tracked> m_tracked;
    WindowPoint m_location;
};
} // namespace ui
