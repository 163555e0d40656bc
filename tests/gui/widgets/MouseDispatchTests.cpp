// The mouse through a screen: which layer gets each event, and what buttons, links and
// frames make of it.
#include "gui/widgets/Button.h"
#include "gui/widgets/ImageLayers.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Screen.h"

#include <gtest/gtest.h>

namespace
{
// The screen owns the layer once it is added. The pointer returned is borrowed and is good only
// while the screen keeps the layer.
template <typename T>
T* AddLayer(ui::Screen& screen, const std::string& id, ui::Rect bounds)
{
    auto layer = std::make_unique<T>();
    layer->id = id;
    layer->bounds = bounds;
    return static_cast<T*>(screen.Add(std::move(layer)));
}

// Records the ids of clicked buttons in click order. The callbacks it hands out hold its address,
// so it must stay alive and in place for as long as a button can still be clicked.
struct Clicks
{
    std::vector<std::string> seen;
    std::function<void(ui::Button*)> Button()
    {
        return [this](ui::Button* button) { seen.push_back(button->id); };
    }
};
} // namespace

TEST(LayerHitTest, HalfOpenRectangles)
{
    ui::Layer layer;
    // The rectangle starts at (10, 10) and is 20 by 5, so it covers x from 10 up to but not
    // including 30, and y from 10 up to but not including 15. Two layers that share an edge
    // therefore never both claim a point on it.
    layer.bounds = {10, 10, 20, 5};
    EXPECT_TRUE(layer.HitTest(10, 10));
    EXPECT_TRUE(layer.HitTest(29.9f, 14.9f));
    EXPECT_FALSE(layer.HitTest(30, 12));
    EXPECT_FALSE(layer.HitTest(12, 15));
    EXPECT_FALSE(layer.HitTest(9.9f, 12));

    ui::Frame frame;
    frame.bounds = {0, 0, 600, 400};
    // A frame is hit only where its box and its bounds overlap. This box is the strip with y from
    // 360 to 400, so (300, 380) hits while (300, 100), though within the bounds, does not.
    frame.box = {0, 360, 600, 40};
    EXPECT_TRUE(frame.HitTest(300, 380));
    EXPECT_FALSE(frame.HitTest(300, 100));
    frame.box = {0, 360, 700, 60};
    EXPECT_FALSE(frame.HitTest(650, 380)); // in the box, outside the bounds
}

TEST(MouseDispatch, TheFrontInteractiveLayerGetsThePress)
{
    ui::Screen screen("screen.test");
    Clicks clicks;
    // The two buttons overlap in the square from 50 to 100, and the one added later lies in front.
    // The point (60, 60) is in both, (10, 10) only in the first.
    auto* back = AddLayer<ui::Button>(screen, "back", {0, 0, 100, 100});
    auto* front = AddLayer<ui::Button>(screen, "front", {50, 50, 100, 100});
    auto* label = AddLayer<ui::Label>(screen, "label", {0, 0, 200, 200});
    for (ui::Button* button : {back, front})
    {
        // A new button is disabled and would ignore the press, so each has to be enabled first.
        button->state = ui::BUTTON_UP;
        button->onClick = clicks.Button();
    }
    // The label lies over both but is not interactive.
    screen.OnMouseDown(60, 60);
    EXPECT_EQ(screen.PressedLayer(), front);
    EXPECT_EQ(front->state, ui::BUTTON_DOWN);
    EXPECT_FALSE(label->pressed);
    screen.OnMouseUp(60, 60);
    EXPECT_EQ(screen.PressedLayer(), nullptr);
    EXPECT_EQ(clicks.seen, std::vector<std::string>{"front"});
    // No OnMouseEntered came before the press, so the release leads to the up state and not to
    // hover.
    EXPECT_EQ(front->state, ui::BUTTON_UP);

    screen.OnMouseDown(10, 10);
    screen.OnMouseUp(10, 10);
    EXPECT_EQ(clicks.seen, (std::vector<std::string>{"front", "back"}));

    // A hidden layer takes nothing.
    front->visible = false;
    screen.OnMouseDown(60, 60);
    EXPECT_EQ(screen.PressedLayer(), back);
    screen.OnMouseUp(60, 60);
    EXPECT_EQ(clicks.seen.back(), "back");

    // Nothing under the mouse: no press, and a release there reaches no one.
    screen.OnMouseDown(500, 500);
    EXPECT_EQ(screen.PressedLayer(), nullptr);
    screen.OnMouseUp(500, 500);
    // The count stays at the three clicks made so far: front, back and back again.
    EXPECT_EQ(clicks.seen.size(), 3u);
}

