// The headless shell: a screen drawn with real pixels at known places (at two scales,
// and against the golden picture), the pointer and keys into the widgets, the injected
// clock's ticks, the scripted folder chooser and alert, and the window's moves.
#include "gui/draw/CairoImage.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Progress.h"
#include "gui/widgets/Selectable.h"

#include "tests/gui/support/ShellFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using TestSupport::ShellFixture;

bool Near(const ui::Color& got, const ui::Color& want)
{
    const float tolerance = 0.02f;
    return std::fabs(got.red - want.red) <= tolerance && std::fabs(got.green - want.green) <= tolerance &&
           std::fabs(got.blue - want.blue) <= tolerance && std::fabs(got.alpha - want.alpha) <= tolerance;
}

std::string Text(const ui::Color& c)
{
    return "{" + std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue) + " " +
           std::to_string(c.alpha) + "}";
}

const ui::Color kGrey{0.3f, 0.3f, 0.3f, 1};
const ui::Color kUp{0, 0.6f, 0, 1};
const ui::Color kHover{0, 0, 0.8f, 1};
const ui::Color kDown{0.8f, 0, 0, 1};
const ui::Color kFull{1, 1, 0, 1};
const ui::Color kEmpty{0, 0, 0.4f, 1};

// Window points of the screen (bottom-up): the button spans x 140..260, y 60..100; the
// bar x 50..350, y 140..150; the title x 20..380, y 220..250.
class HeadlessRendering : public ShellFixture, public ::testing::WithParamInterface<double>
{
};

INSTANTIATE_TEST_SUITE_P(Scales, HeadlessRendering, ::testing::Values(1.0, 2.0));

TEST_P(HeadlessRendering, WidgetsShowTheirColoursWhereTheLayoutPutsThem)
{
    auto shell = Show(GetParam());
    KeepScreenshot(*shell, "install-at-" + std::to_string(static_cast<int>(GetParam())) + "x");
    cairo_surface_t* surface = shell->Surface();
    EXPECT_EQ(cairo_image_surface_get_width(surface), static_cast<int>(400 * GetParam()));
    EXPECT_EQ(cairo_image_surface_get_height(surface), static_cast<int>(300 * GetParam()));
    const struct
    {
        float x, y;
        ui::Color colour;
    } samples[] = {
        {2, 2, kGrey},       {398, 298, kGrey}, {200, 120, kGrey}, // the frame around
        {142, 62, kUp},      {258, 98, kUp},                       // the button's corners
        {52, 145, kFull},    {198, 145, kFull},                    // the bar's filled half
        {202, 145, kEmpty},  {348, 145, kEmpty},                   // and its empty half
        {22, 222, kGrey},    {378, 248, kGrey},                    // the title's corners
    };
    for (const auto& s : samples)
    {
        const ui::Color got = shell->PixelAt(s.x, s.y);
        EXPECT_TRUE(Near(got, s.colour)) << s.x << "," << s.y << " " << Text(got);
    }
    // Outside the window nothing is drawn.
    EXPECT_EQ(shell->PixelAt(401, 10).alpha, 0);

    // The title's white ink lies in the middle of its band, the button's in the button.
    int titleInk = 0;
    for (float x = 150; x < 250; x += 1)
    {
        titleInk += shell->PixelAt(x, 235).red > 0.9f ? 1 : 0;
    }
    EXPECT_GT(titleInk, 5);
    int buttonInk = 0;
    for (float x = 170; x < 230; x += 1)
    {
        buttonInk += shell->PixelAt(x, 80).red > 0.9f ? 1 : 0;
    }
    EXPECT_GT(buttonInk, 3);
}

TEST_F(ShellFixture, TheScreenMatchesItsGoldenPicture)
{
    auto shell = Show(1);
    ExpectGolden(*shell, "screen.test");
}

TEST_F(ShellFixture, ThePointerEntersPressesAndClicksTheButton)
{
    auto shell = Show(2);
    auto* button = m_controller.screen->Get<ui::Button>("install_button");
    ASSERT_NE(button, nullptr);
    shell->Move(20, 20);
    EXPECT_EQ(button->state, ui::BUTTON_UP);
    shell->Move(150, 70);
    EXPECT_EQ(button->state, ui::BUTTON_HOVER);
    shell->Render();
    EXPECT_TRUE(Near(shell->PixelAt(142, 62), kHover));
    shell->Press(150, 70);
    EXPECT_EQ(button->state, ui::BUTTON_DOWN);
    shell->Render();
    EXPECT_TRUE(Near(shell->PixelAt(142, 62), kDown));
    shell->Release(150, 70);
    EXPECT_EQ(m_controller.clicks, 1);
    EXPECT_EQ(button->state, ui::BUTTON_HOVER);
    shell->Move(150, 120);
    EXPECT_EQ(button->state, ui::BUTTON_UP);

    // Pressed inside, released outside: no click.
    shell->Move(150, 70);
    shell->Press(150, 70);
    shell->Drag(150, 150);
    shell->Release(150, 150);
    EXPECT_EQ(m_controller.clicks, 1);
    EXPECT_EQ(button->state, ui::BUTTON_UP);

    // Leaving the window lets the hovered button go.
    shell->Move(150, 70);
    EXPECT_EQ(button->state, ui::BUTTON_HOVER);
    shell->Leave();
    EXPECT_EQ(button->state, ui::BUTTON_UP);
    shell->Click(200, 80);
    EXPECT_EQ(m_controller.clicks, 2);
}

