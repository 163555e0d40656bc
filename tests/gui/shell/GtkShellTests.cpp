// The desktop shell on a real (virtual) X display: it opens the window at the screen's
// size, ticks, takes clicks and drags into the widgets, draws what the headless shell
// draws, turns a close into a quit request and ends on the quit command.
#include "gui/shell/gtk/GtkShell.h"

#include "tests/gui/support/GtkTestDisplay.h"
#include "tests/gui/support/ShellFixture.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
using TestSupport::ShellFixture;

void Send(GtkWidget* widget, GdkEvent* event)
{
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
    gdk_event_set_device(event, pointer);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

GdkEvent* Button(GtkWidget* area, GdkEventType type, double x, double y)
{
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
    event->button.x = x;
    event->button.y = y;
    event->button.button = GDK_BUTTON_PRIMARY;
    event->button.time = GDK_CURRENT_TIME;
    return event;
}

GdkEvent* Motion(GtkWidget* area, double x, double y, guint state)
{
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
    event->motion.x = x;
    event->motion.y = y;
    event->motion.state = static_cast<GdkModifierType>(state);
    event->motion.time = GDK_CURRENT_TIME;
    return event;
}

void Settle()
{
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending())
    {
        gtk_main_iteration_do(FALSE);
    }
}

class GtkShellSmoke : public ShellFixture
{
protected:
    // Runs the steps one by one from the main loop, 100 ms apart, then the shell's
    // quit; a watchdog ends a run that hangs.
    void RunSteps(ui::GtkShell& shell, std::vector<std::function<void()>> steps)
    {
        m_steps = std::move(steps);
        m_shell = &shell;
        const guint stepper = g_timeout_add(100, Step, this);
        const guint watchdog = g_timeout_add_seconds(30, Watchdog, this);
        shell.Run();
        g_source_remove(stepper);
        g_source_remove(watchdog);
        EXPECT_EQ(m_next, m_steps.size()) << "the run ended before its steps";
    }

    static gboolean Step(gpointer self)
    {
        auto* test = static_cast<GtkShellSmoke*>(self);
        // A step waiting in a dialog's own loop holds the others back.
        if (!test->m_paused && test->m_next < test->m_steps.size())
        {
            test->m_steps[test->m_next++]();
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean Watchdog(gpointer self)
    {
        auto* test = static_cast<GtkShellSmoke*>(self);
        ADD_FAILURE() << "the shell did not end";
        // A dialog left open runs its own loop: answered first, so the run can end.
        test->m_shell->DismissDialog();
        test->m_shell->Terminate();
        return G_SOURCE_REMOVE;
    }

    // Answers the open dialog from its loop: a folder chooser is first taken to
    // m_chosen, then confirmed; an alert is confirmed. Its title is kept.
    // Waits for the dialog to be open and for the timer to have ticked three times since
    // the call, however long a loaded machine takes to open it, then answers in two steps.
    void AnswerDialogLater()
    {
        m_answerFrom = m_controller.ticks;
        m_answerPrepared = false;
        g_timeout_add(50, AnswerWhenTicked, this);
    }

    static gboolean AnswerWhenTicked(gpointer self)
    {
        auto* test = static_cast<GtkShellSmoke*>(self);
        if (OpenDialog() == nullptr || test->m_controller.ticks - test->m_answerFrom < 3)
        {
            return G_SOURCE_CONTINUE;
        }
        if (!test->m_answerPrepared)
        {
            test->m_answerPrepared = true;
            (void)PrepareAnswer(self);
            return G_SOURCE_CONTINUE;
        }
        return Answer(self);
    }

    static GtkWidget* OpenDialog()
    {
        GtkWidget* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next)
        {
            if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            {
                found = GTK_WIDGET(item->data);
            }
        }
        g_list_free(windows);
        return found;
    }

    // Dismisses the open dialog from its loop, as a quit from outside the window does.
    void DismissDialogLater()
    {
        g_timeout_add(
            700,
            [](gpointer shell) -> gboolean
            {
                static_cast<ui::GtkShell*>(shell)->DismissDialog();
                return G_SOURCE_REMOVE;
            },
            m_shell);
    }

    static gboolean PrepareAnswer(gpointer self)
    {
        auto* test = static_cast<GtkShellSmoke*>(self);
        if (GtkWidget* dialog = OpenDialog(); dialog && GTK_IS_FILE_CHOOSER(dialog))
        {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), test->m_chosen.c_str());
        }
        return G_SOURCE_REMOVE;
    }

    static gboolean Answer(gpointer self)
    {
        auto* test = static_cast<GtkShellSmoke*>(self);
        if (GtkWidget* dialog = OpenDialog())
        {
            test->m_dialogTitle =
                gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
            gtk_dialog_response(GTK_DIALOG(dialog),
                                GTK_IS_FILE_CHOOSER(dialog) ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_OK);
        }
        return G_SOURCE_REMOVE;
    }

    std::vector<std::function<void()>> m_steps;
    std::size_t m_next = 0;
    bool m_paused = false;
    int m_answerFrom = 0;
    bool m_answerPrepared = false;
    std::string m_chosen;
    std::string m_dialogTitle;
    ui::GtkShell* m_shell = nullptr;
};

