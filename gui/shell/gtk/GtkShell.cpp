/*
 * Runs the shell as a GTK window: signal handlers and a timer receive the shell as their data and
 * pass events to the ShellView or the client, while the ShellWindow calls change the window.
 * OpenDisplay has to succeed before a shell is made, since the constructor creates widgets. Run
 * blocks in the main loop until Terminate quits it. Dialogs run a nested loop, so ticks and other
 * handlers can come in while BrowseForFolder or ShowErrorDialog is still on the stack.
 */
#include "gui/shell/gtk/GtkShell.h"

#include "gui/shell/ChosenFolder.h"
#include "gui/shell/WindowPlacement.h"
#include "gui/strings/StringTable.h"

namespace ui
{
namespace
{
GtkShell& Self(gpointer shell)
{
    return *static_cast<GtkShell*>(shell);
}

GdkRectangle Workarea(GtkWidget* window)
{
    GdkRectangle area{0, 0, 0, 0};
    GdkDisplay* display = gtk_widget_get_display(window);
    // A display may have no primary monitor, so the first one stands in; with no monitor the area
    // stays all zero.
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr)
    {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor)
    {
        gdk_monitor_get_workarea(monitor, &area);
    }
    return area;
}
} // namespace

bool GtkShell::OpenDisplay()
{
    return gtk_init_check(nullptr, nullptr);
}

GtkShell::GtkShell(const GtkShellOptions& options) : m_backEnd(options.fontConfig), m_view(m_backEnd, 1.0)
{
    // GTK draws at the monitor's scale itself: the view works in its logical pixels,
    // which are the layout's points.
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(m_window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
    gtk_widget_set_app_paintable(m_window, TRUE);
    // The alpha channel lets the transparent parts of the drawing show the desktop. The visual has
    // to be chosen before the window is realized.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(m_window)))
    {
        gtk_widget_set_visual(m_window, visual);
    }
    m_area = gtk_drawing_area_new();
    gtk_widget_set_can_focus(m_area, TRUE);
    gtk_widget_add_events(m_area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                      GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK);
    gtk_container_add(GTK_CONTAINER(m_window), m_area);
    g_signal_connect(m_area, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(m_area, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(m_area, "button-release-event", G_CALLBACK(OnButtonRelease), this);
    g_signal_connect(m_area, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(m_area, "leave-notify-event", G_CALLBACK(OnLeave), this);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(OnKey), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(OnWindowState), this);
    m_loop = g_main_loop_new(nullptr, FALSE);
}

GtkShell::~GtkShell()
{
    if (m_timer)
    {
        g_source_remove(m_timer);
    }
    // Close requests still queued would reach a shell that is gone.
    while (g_idle_remove_by_data(this))
    {
    }
    gtk_widget_destroy(m_window);
    g_main_loop_unref(m_loop);
}

void GtkShell::Run()
{
    if (m_timer == 0)
    {
        m_timer = g_timeout_add(kTickMilliseconds, OnTick, this);
    }
    g_main_loop_run(m_loop);
    // OnTick keeps its source alive, so the id is still valid here. Clearing it lets a later Run
    // start a new timer and keeps the destructor from removing this one twice.
    g_source_remove(m_timer);
    m_timer = 0;
}

gboolean GtkShell::OnTick(gpointer shell)
{
    GtkShell& self = Self(shell);
    // This just marks the area; the drawing happens later in the loop and so shows what the Tick
    // below changed.
    gtk_widget_queue_draw(self.m_area);
    if (ShellClient* client = self.m_view.Client())
    {
        client->Tick();
    }
    return G_SOURCE_CONTINUE;
}

gboolean GtkShell::OnClose(gpointer shell)
{
    if (ShellClient* client = Self(shell).m_view.Client())
    {
        client->RequestQuit();
    }
    return G_SOURCE_REMOVE;
}

gboolean GtkShell::OnDraw(GtkWidget*, cairo_t* context, gpointer shell)
{
    Self(shell).m_view.Draw(context);
    return TRUE;
}

gboolean GtkShell::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer shell)
{
    // Double and triple presses arrive after their plain presses; only those count.
    if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS)
    {
        Self(shell).m_view.PointerPressed(event->x, event->y);
    }
    return TRUE;
}

gboolean GtkShell::OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer shell)
{
    if (event->button == GDK_BUTTON_PRIMARY)
    {
        Self(shell).m_view.PointerReleased(event->x, event->y);
    }
    return TRUE;
}