TEST(MouseDispatch, ReleaseOffTheButtonDoesNotClick)
{
    ui::Screen screen("screen.test");
    Clicks clicks;
    auto* button = AddLayer<ui::Button>(screen, "install_button", {0, 0, 100, 30});
    button->state = ui::BUTTON_UP;
    button->onClick = clicks.Button();

    screen.OnMouseDown(10, 10);
    // The press stays with the button while the mouse moves away. Only the place of the release
    // decides whether it was a click.
    screen.OnMouseDragged(300, 300);
    screen.OnMouseUp(300, 300);
    EXPECT_TRUE(clicks.seen.empty());
    EXPECT_EQ(button->state, ui::BUTTON_UP);
    EXPECT_FALSE(button->pressed);

    // Still hovered: back to the hover state.
    screen.OnMouseEntered(10, 10);
    EXPECT_EQ(screen.HoveredLayer(), button);
    EXPECT_EQ(button->state, ui::BUTTON_HOVER);
    screen.OnMouseDown(10, 10);
    EXPECT_EQ(button->state, ui::BUTTON_DOWN);
    // Leaving while pressed keeps it down until the release.
    screen.OnMouseExited(300, 300);
    EXPECT_EQ(button->state, ui::BUTTON_DOWN);
    EXPECT_EQ(screen.HoveredLayer(), nullptr);
    screen.OnMouseUp(300, 300);
    // The exit during the press had already cleared the hover, so the release ends in the up
    // state. The next round releases while still hovered and ends in BUTTON_HOVER.
    EXPECT_EQ(button->state, ui::BUTTON_UP);

    screen.OnMouseEntered(10, 10);
    screen.OnMouseDown(10, 10);
    screen.OnMouseUp(10, 10);
    EXPECT_EQ(clicks.seen.size(), 1u);
    EXPECT_EQ(button->state, ui::BUTTON_HOVER);
    // The point passed still lies on the button, yet the hover ends: the exit event itself counts,
    // not its coordinates.
    screen.OnMouseExited(10, 10);
    EXPECT_EQ(button->state, ui::BUTTON_UP);
    EXPECT_FALSE(button->hovered);
}

TEST(MouseDispatch, DisabledButtonIgnoresTheMouse)
{
    ui::Screen screen("screen.test");
    Clicks clicks;
    auto* button = AddLayer<ui::Button>(screen, "b", {0, 0, 100, 30});
    EXPECT_EQ(button->state, ui::BUTTON_DISABLED);
    button->onClick = clicks.Button();
    screen.OnMouseEntered(5, 5);
    screen.OnMouseDown(5, 5);
    screen.OnMouseUp(5, 5);
    screen.OnMouseExited(5, 5);
    EXPECT_TRUE(clicks.seen.empty());
    EXPECT_EQ(button->state, ui::BUTTON_DISABLED);
    EXPECT_FALSE(button->pressed);
    // The enter event must leave no trace on a disabled button. A hover flag set here would make a
    // later release end in the hover state after the button is enabled.
    EXPECT_FALSE(button->hovered);

    // Enabled by the controller, it works; without a callback a click only changes state.
    button->state = ui::BUTTON_UP;
    button->onClick = nullptr;
    screen.OnMouseDown(5, 5);
    screen.OnMouseUp(5, 5);
    EXPECT_EQ(button->state, ui::BUTTON_UP);
}

// The state the callback sets has to be the last one written. A button that returned itself to
// BUTTON_UP after calling onClick would be enabled again behind its handler's back.
TEST(MouseDispatch, AClickHandlerThatDisablesItsButtonIsNotUndone)
{
    ui::Screen screen("screen.test");
    auto* button = AddLayer<ui::Button>(screen, "b", {0, 0, 100, 30});
    button->state = ui::BUTTON_UP;
    button->onClick = [](ui::Button* b) { b->state = ui::BUTTON_DISABLED; };
    screen.OnMouseDown(5, 5);
    screen.OnMouseUp(5, 5);
    EXPECT_EQ(button->state, ui::BUTTON_DISABLED);
}