TEST_F(GtkShellSmoke, OpensTicksClicksDragsAndCloses)
{
    TestSupport::VirtualDisplay display;
    std::string why;
    if (!TestSupport::OpenGtkTestDisplay(display, m_dir / "data", why))
    {
        GTEST_SKIP() << why;
    }
    ui::GtkShellOptions options;
    options.fontConfig = HALVORNE_FONT_CONFIG;
    ui::GtkShell shell(options);
    ui::SetImageCache(std::make_shared<ui::ImageCache>(shell.BackEnd(), m_dir / "Test.app"));
    shell.SetClient(&m_controller);
    m_controller.screen = TestSupport::BuildShellScreen(m_controller, shell);
    shell.SetWindowTitle("Wyndmoor Setup");

    // The same screen drawn headless, for the comparison with the window's pixels.
    ui::HeadlessOptions headlessOptions;
    headlessOptions.fontConfig = HALVORNE_FONT_CONFIG;
    ui::HeadlessShell headless(headlessOptions);
    TestSupport::StandInController other;
    other.screen = TestSupport::BuildShellScreen(other, headless);
    headless.SetClient(&other);
    headless.Render();

    GtkWidget* area = shell.Area();
    int x0 = 0;
    int y0 = 0;
    RunSteps(shell,
             {
                 [&] { shell.OnScreenChanged(); },
                 [&]
                 {
                     Settle();
                     EXPECT_TRUE(gtk_widget_get_visible(shell.Window()));
                     EXPECT_EQ(gtk_widget_get_allocated_width(area), 400);
                     EXPECT_EQ(gtk_widget_get_allocated_height(area), 300);
                     EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shell.Window())), "Wyndmoor Setup");
                 },
                 [&]
                 {
                     // What the window shows is what the headless shell draws.
                     Settle();
                     GdkPixbuf* shot =
                         gdk_pixbuf_get_from_window(gtk_widget_get_window(area), 0, 0, 400, 300);
                     ASSERT_NE(shot, nullptr);
                     const int channels = gdk_pixbuf_get_n_channels(shot);
                     const int stride = gdk_pixbuf_get_rowstride(shot);
                     const guchar* pixels = gdk_pixbuf_get_pixels(shot);
                     double total = 0;
                     int counted = 0;
                     for (int y = 0; y < 300; y += 3)
                     {
                         for (int x = 0; x < 400; x += 3)
                         {
                             const guchar* p = pixels + y * stride + x * channels;
                             const ui::Color want = headless.PixelAt(x + 0.5f, 300 - y - 0.5f);
                             total += std::fabs(p[0] / 255.0 - want.red) +
                                      std::fabs(p[1] / 255.0 - want.green) +
                                      std::fabs(p[2] / 255.0 - want.blue);
                             ++counted;
                         }
                     }
                     EXPECT_LT(total / (3.0 * counted), 0.01);
                     g_object_unref(shot);
                 },
                 [&]
                 {
                     // Into the button (surface y 200..240 from the top), press and release.
                     auto* button = m_controller.screen->Get<ui::Button>("install_button");
                     Send(area, Motion(area, 200, 220, 0));
                     EXPECT_EQ(button->state, ui::BUTTON_HOVER);
                     Send(area, Button(area, GDK_BUTTON_PRESS, 200, 220));
                     EXPECT_EQ(button->state, ui::BUTTON_DOWN);
                     Send(area, Button(area, GDK_BUTTON_RELEASE, 200, 220));
                     EXPECT_EQ(m_controller.clicks, 1);
                     EXPECT_GE(m_controller.ticks, 1);
                 },
                 [&]
                 {
                     // Drag by the frame's top box: pressed at (100, 10), the pointer then at a
                     // desktop point 60 right and 40 down of the press.
                     Settle();
                     gtk_window_get_position(GTK_WINDOW(shell.Window()), &x0, &y0);
                     Send(area, Button(area, GDK_BUTTON_PRESS, 100, 10));
                     GdkDevice* pointer =
                         gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
                     gdk_device_warp(pointer, gdk_screen_get_default(), x0 + 160, y0 + 50);
                     Settle();
                     Send(area, Motion(area, 160, 50, GDK_BUTTON1_MASK));
                     Send(area, Button(area, GDK_BUTTON_RELEASE, 160, 50));
                 },
                 [&]
                 {
                     Settle();
                     int x = 0;
                     int y = 0;
                     gtk_window_get_position(GTK_WINDOW(shell.Window()), &x, &y);
                     EXPECT_EQ(x, x0 + 60);
                     EXPECT_EQ(y, y0 + 40);
                 },
                 [&]
                 {
                     // Return and keypad Enter go to the controller; other keys do not.
                     for (const guint key : {GDK_KEY_Return, GDK_KEY_KP_Enter, GDK_KEY_a})
                     {
                         GdkEvent* press = gdk_event_new(GDK_KEY_PRESS);
                         press->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(shell.Window())));
                         press->key.keyval = key;
                         press->key.time = GDK_CURRENT_TIME;
                         Send(shell.Window(), press);
                     }
                     EXPECT_EQ(m_controller.keys, 2);
                 },
                 [&]
                 {
                     // The alert hides the window and the tick goes on while it is open.
                     m_paused = true;
                     const int before = m_controller.ticks;
                     AnswerDialogLater();
                     shell.ShowErrorDialog("Wyndmoor Setup", "The disk is full.");
                     EXPECT_FALSE(gtk_widget_get_visible(shell.Window()));
                     EXPECT_GE(m_controller.ticks - before, 3);
                     EXPECT_EQ(m_dialogTitle, "Wyndmoor Setup");
                     m_paused = false;
                 },
                 [&]
                 {
                     // The folder chooser, answered with a folder: the subfolder is joined to it.
                     m_paused = true;
                     m_chosen = m_dir.Path();
                     const int before = m_controller.ticks;
                     AnswerDialogLater();
                     std::string path = "/";
                     EXPECT_TRUE(shell.BrowseForFolder(path, "Wyndmoor"));
                     EXPECT_EQ(path, m_dir.Path() + "/Wyndmoor");
                     EXPECT_GE(m_controller.ticks - before, 3);
                     m_paused = false;
                     shell.OnScreenChanged();
                 },
                 [&]
                 {
                     // A quit from outside the window ends an open alert and an open folder chooser
                     // (which then chooses nothing); with none open it does nothing.
                     m_paused = true;
                     shell.DismissDialog();
                     DismissDialogLater();
                     shell.ShowErrorDialog("Wyndmoor Setup", "No network.");
                     DismissDialogLater();
                     std::string path = "/";
                     EXPECT_FALSE(shell.BrowseForFolder(path, "Wyndmoor"));
                     EXPECT_EQ(path, "/");
                     m_paused = false;
                     shell.OnScreenChanged();
                 },
                 [&]
                 {
                     // Closing the window is a quit request while the worker runs; the window stays.
                     GdkEvent* close = gdk_event_new(GDK_DELETE);
                     close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(shell.Window())));
                     gtk_main_do_event(close);
                     gdk_event_free(close);
                     EXPECT_EQ(m_controller.quitRequests, 1);
                     EXPECT_TRUE(gtk_widget_get_visible(shell.Window()));
                     shell.CloseWindow();
                 },
                 [&]
                 {
                     EXPECT_EQ(m_controller.quitRequests, 2);
                     // With the worker stopped the quit command ends the run.
                     m_controller.workerRunning = false;
                     shell.Quit();
                 },
             });
    EXPECT_GE(m_controller.ticks, 2);
    ui::SetImageCache(nullptr);
}
} // namespace
