#pragma once
// A headless shell showing a small screen built from a layout, with its pictures in a
// bundle of the test's own, and a stand-in controller that counts what the shell asks of
// it. The screen (400 x 300 points): a grey frame whose top 40 points drag the window,
// a white centred title, an "Install" button (green up, blue hover, red down) and a
// progress bar half full (yellow over dark blue).

#include "gui/draw/CairoImage.h"
#include "gui/drawing/ImageCache.h"
#include "gui/layout/ScreenBuilder.h"
#include "gui/layout/ScreenLoader.h"
#include "gui/shell/headless/HeadlessShell.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/ImageLayers.h"
#include "gui/widgets/Resolvers.h"

#include "tests/gui/support/PngFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace TestSupport
{
inline const char* const kShellLayout = R"({"screen": [
    {"frame": {"bounds": [0, 0, 400, 300], "box": [0, 0, 400, 40], "asset": "frame.png"}},
    {"label": {"id": "title", "bounds": [20, 50, 360, 30], "text": "Welcome", "color": [1, 1, 1, 1],
               "size": 20, "layout": [true, true, true]}},
    {"progress": {"id": "bootstrap_progress", "bounds": [50, 150, 300, 10], "percent": 0.5,
                  "image_progress_empty": "bar_empty.png", "image_progress_full": "bar_full.png",
                  "bar_range": [0, 0, 300, 0], "lead_box": [0, 0, 0, 10]}},
    {"button": {"id": "install_button", "action": "install", "bounds": [140, 200, 120, 40], "state": 2,
                "text": "Install", "size": 16, "image_up": "button_up.png", "image_hover": "button_hover.png",
                "image_down": "button_down.png", "image_disabled": "button_up.png",
                "text_color_up": [1, 1, 1, 1], "text_color_hover": [1, 1, 1, 1], "text_color_down": [1, 1, 1, 1]}}
]})";

class StandInController : public ui::ShellClient
{
public:
    ui::Screen* CurrentScreen() override { return screen.get(); }
    void Tick() override { ++ticks; }
    void OnKeyDown() override { ++keys; }
    void RequestQuit() override { ++quitRequests; }
    bool IsWorkerRunning() const override { return workerRunning; }

    std::unique_ptr<ui::Screen> screen;
    int ticks = 0;
    int keys = 0;
    int quitRequests = 0;
    int clicks = 0;
    bool workerRunning = true;
};