gboolean GtkShell::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer shell)
{
    ShellView& view = Self(shell).m_view;
    // A move with the primary button down is a drag even outside the window, where GTK's implicit
    // grab keeps sending motion.
    if (event->state & GDK_BUTTON1_MASK)
    {
        view.PointerDragged(event->x, event->y);
    }
    else
    {
        view.PointerMoved(event->x, event->y);
    }
    return TRUE;
}

gboolean GtkShell::OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer shell)
{
    // A grab while the button is held sends a leave too; the pointer is still over us.
    if (event->mode == GDK_CROSSING_NORMAL)
    {
        Self(shell).m_view.PointerLeft();
    }
    return TRUE;
}

gboolean GtkShell::OnKey(GtkWidget*, GdkEventKey* event, gpointer shell)
{
    GtkShell& self = Self(shell);
    // Both key values are tested because Shift or Caps Lock turns q into Q.
    if ((event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q))
    {
        self.Quit();
        return TRUE;
    }
    ShellKey key = SHELL_KEY_OTHER;
    if (event->keyval == GDK_KEY_Return)
    {
        key = SHELL_KEY_RETURN;
    }
    else if (event->keyval == GDK_KEY_KP_Enter)
    {
        key = SHELL_KEY_KEYPAD_ENTER;
    }
    return self.m_view.KeyPressed(key);
}

gboolean GtkShell::OnDelete(GtkWidget*, GdkEvent*, gpointer shell)
{
    // The window is never closed directly: closing is a quit request.
    OnClose(shell);
    return TRUE;
}

gboolean GtkShell::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer shell)
{
    // Taken from the window system's report, so MinimizeWindow also follows a minimize or restore
    // made outside the program.
    Self(shell).m_minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

void GtkShell::Quit()
{
    ShellClient* client = m_view.Client();
    // A running worker makes quitting a request to the client; with no worker, or no client, the
    // loop is told to end at once.
    if (client && client->IsWorkerRunning())
    {
        client->RequestQuit();
        return;
    }
    Terminate();
}

Rect GtkShell::WindowRect() const
{
    if (!m_shown)
    {
        // Not shown yet: a window of no size in the middle of the usable area, so the
        // first screen comes up centred.
        const GdkRectangle area = Workarea(m_window);
        // In a usable area 1920 by 1040 starting at y 40 this is (960, 560); PlaceResizedWindow
        // then puts a 600 by 400 screen at (660, 360).
        return Rect{area.x + 0.5f * area.width, area.y + 0.5f * area.height, 0, 0};
    }
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    return Rect{static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                static_cast<float>(height)};
}

float GtkShell::WorkTop() const
{
    return static_cast<float>(Workarea(m_window).y);
}

void GtkShell::OnScreenChanged()
{
    m_view.TrackScreen();
    const Size frame = m_view.FrameSize();
    const int width = SurfaceTransform(frame.h, 1).SurfaceSide(frame.w);
    const int height = SurfaceTransform(frame.h, 1).SurfaceSide(frame.h);
    // The old rectangle is read before the resize below, as the placement centres around the old
    // size.
    const Rect placed =
        PlaceResizedWindow(WindowRect(), static_cast<float>(width), static_cast<float>(height), WorkTop());
    // A window that is not resizable takes its size from its content's request, so the resize
    // alone would not do.
    gtk_widget_set_size_request(m_area, width, height);
    gtk_window_resize(GTK_WINDOW(m_window), width, height);
    gtk_window_move(GTK_WINDOW(m_window), static_cast<int>(placed.x), static_cast<int>(placed.y));
    // This also brings back a window that ShowErrorDialog has hidden.
    gtk_widget_show_all(m_window);
    gtk_window_present(GTK_WINDOW(m_window));
    gtk_widget_grab_focus(m_area);
    gtk_widget_queue_draw(m_area);
    m_shown = true;
}

bool GtkShell::BrowseForFolder(std::string& path, const std::string& subfolder)
{
    const std::string title = Bootstrapper::GetLocalizedString("WindowTitle_Choose_Folder");
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        title.c_str(), GTK_WINDOW(m_window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "Save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!path.empty())
    {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path.c_str());
    }
    bool chosen = false;
    if (RunDialog(chooser) == GTK_RESPONSE_ACCEPT)
    {
        // A local folder only: a URI that has no file name is no answer.
        if (gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)))
        {
            // A joined path that does not fit gives the same false as a cancel.
            chosen = JoinChosenFolder(folder, subfolder, path);
            g_free(folder);
        }
    }
    gtk_widget_destroy(chooser);
    return chosen;
}