TEST(MouseDispatch, LinkStatesAndClicks)
{
    ui::Screen screen("screen.test");
    auto* link = AddLayer<ui::Link>(screen, "error_link", {0, 0, 100, 20});
    int clicks = 0;
    link->onClick = [&clicks](ui::Link*) { ++clicks; };
    EXPECT_TRUE(link->WantsTracking());

    screen.OnMouseEntered(5, 5);
    EXPECT_EQ(link->state, ui::LINK_HOVER);
    EXPECT_FALSE(link->hovered); // a link keeps its state, not the flag
    screen.OnMouseDown(5, 5);
    EXPECT_EQ(link->state, ui::LINK_DOWN);
    // As with a button, leaving during a press does not end the pressed look; the release does.
    screen.OnMouseExited(50, 50);
    EXPECT_EQ(link->state, ui::LINK_DOWN);
    screen.OnMouseUp(5, 5);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(link->state, ui::LINK_NORMAL); // not hovered by the flag

    screen.OnMouseDown(5, 5);
    // The link is 100 wide, so a release at x = 500 is off it and the count stays at 1.
    screen.OnMouseUp(500, 5);
    EXPECT_EQ(clicks, 1);

    // Neither handler nor URL: a click opens nothing.
    link->onClick = nullptr;
    link->url.clear();
    // No expectation follows: the click only has to return without calling the empty callback.
    screen.OnMouseDown(5, 5);
    screen.OnMouseUp(5, 5);
}

TEST(MouseDispatch, FrameDragsThroughItsBox)
{
    ui::Screen screen("screen.test");
    auto* frame = AddLayer<ui::Frame>(screen, "", {0, 0, 600, 400});
    frame->box = {0, 360, 600, 40};
    std::vector<std::pair<float, float>> drags;
    frame->onDrag = [&drags](float x, float y) { drags.emplace_back(x, y); };

    // A press outside the box does not take hold of the frame, so the drags that follow have no
    // receiver.
    screen.OnMouseDown(100, 100); // outside the box
    screen.OnMouseDragged(110, 110);
    screen.OnMouseUp(110, 110);
    EXPECT_TRUE(drags.empty());

    screen.OnMouseDown(100, 380);
    screen.OnMouseDragged(120, 385);
    // Once the frame holds the press, drags reach it wherever the mouse goes. The callback gets
    // the coordinates as they came, neither clamped to the frame nor turned into distances.
    screen.OnMouseDragged(-40, 900);
    screen.OnMouseUp(-40, 900);
    // The release let go of the frame, so this move must not add a third entry.
    screen.OnMouseDragged(0, 0);
    EXPECT_EQ(drags, (std::vector<std::pair<float, float>>{{120, 385}, {-40, 900}}));
}

TEST(ScreenIds, GetChecksTheClassAndLaterLayersTakeAnIdOver)
{
    ui::Screen screen("screen.splash");
    EXPECT_EQ(screen.Name(), "screen.splash");
    auto* status = AddLayer<ui::Status>(screen, "wynd_install_space", {});
    EXPECT_EQ(screen.Get<ui::Status>("wynd_install_space"), status);
    // Get accepts a base class of the layer's type: a Status is also a Label, but not a Link, so
    // the next lookup gives null just as an unknown id does.
    EXPECT_EQ(screen.Get<ui::Label>("wynd_install_space"), status);
    EXPECT_EQ(screen.Get<ui::Link>("wynd_install_space"), nullptr);
    EXPECT_EQ(screen.Get<ui::Label>("missing"), nullptr);
    // The second layer with the same id wins the lookup, but the first is not removed. With the
    // layer that has no id, the screen then holds three.
    auto* button = AddLayer<ui::Button>(screen, "wynd_install_space", {});
    EXPECT_EQ(screen.Get<ui::Layer>("wynd_install_space"), button);
    AddLayer<ui::Layer>(screen, "", {});
    EXPECT_EQ(screen.Layers().size(), 3u);
    // An empty id means the layer has no name, so it cannot be looked up even though one was
    // added.
    EXPECT_EQ(screen.Get<ui::Layer>(""), nullptr);
}