TEST_F(ShellFixture, TheInjectedClockTicksEveryInterval)
{
    auto shell = Show(1);
    shell->Advance(329);
    EXPECT_EQ(m_controller.ticks, 0);
    shell->Advance(1);
    EXPECT_EQ(m_controller.ticks, 1);
    shell->Advance(1000); // 660, 990, 1320
    EXPECT_EQ(m_controller.ticks, 4);
    EXPECT_EQ(shell->Now(), 1330u);
    // A close request is delivered from the loop, before the next tick.
    shell->CloseWindow();
    EXPECT_EQ(m_controller.quitRequests, 0);
    shell->Advance(0);
    EXPECT_EQ(m_controller.quitRequests, 1);
    EXPECT_EQ(m_controller.ticks, 4);
    // Once terminated, time moves but nothing ticks.
    shell->Terminate();
    shell->Advance(1000);
    EXPECT_EQ(m_controller.ticks, 4);
}

TEST_F(ShellFixture, OnTheRealClockEachTickWaitsUntilItIsDue)
{
    ui::HeadlessOptions options;
    options.fontConfig = HALVORNE_FONT_CONFIG;
    options.realTime = true;
    ui::HeadlessShell shell(options);
    shell.SetClient(&m_controller);
    const auto start = std::chrono::steady_clock::now();
    shell.Advance(700); // ticks at 330 and 660, then on to 700
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    EXPECT_EQ(m_controller.ticks, 2);
    EXPECT_EQ(shell.Now(), 700u);
    EXPECT_EQ(shell.NextTick(), 990u);
    // A run that has ended does not sit out the rest of the wait.
    shell.Terminate();
    const auto ended = std::chrono::steady_clock::now();
    shell.Advance(60000);
    EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(30));
    EXPECT_EQ(m_controller.ticks, 2);
    shell.SetClient(nullptr);
}

TEST_F(ShellFixture, ReturnAndEnterGoToTheControllerOnAShownScreen)
{
    auto shell = Show(1);
    EXPECT_TRUE(shell->Key(ui::SHELL_KEY_RETURN));
    EXPECT_TRUE(shell->Key(ui::SHELL_KEY_KEYPAD_ENTER));
    EXPECT_FALSE(shell->Key(ui::SHELL_KEY_OTHER));
    EXPECT_EQ(m_controller.keys, 2);
    auto screen = std::move(m_controller.screen);
    EXPECT_FALSE(shell->Key(ui::SHELL_KEY_RETURN));
    EXPECT_EQ(m_controller.keys, 2);
    // Without a screen nothing is drawn and the pointer goes nowhere.
    shell->Click(150, 70);
    shell->Render();
    EXPECT_EQ(shell->PixelAt(0, 0).alpha, 0);
}

TEST_F(ShellFixture, TheFolderChooserAnswersFromItsScript)
{
    auto shell = Show(1);
    shell->QueueFolderAnswer(std::string("/home/player/Games"));
    shell->QueueFolderAnswer(std::nullopt);
    shell->QueueFolderAnswer("/" + std::string(1100, 'g'));
    std::string path = "/opt";
    ASSERT_TRUE(shell->BrowseForFolder(path, "Wyndmoor"));
    EXPECT_EQ(path, "/home/player/Games/Wyndmoor");
    EXPECT_FALSE(shell->BrowseForFolder(path, "Wyndmoor")); // cancelled
    EXPECT_FALSE(shell->BrowseForFolder(path, "Wyndmoor")); // does not fit
    EXPECT_FALSE(shell->BrowseForFolder(path, "Wyndmoor")); // no answer left
    EXPECT_EQ(path, "/home/player/Games/Wyndmoor");
    EXPECT_EQ(shell->FolderPrompts(),
              (std::vector<std::string>{"/opt", "/home/player/Games/Wyndmoor", "/home/player/Games/Wyndmoor",
                                        "/home/player/Games/Wyndmoor"}));
}