// The pictures of the screen into a bundle's resources.
inline void WriteShellPictures(const std::string& bundle)
{
    ASSERT_EQ(mkdir(bundle.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((bundle + "/Contents").c_str(), 0755), 0);
    const std::string resources = bundle + "/Contents/Resources";
    ASSERT_EQ(mkdir(resources.c_str(), 0755), 0);
    WriteFile(resources + "/frame.png", MakePng(400, 300, {0.3f, 0.3f, 0.3f, 1}));
    WriteFile(resources + "/button_up.png", MakePng(120, 40, {0, 0.6f, 0, 1}));
    WriteFile(resources + "/button_hover.png", MakePng(120, 40, {0, 0, 0.8f, 1}));
    WriteFile(resources + "/button_down.png", MakePng(120, 40, {0.8f, 0, 0, 1}));
    WriteFile(resources + "/bar_empty.png", MakePng(300, 10, {0, 0, 0.4f, 1}));
    WriteFile(resources + "/bar_full.png", MakePng(300, 10, {1, 1, 0, 1}));
}

// Builds the screen the way the loader does (layout, localised texts, window axis) and
// links the button and the frame to the stand-in controller and the shell.
inline std::unique_ptr<ui::Screen> BuildShellScreen(StandInController& controller, ui::ShellWindow& shell,
                                                    const char* layout = kShellLayout)
{
    auto screen = std::make_unique<ui::Screen>("screen.test");
    EXPECT_TRUE(ui::BuildScreen(*screen, layout));
    screen->Localize();
    ui::FlipScreen(*screen);
    if (auto* button = screen->Get<ui::Button>("install_button"))
    {
        button->onClick = [&controller](ui::Button*) { ++controller.clicks; };
    }
    if (auto* frame = dynamic_cast<ui::Frame*>(screen->Layers().front().get()))
    {
        frame->onDrag = [&shell](float, float) { shell.DragWindow(); };
    }
    return screen;
}

class ShellFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WriteShellPictures(m_dir / "Test.app");
        ui::SetImageResolver([](const std::string& name) { return name; });
        ui::SetTextResolver([](const std::string& text) { return text; });
        ui::SetCurrentFontFamily("");
    }
    void TearDown() override
    {
        ui::SetImageCache(nullptr);
        ui::SetImageResolver(nullptr);
        ui::SetTextResolver(nullptr);
    }

    // A shell at the scale with the screen (of the layout) shown.
    std::unique_ptr<ui::HeadlessShell> Show(double scale, const char* layout = kShellLayout)
    {
        ui::HeadlessOptions options;
        options.fontConfig = HALVORNE_FONT_CONFIG;
        options.scale = scale;
        options.workTop = 30;
        auto shell = std::make_unique<ui::HeadlessShell>(options);
        ui::SetImageCache(std::make_shared<ui::ImageCache>(shell->BackEnd(), m_dir / "Test.app"));
        shell->SetClient(&m_controller);
        m_controller.screen = BuildShellScreen(m_controller, *shell, layout);
        shell->OnScreenChanged();
        shell->Render();
        return shell;
    }

    // With HALVORNE_GUI_SCREENSHOT_DIR set (CI keeps that folder), the shell's picture
    // is saved there as <name>.png for people to look at.
    static void KeepScreenshot(ui::HeadlessShell& shell, const std::string& name)
    {
        const char* folder = std::getenv("HALVORNE_GUI_SCREENSHOT_DIR");
        if (folder && *folder)
        {
            std::string error;
            EXPECT_TRUE(shell.SavePng(std::string(folder) + "/" + name + ".png", error)) << error;
        }
    }

    // The shell's picture against tests/gui/shell/golden/<name>.png (rewritten first when
    // HALVORNE_UPDATE_GOLDEN is set). Anti-aliased glyph edges may move a little between
    // library versions: the mean difference must be small and few bytes may differ much.
    static void ExpectGolden(ui::HeadlessShell& shell, const std::string& name)
    {
        TempDir out;
        std::string error;
        ASSERT_TRUE(shell.SavePng(out / "picture.png", error)) << error;
        const std::string golden = std::string(HALVORNE_GUI_GOLDEN_DIR) + "/" + name + ".png";
        if (std::getenv("HALVORNE_UPDATE_GOLDEN"))
        {
            ASSERT_TRUE(shell.SavePng(golden, error)) << error;
        }
        std::shared_ptr<const ui::CairoImage> saved;
        std::shared_ptr<const ui::CairoImage> expected;
        ASSERT_TRUE(ui::LoadPngImageFile(out / "picture.png", saved, error)) << error;
        ASSERT_TRUE(ui::LoadPngImageFile(golden, expected, error)) << error;
        ExpectSamePicture(saved->Surface(), expected->Surface(), name);
    }

    // How far two pictures are apart: the mean difference of the bytes compared and how
    // many of them differ much; pictures of other sizes or formats are as far apart as
    // can be. colourOnly leaves the alpha byte of ARGB32 pixels out (a window on the
    // screen shows no alpha).
    struct PictureDifference
    {
        double mean = 0;
        int far = 0;
        [[nodiscard]] bool Small() const { return mean < 0.5 && far < 200; }
    };
    static PictureDifference ComparePictures(cairo_surface_t* got, cairo_surface_t* want, bool colourOnly = false)
    {
        cairo_surface_flush(got);
        cairo_surface_flush(want);
        const int width = cairo_image_surface_get_width(got);
        const int height = cairo_image_surface_get_height(got);
        if (width != cairo_image_surface_get_width(want) || height != cairo_image_surface_get_height(want) ||
            cairo_image_surface_get_format(got) != cairo_image_surface_get_format(want))
        {
            return PictureDifference{255, width * height * 4};
        }
        const unsigned char* a = cairo_image_surface_get_data(got);
        const unsigned char* b = cairo_image_surface_get_data(want);
        const int strideA = cairo_image_surface_get_stride(got);
        const int strideB = cairo_image_surface_get_stride(want);
        // ARGB32 pixels are native-endian words: alpha is the top byte.
        const int alphaByte = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 3 : 0;
        long long total = 0;
        long long compared = 0;
        PictureDifference difference;
        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width * 4; ++x)
            {
                if (colourOnly && x % 4 == alphaByte)
                {
                    continue;
                }
                const int d = std::abs(a[y * strideA + x] - b[y * strideB + x]);
                total += d;
                difference.far += d > 64 ? 1 : 0;
                ++compared;
            }
        }
        difference.mean = compared ? static_cast<double>(total) / static_cast<double>(compared) : 0;
        return difference;
    }

    // Two pictures alike within the golden pictures' tolerance.
    static void ExpectSamePicture(cairo_surface_t* got, cairo_surface_t* want, const std::string& name,
                                  bool colourOnly = false)
    {
        ASSERT_EQ(cairo_image_surface_get_width(got), cairo_image_surface_get_width(want)) << name;
        ASSERT_EQ(cairo_image_surface_get_height(got), cairo_image_surface_get_height(want)) << name;
        ASSERT_EQ(cairo_image_surface_get_format(got), cairo_image_surface_get_format(want)) << name;
        const PictureDifference difference = ComparePictures(got, want, colourOnly);
        EXPECT_LT(difference.mean, 0.5) << name;
        EXPECT_LT(difference.far, 200) << name;
    }

    TempDir m_dir;
    StandInController m_controller;
};
} // namespace TestSupport