void GtkShell::ShowErrorDialog(const std::string& title, const std::string& message)
{
    gtk_widget_hide(m_window);
    // The alert has no parent, as the main window is hidden by now. The texts go through "%s" so
    // that a percent sign in them is not read as a format.
    GtkWidget* alert =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s", message.c_str());
    gtk_dialog_add_button(GTK_DIALOG(alert), "OK", GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(alert), title.c_str());
    (void)RunDialog(alert);
    gtk_widget_destroy(alert);
}

int GtkShell::RunDialog(GtkWidget* dialog)
{
    // gtk_dialog_run spins the main loop, so a tick may open a second dialog inside the first.
    // Keeping the outer one here lets DismissDialog reach the innermost and, once that ends, the
    // outer again.
    GtkWidget* outer = m_dialog;
    m_dialog = dialog;
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    m_dialog = outer;
    return response;
}

void GtkShell::DismissDialog()
{
    if (m_dialog)
    {
        // This ends gtk_dialog_run with a response other than ACCEPT, so a folder chooser counts
        // as cancelled.
        gtk_dialog_response(GTK_DIALOG(m_dialog), GTK_RESPONSE_DELETE_EVENT);
    }
}

void GtkShell::Terminate()
{
    // While a dialog runs its nested loop, Run returns only after that dialog has ended.
    g_main_loop_quit(m_loop);
}

void GtkShell::SetWindowTitle(const std::string& title)
{
    gtk_window_set_title(GTK_WINDOW(m_window), title.c_str());
}

void GtkShell::CloseWindow()
{
    // Queued so that RequestQuit runs from the loop and not inside the current call. The shell is
    // the source's data, by which the destructor finds requests still waiting.
    g_idle_add(OnClose, this);
}

void GtkShell::DragWindow()
{
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    // The pointer is read in desktop coordinates, while LastPress is relative to the window and
    // stays the same as the window moves, so repeated calls keep the grabbed point under the
    // pointer until workTop stops it.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const WindowPoint press = m_view.LastPress();
    const Rect placed = PlaceDraggedWindow(WindowRect(), static_cast<float>(x), static_cast<float>(y), press.x,
                                           press.y, WorkTop());
    gtk_window_move(GTK_WINDOW(m_window), static_cast<int>(placed.x), static_cast<int>(placed.y));
}

void GtkShell::MinimizeWindow()
{
    if (m_minimized)
    {
        gtk_window_deiconify(GTK_WINDOW(m_window));
        gtk_window_present(GTK_WINDOW(m_window));
    }
    else
    {
        gtk_window_iconify(GTK_WINDOW(m_window));
    }
}
} // namespace ui