TEST_F(ShellFixture, TheWindowIsPlacedShownHiddenAndDragged)
{
    auto shell = Show(1);
    // The first screen comes up centred on the 1920 x 1080 desktop.
    EXPECT_TRUE(shell->Visible());
    EXPECT_EQ(shell->WindowFrame(), (ui::Rect{760, 390, 400, 300}));
    shell->SetWindowTitle("Wyndmoor Setup");
    EXPECT_EQ(shell->Title(), "Wyndmoor Setup");

    // Dragging by the frame's top box: pressed 10 points below the top at x 100.
    shell->Press(100, 290);
    shell->Drag(150, 290); // the pointer moved 50 to the right
    EXPECT_EQ(shell->WindowFrame(), (ui::Rect{810, 390, 400, 300}));
    // Pulled far up, the top stops at the usable area's top (30).
    shell->SetDesktopPointer(100, 290 + 800);
    m_controller.screen->OnMouseDragged(100, 290);
    EXPECT_EQ(shell->WindowFrame().y, 30);
    shell->Release(100, 290);
    // Below the box the frame does not drag.
    const ui::Rect before = shell->WindowFrame();
    shell->Press(30, 120);
    shell->Drag(80, 120);
    EXPECT_EQ(shell->WindowFrame(), before);
    shell->Release(80, 120);

    shell->MinimizeWindow();
    EXPECT_TRUE(shell->Minimized());
    shell->MinimizeWindow();
    EXPECT_FALSE(shell->Minimized());

    shell->ShowErrorDialog("Wyndmoor Setup", "The disk is full.");
    EXPECT_FALSE(shell->Visible());
    ASSERT_EQ(shell->Alerts().size(), 1u);
    EXPECT_EQ(shell->Alerts()[0].title, "Wyndmoor Setup");
    EXPECT_EQ(shell->Alerts()[0].message, "The disk is full.");
}

TEST_F(ShellFixture, QuitWaitsForTheWorker)
{
    auto shell = Show(1);
    EXPECT_FALSE(shell->Quit());
    EXPECT_EQ(m_controller.quitRequests, 1);
    EXPECT_FALSE(shell->Terminated());
    m_controller.workerRunning = false;
    EXPECT_TRUE(shell->Quit());
    EXPECT_TRUE(shell->Terminated());
}

// A checkbox, a status that turns into an alert and a link with an icon, on a 300 x 200
// window.
const char* const kSelectionLayout = R"({"screen": [
    {"frame": {"bounds": [0, 0, 300, 200], "asset": "frame.png"}},
    {"checkbox": {"id": "agree", "bounds": [20, 20, 10, 10], "image_bounds": [0, 0, 16, 16],
                  "image_bg": "box.png", "image_selected": "tick.png",
                  "label": {"bounds": [24, 0, 200, 16], "text": "I agree", "size": 12, "color": [1, 1, 1, 1]}}},
    {"status": {"id": "status", "bounds": [20, 100, 260, 20], "text": "Disk full", "size": 12,
                "color": [1, 1, 1, 1], "alt_color": [1, 0.5, 0, 1], "image": "warning.png",
                "image_box": [0, 2, 16, 16]}},
    {"link": {"id": "notes", "bounds": [20, 150, 260, 20], "text": "Release notes", "size": 14,
              "color": [0, 0, 1, 1], "hilight_color": [1, 0, 0, 1], "image": "arrow.png",
              "image_box": [4, 4, 8, 8], "layout": [true]}}
]})";

int CountInk(ui::HeadlessShell& shell, const ui::Rect& area, bool (*ink)(const ui::Color&))
{
    int count = 0;
    for (float y = area.y + 0.5f; y < area.y + area.h; y += 1)
    {
        for (float x = area.x + 0.5f; x < area.x + area.w; x += 1)
        {
            count += ink(shell.PixelAt(x, y)) ? 1 : 0;
        }
    }
    return count;
}

