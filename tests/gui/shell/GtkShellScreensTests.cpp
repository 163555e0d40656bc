// The GUI controller in the desktop shell on a private X display: each shipped screen of
// a set-up run (bootstrap, splash, install, error) shows in the window as the headless
// shell draws the very same screen. The X server's picture of the window is compared
// with the headless picture within the golden pictures' tolerance.
//
// Nothing here waits without a deadline: the main context is iterated by hand (never
// run), and every wait for the window to map or paint gives up after a few seconds.
#include "gui/drawing/ImageCache.h"
#include "gui/shell/ShellController.h"
#include "gui/shell/gtk/GtkShell.h"

#include "tests/gui/support/GtkTestDisplay.h"
#include "tests/gui/support/ShellControllerEnvironment.h"
#include "tests/gui/support/ShellFixture.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr auto kWaitLimit = std::chrono::seconds(10);

// Iterates the default main context, never blocking in it, until done() holds or the
// limit has passed; whether done() held.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!done())
    {
        if (Clock::now() > deadline)
        {
            return false;
        }
        if (!g_main_context_iteration(nullptr, FALSE))
        {
            g_usleep(2000);
        }
    }
    return true;
}

// What the X server shows of the window, as premultiplied ARGB32 like the headless
// shell's surface.
cairo_surface_t* Screenshot(GtkWidget* window, int width, int height)
{
    gdk_display_sync(gtk_widget_get_display(window));
    cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* context = cairo_create(shot);
    gdk_cairo_set_source_window(context, gtk_widget_get_window(window), 0, 0);
    cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
    cairo_paint(context);
    cairo_destroy(context);
    cairo_surface_flush(shot);
    return shot;
}

class GtkShellScreens : public TestSupport::ShellFixture
{
protected:
    static void CountPaint(GdkFrameClock*, gpointer paints) { ++*static_cast<int*>(paints); }
};
} // namespace

TEST_F(GtkShellScreens, EachShippedScreenInTheWindowLooksAsTheHeadlessShellDrawsIt)
{
    TestSupport::VirtualDisplay display;
    std::string why;
    if (!TestSupport::OpenGtkTestDisplay(display, m_dir / "data", why))
    {
        GTEST_SKIP() << why;
    }
    TestSupport::TestAnalytics();
    const std::string resources = m_dir / "Test.app/Contents/Resources";
    for (const auto& image :
         std::filesystem::directory_iterator(std::string(HALVORNE_GUI_BUNDLE_SOURCES) + "/images"))
    {
        std::filesystem::copy_file(image.path(), resources / image.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    ui::GtkShellOptions options;
    options.fontConfig = HALVORNE_FONT_CONFIG;
    ui::GtkShell shell(options);
    ui::HeadlessOptions headlessOptions;
    headlessOptions.fontConfig = HALVORNE_FONT_CONFIG;
    ui::HeadlessShell headless(headlessOptions);
    ui::SetImageCache(std::make_shared<ui::ImageCache>(shell.BackEnd(), m_dir / "Test.app"));

    Halvorne::u32 now = 5000;
    auto gui = std::make_shared<ui::ShellController>(
        TestSupport::ShellTestEnvironment(
            std::make_shared<TestSupport::RecordingBootstrap::State>(), [&now] { return now; },
            std::string(HALVORNE_GUI_BUNDLE_SOURCES) + "/layouts"),
        shell);
    // Both shells show the controller's current screen: the headless one only draws it.
    shell.SetClient(gui->Client());
    headless.SetClient(gui->Client());

    int paints = 0;
    gulong paintHandler = 0;
    // The last screen's headless picture: a window still showing it must not pass.
    cairo_surface_t* previous = nullptr;
    std::string previousScreen;
    GdkFrameClock* frameClock = nullptr;
    auto step = [&](const std::string& screen, const std::function<void()>& action)
    {
        SCOPED_TRACE(screen);
        action();
        now += ui::kTickMilliseconds;
        gui->Tick();
        ASSERT_EQ(gui->CurrentScreenName(), screen);
        const ui::Size frame = headless.View().FrameSize();
        const int width = static_cast<int>(frame.w);
        const int height = static_cast<int>(frame.h);
        GtkWidget* window = shell.Window();
        // Without a window manager the window maps and takes its size at once; the
        // limits only keep a broken display from holding the test.
        ASSERT_TRUE(PumpUntil(
            [&]
            {
                return gtk_widget_get_mapped(window) &&
                       gtk_widget_get_allocated_width(shell.Area()) == width &&
                       gtk_widget_get_allocated_height(shell.Area()) == height;
            },
            kWaitLimit))
            << "the window did not map at the screen's size";
        if (frameClock == nullptr)
        {
            frameClock = gtk_widget_get_frame_clock(window);
            ASSERT_NE(frameClock, nullptr);
            paintHandler = g_signal_connect(frameClock, "after-paint", G_CALLBACK(CountPaint), &paints);
        }
        const int before = paints;
        gtk_widget_queue_draw(shell.Area());
        ASSERT_TRUE(PumpUntil([&] { return paints > before; }, kWaitLimit)) << "the window did not paint";

        headless.Render();
        // The server may show the paint a moment later: look again until it does.
        cairo_surface_t* shot = nullptr;
        const bool alike = PumpUntil(
            [&]
            {
                if (shot)
                {
                    cairo_surface_destroy(shot);
                }
                shot = Screenshot(window, width, height);
                return ComparePictures(shot, headless.Surface(), true).Small();
            },
            std::chrono::seconds(3));
        ExpectSamePicture(shot, headless.Surface(), screen, true);
        EXPECT_TRUE(alike);
        if (previous && previousScreen != screen)
        {
            EXPECT_FALSE(ComparePictures(shot, previous, true).Small())
                << "the window looks as " << previousScreen;
        }
        if (previous)
        {
            cairo_surface_destroy(previous);
        }
        previous = cairo_surface_create_similar_image(headless.Surface(), CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* copy = cairo_create(previous);
        cairo_set_source_surface(copy, headless.Surface(), 0, 0);
        cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
        cairo_paint(copy);
        cairo_destroy(copy);
        previousScreen = screen;
        const char* folder = std::getenv("HALVORNE_GUI_SCREENSHOT_DIR");
        if (folder && *folder)
        {
            const std::string path = std::string(folder) + "/window." + screen + ".png";
            EXPECT_EQ(cairo_surface_write_to_png(shot, path.c_str()), CAIRO_STATUS_SUCCESS) << path;
        }
        cairo_surface_destroy(shot);
    };

    step("bootstrap",
         [&]
         {
             gui->Start();
             gui->SetProgressZone(1, 0.5f);
         });
    step("splash", [&] { gui->DisplayInterstitial(TestSupport::ShellTestForm()); });
    step("install", [&] { gui->ConfirmInstall(); });
    step("install", [&] { gui->SetProgressZone(10, 0.5f); });
    step("error", [&] { gui->SetError("BLZBNTBTS00000005", "The disk is full.", false); });

    if (previous)
    {
        cairo_surface_destroy(previous);
    }
    if (frameClock && paintHandler)
    {
        g_signal_handler_disconnect(frameClock, paintHandler);
    }
    shell.SetClient(nullptr);
    headless.SetClient(nullptr);
    gui.reset();
    ui::SetImageCache(nullptr);
}
