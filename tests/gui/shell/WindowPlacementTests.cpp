// Where the window goes when the screen's size changes and while it is dragged, and the
// chosen folder's join.
#include "gui/shell/ChosenFolder.h"
#include "gui/shell/WindowPlacement.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct ResizeCase
{
    const char* what;
    ui::Rect window;
    float width;
    float height;
    float workTop;
    ui::Rect placed;
};

TEST(WindowPlacement, ResizedWindowsGrowAroundTheirCentreBelowTheTop)
{
    const ResizeCase cases[] = {
        {"taller grows around the vertical centre", {100, 300, 600, 400}, 600, 500, 30, {100, 250, 600, 500}},
        {"but not above the usable area", {100, 60, 600, 400}, 600, 500, 30, {100, 30, 600, 500}},
        {"wider grows around the horizontal centre", {100, 300, 600, 400}, 700, 400, 30, {50, 300, 700, 400}},
        {"smaller keeps its origin", {100, 300, 600, 400}, 500, 300, 30, {100, 300, 500, 300}},
        {"the first screen centres a window of no size", {960, 540, 0, 0}, 600, 400, 0, {660, 340, 600, 400}},
    };
    for (const ResizeCase& c : cases)
    {
        EXPECT_EQ(ui::PlaceResizedWindow(c.window, c.width, c.height, c.workTop), c.placed) << c.what;
    }
}

TEST(WindowPlacement, DraggedWindowsFollowThePressPointButStayBelowTheTop)
{
    const ui::Rect window{100, 300, 600, 400};
    // Pressed 20 points right of the left edge and 10 below the top (y 390 of 400).
    EXPECT_EQ(ui::PlaceDraggedWindow(window, 520, 410, 20, 390, 30), (ui::Rect{500, 400, 600, 400}));
    EXPECT_EQ(ui::PlaceDraggedWindow(window, 20, 15, 20, 390, 30), (ui::Rect{0, 30, 600, 400}));
    // Below and left of the desktop is allowed.
    EXPECT_EQ(ui::PlaceDraggedWindow(window, 0, 2000, 20, 390, 30), (ui::Rect{-20, 1990, 600, 400}));
}

TEST(ChosenFolder, JoinsTheSubfolderOrFailsWhenItDoesNotFit)
{
    std::string path = "/start";
    ASSERT_TRUE(ui::JoinChosenFolder("/home/user/Games", "Wyndmoor", path));
    EXPECT_EQ(path, "/home/user/Games/Wyndmoor");
    ASSERT_TRUE(ui::JoinChosenFolder("/home/user/Games/", "/Wyndmoor", path));
    EXPECT_EQ(path, "/home/user/Games/Wyndmoor");

    // 1024 bytes fit the buffer with its terminator; one more does not, and the path
    // stays as it was rather than cut.
    const std::string base = "/" + std::string(1013, 'a');
    ASSERT_TRUE(ui::JoinChosenFolder(base, "Wyndmoor0", path));
    EXPECT_EQ(path.size(), 1024u);
    path = "/start";
    EXPECT_FALSE(ui::JoinChosenFolder(base, "Wyndmoor01", path));
    EXPECT_EQ(path, "/start");
    EXPECT_FALSE(ui::JoinChosenFolder(std::string("/home\0/x", 8), "Wyndmoor", path));
    EXPECT_EQ(path, "/start");
}
} // namespace