TEST_F(ShellFixture, SelectablesStatusesAndLinksDrawAndAnswerThePointer)
{
    const std::string resources = m_dir / "Test.app/Contents/Resources";
    TestSupport::WriteFile(resources + "/box.png", TestSupport::MakePng(16, 16, {1, 1, 1, 1}));
    TestSupport::WriteFile(resources + "/tick.png", TestSupport::MakePng(16, 16, {0, 0.6f, 0, 1}));
    TestSupport::WriteFile(resources + "/warning.png", TestSupport::MakePng(16, 16, {1, 0.5f, 0, 1}));
    TestSupport::WriteFile(resources + "/arrow.png", TestSupport::MakePng(8, 8, {1, 0, 1, 1}));
    auto shell = Show(1, kSelectionLayout);
    const ui::Color white{1, 1, 1, 1};
    const ui::Color green{0, 0.6f, 0, 1};
    const ui::Color orange{1, 0.5f, 0, 1};

    // The checkbox's box (window y 164..180) and its label beside it.
    EXPECT_TRUE(Near(shell->PixelAt(22, 166), white)) << Text(shell->PixelAt(22, 166));
    EXPECT_GT(CountInk(*shell, {44, 164, 60, 16}, [](const ui::Color& c) { return c.red > 0.9f; }), 5);
    KeepScreenshot(*shell, "selection");
    ExpectGolden(*shell, "screen.selection");
    shell->Click(28, 172);
    EXPECT_TRUE(m_controller.screen->Get<ui::Checkbox>("agree")->selected);
    shell->Render();
    EXPECT_TRUE(Near(shell->PixelAt(22, 166), green));

    // The status turns into an alert: its icon before the text, the text in the alert
    // colour.
    auto* status = m_controller.screen->Get<ui::Status>("status");
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(Near(shell->PixelAt(22, 84), orange));
    status->alert = true;
    shell->Render();
    EXPECT_TRUE(Near(shell->PixelAt(22, 84), orange)) << Text(shell->PixelAt(22, 84));
    EXPECT_GT(CountInk(*shell, {40, 80, 100, 20},
                       [](const ui::Color& c) { return c.red > 0.9f && c.green > 0.3f && c.green < 0.7f; }),
              5);

    // The link: blue text, its icon after the text; red while the pointer is over it.
    const auto blue = [](const ui::Color& c) { return c.blue > 0.7f && c.red < 0.3f; };
    const auto red = [](const ui::Color& c) { return c.red > 0.7f && c.blue < 0.3f && c.green < 0.3f; };
    const auto magenta = [](const ui::Color& c) { return c.red > 0.9f && c.blue > 0.9f && c.green < 0.1f; };
    EXPECT_GT(CountInk(*shell, {20, 30, 260, 20}, blue), 10);
    EXPECT_GT(CountInk(*shell, {20, 30, 260, 20}, magenta), 40);
    shell->Move(30, 40);
    KeepScreenshot(*shell, "selection-checked-alert-hover");
    shell->Render();
    EXPECT_EQ(CountInk(*shell, {20, 30, 260, 20}, blue), 0);
    EXPECT_GT(CountInk(*shell, {20, 30, 260, 20}, red), 10);
    shell->Move(30, 120);
    shell->Render();
    EXPECT_GT(CountInk(*shell, {20, 30, 260, 20}, blue), 10);
}

TEST_F(ShellFixture, SavingToAFolderThatIsNotThereFailsWithItsReason)
{
    auto shell = Show(1);
    std::string error;
    EXPECT_FALSE(shell->SavePng(m_dir / "missing/screen.png", error));
    EXPECT_NE(error.find("missing/screen.png"), std::string::npos) << error;
}

// Whatever stands in the picture's folder, the picture is a new file there, written
// through no link: links at every name the write may use, at the picture's own name and
// as the folder itself, lead nowhere.
TEST_F(ShellFixture, APictureIsWrittenThroughNoLink)
{
    auto shell = Show(1);
    const std::string folder = m_dir / "shots";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string target = m_dir / "target";
    TestSupport::WriteFile(target, "not a picture");
    const std::string picture = folder + "/01-install.png";
    // A link at the picture's name and at the temporary name a write could be expected
    // to use (the picture's name with this process's number).
    for (const std::string& name :
         {picture, picture + ".tmp." + std::to_string(::getpid()), picture + ".tmp", folder + "/.01-install.png.tmp"})
    {
        ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << name;
    }
    std::string error;
    ASSERT_TRUE(shell->SavePng(picture, error)) << error;
    EXPECT_EQ(TestSupport::ReadFile(target), "not a picture");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(picture))) << "the link was followed";
    EXPECT_EQ(TestSupport::ReadFile(picture).substr(1, 3), "PNG");
    // Only what the test planted is left beside the picture.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
    {
        ++entries;
    }
    EXPECT_EQ(entries, 4);

    // A folder that is a link is no folder to write in.
    const std::string linked = m_dir / "linked";
    ASSERT_EQ(::symlink(folder.c_str(), linked.c_str()), 0);
    EXPECT_FALSE(shell->SavePng(linked + "/02-install.png", error));
    EXPECT_NE(error.find("its folder " + linked + " is a symbolic link"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(folder + "/02-install.png"));
}

TEST_F(ShellFixture, APictureThatCannotTakeItsNameLeavesNothingBehind)
{
    auto shell = Show(1);
    const std::string folder = m_dir / "shots";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // A folder at the picture's name: the rename onto it fails.
    ASSERT_EQ(mkdir((folder + "/01-install.png").c_str(), 0755), 0);
    std::string error;
    EXPECT_FALSE(shell->SavePng(folder + "/01-install.png", error));
    EXPECT_NE(error.find("01-install.png"), std::string::npos) << error;
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
    {
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "a temporary file was left";
}
} // namespace
