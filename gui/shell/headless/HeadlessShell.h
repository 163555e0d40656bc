#pragma once
// A shell without a display: it draws the current screen on an image surface, keeps
// time by an injected clock (the tick fires as the test or script advances it), takes
// the pointer and keys from its caller, answers the folder chooser from a script,
// records the alerts it was asked to show and saves what it drew as a PNG file. The
// automated GUI tests and CI's screenshots use it; so does the program when it has no
// display, on the real clock. Window operations move a window on a desktop of the given
// size. One thread drives it; only RequestQuit may come from another.

#include "gui/draw/CairoBackEnd.h"
#include "gui/shell/ShellView.h"

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ui
{
struct HeadlessOptions
{
    // The installer's fontconfig file (empty: the system's fonts).
    std::string fontConfig;
    // Surface pixels a point.
    double scale = 1;
    // The desktop the window lives on, in points; the usable area starts at workTop.
    float desktopWidth = 1920;
    float desktopHeight = 1080;
    float workTop = 0;
    // The clock keeps real time: moving it on waits until each tick is due, as a
    // desktop's timer would (the program without a display). Otherwise it jumps.
    bool realTime = false;
    // When set, a folder that gets a PNG of each screen as it is first shown after
    // another ("01-bootstrap.png", "02-splash.png", ...) and of the last one at the run's
    // end ("NN-<name>-end.png").
    std::string screenshotFolder;
};

struct HeadlessAlert
{
    std::string title;
    std::string message;
};

class HeadlessShell : public ShellWindow
{
public:
    explicit HeadlessShell(const HeadlessOptions& options);
    ~HeadlessShell() override;
    HeadlessShell(const HeadlessShell&) = delete;
    HeadlessShell& operator=(const HeadlessShell&) = delete;

    void SetClient(ShellClient* client) { m_view.SetClient(client); }
    [[nodiscard]] CairoBackEnd& BackEnd() { return m_backEnd; }
    [[nodiscard]] ShellView& View() { return m_view; }

    // The shell's clock (injected, or following the real one), in milliseconds since the
    // shell started.
    [[nodiscard]] unsigned long long Now() const { return m_now; }
    // When the next tick is due on that clock.
    [[nodiscard]] unsigned long long NextTick() const { return m_nextTick; }
    // Moves the clock on; the client ticks once for every tick interval that ends on
    // the way (a pending CloseWindow or RequestQuit is delivered first, as the main loop
    // would). On the real clock a RequestQuit meanwhile cuts the wait for the next tick
    // short.
    void Advance(unsigned long long milliseconds);

    // Draws the current screen now (the surface takes the frame's size).
    void Render();
    // The colour the last rendering has at a window point (transparent outside).
    [[nodiscard]] Color PixelAt(float x, float y) const;
    // Renders and writes the picture through a temporary file and rename, inside its
    // folder opened by descriptor (PictureFile.h); false with the reason in error.
    [[nodiscard]] bool SavePng(const std::string& path, std::string& error);
    [[nodiscard]] cairo_surface_t* Surface() const { return m_surface; }

    // The pointer and keys, at window points (converted to the surface as a device
    // would report them).
    void Press(float x, float y);
    void Release(float x, float y);
    void Click(float x, float y);
    void Move(float x, float y);
    void Drag(float x, float y);
    void Leave();
    bool Key(ShellKey key);
    // The desktop's quit command: quits at once unless the worker runs, when it
    // requests quit instead. True when the run ended.
    bool Quit();
    // Any thread (a signal's watch): Quit, done on the shell's thread within Advance.
    void RequestQuit();

    // The folder chooser's next answers, in order: a folder, or nullopt for cancel. With
    // none left it cancels.
    void QueueFolderAnswer(std::optional<std::string> folder);

    // ShellWindow
    void OnScreenChanged() override;
    [[nodiscard]] bool BrowseForFolder(std::string& path, const std::string& subfolder) override;
    void ShowErrorDialog(const std::string& title, const std::string& message) override;
    void Terminate() override;
    void SetWindowTitle(const std::string& title) override;
    void CloseWindow() override;
    void DragWindow() override;
    void MinimizeWindow() override;

    // What the window went through.
    [[nodiscard]] const std::vector<HeadlessAlert>& Alerts() const { return m_alerts; }
    // Starting folders and titles the chooser was opened with.
    [[nodiscard]] const std::vector<std::string>& FolderPrompts() const { return m_folderPrompts; }
    [[nodiscard]] const std::string& Title() const { return m_title; }
    [[nodiscard]] bool Visible() const { return m_visible; }
    [[nodiscard]] bool Minimized() const { return m_minimized; }
    [[nodiscard]] bool Terminated() const { return m_terminated; }
    // From the next tick on, the screens shown go to folder as the options' screenshot
    // folder would have them (the current one first); nothing when a folder is set
    // already. For a run that may keep pictures only from some point on.
    void KeepScreenshotsIn(const std::string& folder);
    // Why the screenshot folder stopped getting pictures; empty while it gets them.
    [[nodiscard]] const std::string& ScreenshotError() const { return m_screenshotError; }
    // The window on the desktop, in points, y from the top.
    [[nodiscard]] const Rect& WindowFrame() const { return m_window; }
    // Where the desktop's pointer is (Move and Drag set it from the window point).
    void SetDesktopPointer(float x, float y);

private:
    // A window point as the surface's pixel position (in x and y).
    [[nodiscard]] DeviceRect SurfacePoint(float x, float y) const;
    // On the real clock: sleeps until the shell's clock reads milliseconds; false when
    // a RequestQuit came first.
    [[nodiscard]] bool SleepUntil(unsigned long long milliseconds);
    // The screenshot folder's pictures after a tick.
    void KeepScreenshots();
    void KeepScreenshot(const std::string& suffix);

    HeadlessOptions m_options;
    CairoBackEnd m_backEnd;
    ShellView m_view;
    cairo_surface_t* m_surface = nullptr;
    unsigned long long m_now = 0;
    unsigned long long m_nextTick = kTickMilliseconds;
    bool m_closePending = false;
    std::atomic<bool> m_quitRequested{false};
    std::mutex m_sleepLock;
    std::condition_variable m_sleepWake;
    std::deque<std::optional<std::string>> m_folderAnswers;
    std::vector<std::string> m_folderPrompts;
    std::vector<HeadlessAlert> m_alerts;
    std::string m_title;
    bool m_visible = false;
    bool m_minimized = false;
    bool m_terminated = false;
    Rect m_window;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    const Screen* m_shotScreen = nullptr;
    int m_shots = 0;
    bool m_endShot = false;
    std::string m_screenshotError;
    float m_pointerX = 0;
    float m_pointerY = 0;
};
} // namespace ui
