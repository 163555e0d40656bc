// The GUI controller in the desktop shell on a real (virtual) X display: each screen of
// a set-up run shows in the window as the headless shell draws it, the two controllers
// stepped alike by one clock.
#include "gui/shell/ShellController.h"
#include "gui/shell/gtk/GtkShell.h"

#include "tests/gui/support/ShellControllerEnvironment.h"
#include "tests/gui/support/ShellFixture.h"
#include "tests/gui/support/VirtualDisplay.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Bootstrapper;

namespace
{
void Settle()
{
    // A few rounds: the window draws from the frame clock, after the events.
    for (int round = 0; round < 5; ++round)
    {
        gdk_display_sync(gdk_display_get_default());
        while (gtk_events_pending())
        {
            gtk_main_iteration_do(FALSE);
        }
        g_usleep(20000);
    }
}

// The mean difference of the colour channels between the window's pixels and the
// headless rendering, 0 (the same) to 1.
double Difference(GtkWidget* area, const ui::HeadlessShell& headless, int width, int height)
{
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(area), 0, 0, width, height);
    if (!shot)
    {
        return 1;
    }
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    double total = 0;
    int counted = 0;
    for (int y = 0; y < height; y += 2)
    {
        for (int x = 0; x < width; x += 2)
        {
            const guchar* p = pixels + y * stride + x * channels;
            const ui::Color want = headless.PixelAt(x + 0.5f, height - y - 0.5f);
            // Transparent parts show black on a display without a compositor.
            total += std::fabs(p[0] / 255.0 - want.red * want.alpha) +
                     std::fabs(p[1] / 255.0 - want.green * want.alpha) + std::fabs(p[2] / 255.0 - want.blue * want.alpha);
            ++counted;
        }
    }
    g_object_unref(shot);
    return total / (3.0 * counted);
}

class GtkShellController : public TestSupport::ShellFixture
{
};
} // namespace

TEST_F(GtkShellController, EveryScreenInTheWindowLooksAsTheHeadlessShellDrawsIt)
{
    TestSupport::VirtualDisplay display;
    std::string why;
    if (!display.Start(why))
    {
        GTEST_SKIP() << why;
    }
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    if (!ui::GtkShell::OpenDisplay())
    {
        GTEST_SKIP() << "GTK cannot open the display";
    }
    TestSupport::TestAnalytics();
    Halvorne::u32 now = 5000;
    auto clock = [&now] { return now; };

    ui::GtkShellOptions options;
    options.fontConfig = HALVORNE_FONT_CONFIG;
    ui::GtkShell shell(options);
    auto windowed = std::make_shared<ui::ShellController>(
        TestSupport::ShellTestEnvironment(std::make_shared<TestSupport::RecordingBootstrap::State>(), clock), shell);
    shell.SetClient(windowed->Client());

    ui::HeadlessOptions headlessOptions;
    headlessOptions.fontConfig = HALVORNE_FONT_CONFIG;
    ui::HeadlessShell headless(headlessOptions);
    auto drawn = std::make_shared<ui::ShellController>(
        TestSupport::ShellTestEnvironment(std::make_shared<TestSupport::RecordingBootstrap::State>(), clock),
        headless);
    headless.SetClient(drawn->Client());

    // Does the same to both, ticks both and compares what they show.
    auto step = [&](const std::string& screen, const std::function<void(ui::ShellController&)>& action) {
        action(*windowed);
        action(*drawn);
        now += ui::kTickMilliseconds;
        windowed->Tick();
        drawn->Tick();
        ASSERT_EQ(windowed->CurrentScreenName(), screen);
        ASSERT_EQ(drawn->CurrentScreenName(), screen);
        gtk_widget_queue_draw(shell.Area());
        Settle();
        headless.Render();
        const ui::Size size = headless.View().FrameSize();
        EXPECT_EQ(gtk_widget_get_allocated_width(shell.Area()), static_cast<int>(size.w)) << screen;
        EXPECT_LT(Difference(shell.Area(), headless, static_cast<int>(size.w), static_cast<int>(size.h)), 0.01)
            << screen;
    };
    step("bootstrap", [](ui::ShellController& gui) {
        gui.Start();
        gui.SetProgressZone(1, 0.5f);
    });
    step("splash", [](ui::ShellController& gui) { gui.DisplayInterstitial(TestSupport::ShellTestForm()); });
    step("install", [](ui::ShellController& gui) { gui.ConfirmInstall(); });
    step("install", [](ui::ShellController& gui) { gui.SetProgressZone(10, 0.5f); });
    step("error", [](ui::ShellController& gui) { gui.SetError("BLZBNTBTS00000005", "The disk is full.", false); });
    shell.SetClient(nullptr);
    headless.SetClient(nullptr);
}
