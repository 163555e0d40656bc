#pragma once
// The desktop shell on GTK 3: an undecorated, transparent window the size of the
// current screen's frame, drawn by the shared content view; the 330 ms tick (a main
// context timer, so it keeps running while the alert or the folder chooser runs its own
// loop); the pointer and Return into the screen; window close and the quit command
// (Ctrl+Q) as quit requests while the worker runs; a warning dialog for alerts and a
// folder chooser. Main thread only; the GTK library must be initialised first.

#include "gui/draw/CairoBackEnd.h"
#include "gui/shell/ShellView.h"

#include <gtk/gtk.h>

#include <string>

namespace ui
{
struct GtkShellOptions
{
    // The installer's fontconfig file (empty: the system's fonts).
    std::string fontConfig;
};

class GtkShell : public ShellWindow
{
public:
    // Initialises GTK on the display of the environment; false when there is none.
    [[nodiscard]] static bool OpenDisplay();

    explicit GtkShell(const GtkShellOptions& options);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    void SetClient(ShellClient* client) { m_view.SetClient(client); }
    [[nodiscard]] CairoBackEnd& BackEnd() { return m_backEnd; }
    [[nodiscard]] ShellView& View() { return m_view; }
    [[nodiscard]] GtkWidget* Window() const { return m_window; }
    [[nodiscard]] GtkWidget* Area() const { return m_area; }

    // Starts the tick and runs the main loop until Terminate.
    void Run();

    // ShellWindow
    void OnScreenChanged() override;
    [[nodiscard]] bool BrowseForFolder(std::string& path, const std::string& subfolder) override;
    void ShowErrorDialog(const std::string& title, const std::string& message) override;
    void Terminate() override;
    void SetWindowTitle(const std::string& title) override;
    void CloseWindow() override;
    void DragWindow() override;
    void MinimizeWindow() override;

    // The desktop's quit command: ends the run at once unless the worker runs, when it
    // requests quit instead.
    void Quit();
    // Answers the open alert or folder chooser as its window's close would (the
    // chooser then chooses nothing); nothing when none is open. For a quit that comes
    // from outside the window while a dialog runs its own loop.
    void DismissDialog();

private:
    static gboolean OnTick(gpointer shell);
    static gboolean OnClose(gpointer shell);
    static gboolean OnDraw(GtkWidget*, cairo_t* context, gpointer shell);
    static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer shell);
    static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer shell);
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer shell);
    static gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer shell);
    static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer shell);
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer shell);
    static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer shell);

    // The window on the desktop (y from the top) and the top of the usable area.
    [[nodiscard]] Rect WindowRect() const;
    [[nodiscard]] float WorkTop() const;
    // Runs the dialog until it is answered, as the open one.
    int RunDialog(GtkWidget* dialog);

    CairoBackEnd m_backEnd;
    ShellView m_view;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_area = nullptr;
    GMainLoop* m_loop = nullptr;
    GtkWidget* m_dialog = nullptr; // the alert or chooser running now
    guint m_timer = 0;
    bool m_shown = false;
    bool m_minimized = false;
};
} // namespace ui
