/*
 * Plays the desktop window in memory: the shared view draws into a Cairo image, input reaches it
 * as surface points, and the window's place, title, alerts and folder answers are plain fields.
 * Advance drives the run by moving the clock, delivering quit and close requests, ticking the
 * client and keeping screenshots. Calls such as Terminate and CloseWindow merely set flags that
 * Advance acts on later. RequestQuit takes a lock so that it can wake a sleeping Advance from
 * another thread; the window and input state has no such lock.
 */
#include "gui/shell/headless/HeadlessShell.h"

#include "gui/shell/ChosenFolder.h"
#include "gui/shell/WindowPlacement.h"
#include "gui/shell/headless/PictureFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace ui
{
// The window starts without a size at the middle of the desktop, at 960, 540 for 1920 by 1080.
// OnScreenChanged gives it its size.
HeadlessShell::HeadlessShell(const HeadlessOptions& options)
    : m_options(options), m_backEnd(options.fontConfig), m_view(m_backEnd, options.scale),
      m_window{options.desktopWidth * 0.5f, options.desktopHeight * 0.5f, 0, 0}
{
}

// The surface is owned here and stays null until the first Render.
HeadlessShell::~HeadlessShell()
{
    if (m_surface)
    {
        cairo_surface_destroy(m_surface);
    }
}

void HeadlessShell::Advance(unsigned long long milliseconds)
{
    // The clock stops at its largest value rather than wrapping back to the start.
    const unsigned long long end =
        milliseconds > std::numeric_limits<unsigned long long>::max() - m_now ? std::numeric_limits<unsigned long long>::max()
                                                                               : m_now + milliseconds;
    // Each pass deals with one thing, requests before time, and then starts over, so a termination
    // is noticed before the next tick.
    while (!m_terminated)
    {
        // The exchange clears the request as it reads it, so it acts once. If the worker runs,
        // Quit just passes it to the client and the clock goes on.
        if (m_quitRequested.exchange(false))
        {
            (void)Quit();
            continue;
        }
        if (m_closePending)
        {
            // Cleared before the client is called, so a close requested during that call is kept
            // for the next pass.
            m_closePending = false;
            if (ShellClient* client = m_view.Client())
            {
                client->RequestQuit();
            }
            continue;
        }
        if (m_nextTick > end)
        {
            // The rest of the time passes without a tick.
            if (!SleepUntil(end))
            {
                continue;
            }
            break;
        }
        // A sleep cut short by a quit request leaves the clock alone and goes back to the top,
        // where the request is taken.
        if (!SleepUntil(m_nextTick))
        {
            continue;
        }
        m_now = m_nextTick;
        if (m_nextTick > std::numeric_limits<unsigned long long>::max() - kTickMilliseconds)
        {
            // No tick is left before the clock's end.
            m_nextTick = std::numeric_limits<unsigned long long>::max();
            m_now = end;
            break;
        }
        // Moved on before the client's tick, so NextTick already names the following one if it is
        // asked for during the call.
        m_nextTick += kTickMilliseconds;
        if (ShellClient* client = m_view.Client())
        {
            client->Tick();
        }
        // Comes after the tick so that a screen the tick has just shown is the one pictured.
        KeepScreenshots();
    }
    // An injected clock covers the full time even when the run ended early; in real time the clock
    // stays at the moment it ended.
    if (m_now < end && !(m_options.realTime && m_terminated))
    {
        m_now = end;
    }
}

void HeadlessShell::RequestQuit()
{
    {
        // Setting the flag under the lock keeps it from falling between the sleeper's test of the
        // flag and its wait, where the wake would be lost.
        const std::lock_guard<std::mutex> lock(m_sleepLock);
        m_quitRequested.store(true);
    }
    m_sleepWake.notify_all();
}

// True when the time came, false when a quit request is pending. The target counts from m_start
// rather than from now, so time spent in ticks does not add up as drift.
bool HeadlessShell::SleepUntil(unsigned long long milliseconds)
{
    // Far beyond any script's wait (some 35 years) the clock is only a number: the time
    // point it would name does not fit.
    constexpr unsigned long long kLongestSleep = 1ull << 40;
    if (m_options.realTime && milliseconds < kLongestSleep)
    {
        std::unique_lock<std::mutex> lock(m_sleepLock);
        return !m_sleepWake.wait_until(lock, m_start + std::chrono::milliseconds(milliseconds),
                                       [this] { return m_quitRequested.load(); });
    }
    return !m_quitRequested.load();
}

// A folder already set wins over this one.
void HeadlessShell::KeepScreenshotsIn(const std::string& folder)
{
    if (m_options.screenshotFolder.empty())
    {
        m_options.screenshotFolder = folder;
    }
}

void HeadlessShell::KeepScreenshots()
{
    // The first failure ends the series, and its reason stays in m_screenshotError.
    if (m_options.screenshotFolder.empty() || !m_screenshotError.empty())
    {
        return;
    }
    const Screen* screen = m_view.Client() ? m_view.Client()->CurrentScreen() : nullptr;
    if (screen && screen != m_shotScreen)
    {
        m_shotScreen = screen;
        KeepScreenshot("");
    }
    // The last screen gets a second picture once the run has ended; m_endShot limits that to one.
    if (screen && m_terminated && !m_endShot)
    {
        m_endShot = true;
        KeepScreenshot("-end");
    }
}

// A first shot of "screen.splash" is named "01-splash.png", and an end shot right after it
// "02-splash-end.png".
void HeadlessShell::KeepScreenshot(const std::string& suffix)
{
    std::string name = m_shotScreen->Name();
    if (name.rfind("screen.", 0) == 0)
    {
        name.erase(0, 7);
    }
    // A slash would otherwise lead into a subfolder.
    for (char& c : name)
    {
        if (c == '/')
        {
            c = '_';
        }
    }
    // Tried until a first shot has been counted. An existing folder is fine, but missing parent
    // folders are not made.
    if (m_shots == 0 && mkdir(m_options.screenshotFolder.c_str(), 0755) != 0 && errno != EEXIST)
    {
        m_screenshotError = "cannot make " + m_options.screenshotFolder + ": " + std::strerror(errno);
        return;
    }
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", ++m_shots);
    std::string error;
    if (!SavePng(m_options.screenshotFolder + "/" + number + name + suffix + ".png", error))
    {
        m_screenshotError = error;
    }
}

void HeadlessShell::Render()
{
    const SurfaceTransform transform = m_view.Transform();
    const Size frame = m_view.FrameSize();
    const int width = transform.SurfaceSide(frame.w);
    const int height = transform.SurfaceSide(frame.h);
    // The image is reused between renders and replaced when the frame's size on the surface
    // changes.
    if (m_surface == nullptr || cairo_image_surface_get_width(m_surface) != width ||
        cairo_image_surface_get_height(m_surface) != height)
    {
        if (m_surface)
        {
            cairo_surface_destroy(m_surface);
        }
        m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    cairo_t* context = cairo_create(m_surface);
    m_view.Draw(context);
    cairo_destroy(context);
    // Cairo must finish pending drawing before PixelAt reads the bytes directly.
    cairo_surface_flush(m_surface);
}

// Reads the picture of the last Render, not a fresh one; without a picture or outside it the
// answer is fully transparent.
Color HeadlessShell::PixelAt(float x, float y) const
{
    if (m_surface == nullptr)
    {
        return Color{0, 0, 0, 0};
    }
    const DeviceRect at = SurfacePoint(x, y);
    const double px = at.x;
    const double py = at.y;
    const int width = cairo_image_surface_get_width(m_surface);
    const int height = cairo_image_surface_get_height(m_surface);
    // Written as a negated range so that a NaN coordinate is refused too.
    if (!(px >= 0 && px < width && py >= 0 && py < height))
    {
        return Color{0, 0, 0, 0};
    }
    const unsigned char* row =
        cairo_image_surface_get_data(m_surface) + static_cast<int>(py) * cairo_image_surface_get_stride(m_surface);
    std::uint32_t pixel;
    // Cairo stores a pixel as one 32-bit value in the machine's byte order, so copying it whole
    // lets the shifts work on either order.
    std::memcpy(&pixel, row + 4 * static_cast<int>(px), sizeof pixel);
    const float alpha = static_cast<float>((pixel >> 24) & 0xff) / 255.0f;
    // The surface holds premultiplied components.
    const auto channel = [&](int shift)
    { return alpha > 0 ? static_cast<float>((pixel >> shift) & 0xff) / 255.0f / alpha : 0.0f; };
    // Dividing by alpha undoes the premultiplication: alpha 128 with a stored red of 64 gives a
    // red of 0.5.
    return Color{channel(16), channel(8), channel(0), alpha};
}

bool HeadlessShell::SavePng(const std::string& path, std::string& error)
{
    Render();
    return WritePngFile(m_surface, path, error);
}

DeviceRect HeadlessShell::SurfacePoint(float x, float y) const
{
    // A rectangle without size serves as a point.
    return m_view.Transform().ToSurface(Rect{x, y, 0, 0});
}

void HeadlessShell::SetDesktopPointer(float x, float y)
{
    m_pointerX = m_window.x + x;
    // The view's y runs up and the desktop's runs down: with the window at 100 and 400 high, y 50
    // lies at 450.
    m_pointerY = m_window.y + (m_window.h - y);
}

void HeadlessShell::Press(float x, float y)
{
    SetDesktopPointer(x, y);
    const DeviceRect at = SurfacePoint(x, y);
    m_view.PointerPressed(at.x, at.y);
}

void HeadlessShell::Release(float x, float y)
{
    SetDesktopPointer(x, y);
    const DeviceRect at = SurfacePoint(x, y);
    m_view.PointerReleased(at.x, at.y);
}

void HeadlessShell::Click(float x, float y)
{
    // The move comes first, as a real pointer arrives before its button goes down.
    Move(x, y);
    Press(x, y);
    Release(x, y);
}

void HeadlessShell::Move(float x, float y)
{
    SetDesktopPointer(x, y);
    const DeviceRect at = SurfacePoint(x, y);
    m_view.PointerMoved(at.x, at.y);
}

void HeadlessShell::Drag(float x, float y)
{
    // DragWindow reads the desktop position, so it is set before the view hears of the drag.
    SetDesktopPointer(x, y);
    const DeviceRect at = SurfacePoint(x, y);
    m_view.PointerDragged(at.x, at.y);
}

void HeadlessShell::Leave()
{
    m_view.PointerLeft();
}

bool HeadlessShell::Key(ShellKey key)
{
    return m_view.KeyPressed(key);
}

// True when the run was ended here, false when the client was merely asked to quit.
bool HeadlessShell::Quit()
{
    ShellClient* client = m_view.Client();
    if (client && client->IsWorkerRunning())
    {
        client->RequestQuit();
        return false;
    }
    Terminate();
    return true;
}

void HeadlessShell::QueueFolderAnswer(std::optional<std::string> folder)
{
    m_folderAnswers.push_back(std::move(folder));
}

void HeadlessShell::OnScreenChanged()
{
    m_view.TrackScreen();
    const Size frame = m_view.FrameSize();
    m_window = PlaceResizedWindow(m_window, frame.w, frame.h, m_options.workTop);
    // Showing a screen also brings back a window that an alert hid or that was minimised.
    m_visible = true;
    m_minimized = false;
}

// Each prompt is recorded with the path it was offered. An empty queue counts as a cancel, just
// like a queued empty answer, and path then stays as it was.
bool HeadlessShell::BrowseForFolder(std::string& path, const std::string& subfolder)
{
    m_folderPrompts.push_back(path);
    std::optional<std::string> answer;
    if (!m_folderAnswers.empty())
    {
        answer = std::move(m_folderAnswers.front());
        m_folderAnswers.pop_front();
    }
    return answer && JoinChosenFolder(*answer, subfolder, path);
}

void HeadlessShell::ShowErrorDialog(const std::string& title, const std::string& message)
{
    m_visible = false;
    m_alerts.push_back(HeadlessAlert{title, message});
}

void HeadlessShell::Terminate()
{
    m_terminated = true;
}

void HeadlessShell::SetWindowTitle(const std::string& title)
{
    m_title = title;
}

void HeadlessShell::CloseWindow()
{
    // The client hears of this in the next Advance, outside the call that asked for the close.
    m_closePending = true;
}

void HeadlessShell::DragWindow()
{
    const WindowPoint press = m_view.LastPress();
    m_window = PlaceDraggedWindow(m_window, m_pointerX, m_pointerY, press.x, press.y, m_options.workTop);
}

void HeadlessShell::MinimizeWindow()
{
    // A second call restores the window.
    m_minimized = !m_minimized;
}
} // namespace ui
