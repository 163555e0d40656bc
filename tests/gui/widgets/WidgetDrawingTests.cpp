// What each widget asks the back end to draw, recorded and compared call by call.
#include "gui/widgets/Button.h"
#include "gui/widgets/ImageLayers.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Progress.h"
#include "gui/widgets/Screen.h"
#include "gui/widgets/Selectable.h"

#include "tests/gui/support/RecordingBackEnd.h"

#include <gtest/gtest.h>

using Calls = std::vector<std::string>;

namespace
{
// Holds the one back end that a test draws into. GoogleTest builds a new fixture for each test, so
// no recorded call passes from one test to the next.
class WidgetDrawing : public ::testing::Test
{
protected:
    // Clears the record first, so the result holds the calls of this one draw and nothing from an
    // earlier one. It returns a copy, which lets a test keep a result while it draws again.
    template <typename T>
    Calls Drawn(const T& layer)
    {
        m_context.calls.clear();
        layer.Draw(m_context);
        return m_context.calls;
    }
    // The name is what the recorded line shows: a button drawn with Picture("off") gives "image
    // off ...". Pictures that a test must tell apart therefore need different names.
    ui::ImageHandle Picture(const std::string& name) { return m_context.MakeImage(name); }

    TestSupport::RecordingBackEnd m_context;
};

// Takes the base type, so the same values serve a Label, a Status, a Link and a checkbox's label.
// The layout flags come out as [1 0 1] in the expected lines.
void SetLabel(ui::Label& label)
{
    label.bounds = {10, 20, 100, 16};
    label.text = "Hello";
    label.face = "Sans";
    label.size = 12;
    label.colour = {0, 0, 0, 1};
    label.layout = {true, false, true};
}
} // namespace

TEST_F(WidgetDrawing, ImagesAndFramesDrawTheirAssetOrNothing)
{
    ui::Image image;
    image.bounds = {0, 0, 600, 400};
    EXPECT_TRUE(Drawn(image).empty());
    image.asset = Picture("background");
    EXPECT_EQ(Drawn(image), Calls{"image background {0 0 600 400} 1"});
    ui::Frame frame;
    frame.bounds = {0, 0, 600, 400};
    frame.asset = Picture("frame");
    EXPECT_EQ(Drawn(frame), Calls{"image frame {0 0 600 400} 1"});
    ui::Layer layer;
    EXPECT_TRUE(Drawn(layer).empty());
}

TEST_F(WidgetDrawing, LabelAndStatus)
{
    ui::Label label;
    SetLabel(label);
    EXPECT_EQ(Drawn(label), Calls{"text Hello Sans 12 {0 0 0 1} {10 20 100 16} [1 0 1]"});

    ui::Status status;
    SetLabel(status);
    // Set while alert is still false, so the next check shows that having an alert colour changes
    // nothing by itself.
    status.alertColour = {1, 0, 0, 1};
    status.iconBox = {0, 2, 12, 12};
    EXPECT_EQ(Drawn(status), Calls{"text Hello Sans 12 {0 0 0 1} {10 20 100 16} [1 0 1]"});
    status.alert = true;
    EXPECT_EQ(Drawn(status), Calls{"text Hello Sans 12 {1 0 0 1} {10 20 100 16} [1 0 1]"});
    // The icon's box is relative to the label: 10 + 0 and 20 + 2 give {10 22 12 12}. The text then
    // starts 16 further right, at 26, and loses the same 16 of width, 100 to 84, so its right edge
    // stays at 110.
    status.icon = Picture("warning");
    EXPECT_EQ(Drawn(status), (Calls{"part warning {10 22 12 12} from {0 0 12 12}",
                                    "text Hello Sans 12 {1 0 0 1} {26 20 84 16} [1 0 1]"}));
}

TEST_F(WidgetDrawing, LinkColourFollowsItsState)
{
    ui::Link link;
    SetLabel(link);
    link.highlightColour = {0, 0, 1, 1};
    link.downColour = {0, 1, 0, 1};
    link.visitedColour = {1, 0, 1, 1};
    struct Case
    {
        int state;
        bool visited;
        const char* colour;
    };
    // Visited counts only in the normal state: hover and down keep their own colour on a visited
    // link. State 7 has no colour here and falls back to the normal one.
    const Case cases[] = {
        {ui::LINK_NORMAL, false, "{0 0 0 1}"}, {ui::LINK_NORMAL, true, "{1 0 1 1}"},
        {ui::LINK_HOVER, true, "{0 0 1 1}"},   {ui::LINK_DOWN, true, "{0 1 0 1}"},
        {7, false, "{0 0 0 1}"},
    };
    for (const Case& c : cases)
    {
        link.state = c.state;
        link.visited = c.visited;
        EXPECT_EQ(Drawn(link), Calls{std::string("text Hello Sans 12 ") + c.colour + " {10 20 100 16} [1 0 1]"})
            << c.state;
    }
    link.state = ui::LINK_NORMAL;
    link.visited = false;
    link.icon = Picture("external");
    // With the text at {10 20}, the icon lands at 10 + 30 + 3 = 43 and 20 + 4 = 24. Unlike a
    // Status, a Link draws its icon after the text and leaves the text's bounds alone.
    link.iconBox = {3, 4, 8, 8};
    // The text's 30 points of width, then the icon box.
    EXPECT_EQ(Drawn(link), (Calls{"text Hello Sans 12 {0 0 0 1} {10 20 100 16} [1 0 1]",
                                  "image external {43 24 8 8} 1"}));
}

TEST_F(WidgetDrawing, ButtonDrawsTheImageAndTextColourOfItsState)
{
    ui::Button button;
    button.bounds = {400, 20, 120, 30};
    button.imageDisabled = Picture("off");
    button.imageUp = Picture("up");
    button.imageDown = Picture("down");
    button.imageHover = Picture("hover");
    button.textColourDisabled = {0.5f, 0.5f, 0.5f, 1};
    button.textColourUp = {1, 1, 1, 1};
    button.textColourDown = {0, 0, 1, 1};
    button.textColourHover = {1, 1, 0, 1};
    button.text = "Install";
    button.face = "Sans";
    button.size = 14;
    struct Case
    {
        int state;
        const char* image;
        const char* colour;
    };
    // Each state has its own picture and colour, so a mix-up of either shows. State 3 must look
    // like the disabled button.
    const Case cases[] = {
        {ui::BUTTON_DISABLED, "off", "{0.5 0.5 0.5 1}"}, {ui::BUTTON_UP, "up", "{1 1 1 1}"},
        {ui::BUTTON_DOWN, "down", "{0 0 1 1}"},          {ui::BUTTON_HOVER, "hover", "{1 1 0 1}"},
        {3, "off", "{0.5 0.5 0.5 1}"},
    };
    for (const Case& c : cases)
    {
        button.state = c.state;
        EXPECT_EQ(Drawn(button), (Calls{std::string("image ") + c.image + " {400 20 120 30} 1",
                                        std::string("text Install Sans 14 ") + c.colour + " {400 20 120 30} [1 1 1]"}))
            << c.state;
    }
    // Text and picture are each left out when there is nothing to draw. The other three pictures
    // are still set, so this also shows that the up state borrows none of them.
    button.text.clear();
    button.imageUp = nullptr;
    button.state = ui::BUTTON_UP;
    EXPECT_TRUE(Drawn(button).empty());
}

TEST_F(WidgetDrawing, ProgressBarFillsAndLeads)
{
    ui::Progress bar;
    bar.bounds = {20, 50, 200, 10};
    // Both boxes are relative: barRange to the bar's bounds, leadBox to the end of the fill. Its
    // -6 puts the lead's left edge 6 before that end.
    bar.barRange = {4, 1, 192, 8};
    bar.leadBox = {-6, 0, 10, 8};
    bar.empty = Picture("empty");
    bar.full = Picture("full");
    bar.lead = Picture("lead");

    bar.percent = 0;
    // At zero not even the 4 points in front of barRange are filled, and the lead stays away too.
    EXPECT_EQ(Drawn(bar), Calls{"image empty {20 50 200 10} 1"});

    // fill = 0.5 * 192 + 4 = 100; start = max(4, 94) = 94; width = -6 + 10 + 100 - 94 = 10.
    bar.percent = 0.5;
    EXPECT_EQ(Drawn(bar), (Calls{"image empty {20 50 200 10} 1", "part full {20 50 100 10} from {0 0 100 10}",
                                 "part lead {114 51 10 8} from {0 0 10 8}"}));

    // fill = 5.92; start = max(4, -0.08) = 4; width = 5.92: the lead is cut on its left.
    bar.percent = 0.01;
    const Calls early = Drawn(bar);
    // Fatal, because the next line reads the third call. There the lead is drawn at 20 + 4 = 24,
    // and the 4.08 cut from its left, 4 - (-0.08), becomes the offset into its picture.
    ASSERT_EQ(early.size(), 3u);
    EXPECT_EQ(early[2], "part lead {24 51 5.92 8} from {4.08 0 5.92 8}");

    bar.percent = 1.0;
    // A complete bar fills 192 + 4 = 196 and drops the lead, although its picture is set.
    EXPECT_EQ(Drawn(bar), (Calls{"image empty {20 50 200 10} 1", "part full {20 50 196 10} from {0 0 196 10}"}));

    // Never wider than the bar.
    bar.percent = 1.5;
    EXPECT_EQ(Drawn(bar)[1], "part full {20 50 200 10} from {0 0 200 10}");
    // Percentages far beyond a float, from a layout, stay within the bar and a float.
    bar.percent = 1e300;
    EXPECT_EQ(Drawn(bar)[1], "part full {20 50 200 10} from {0 0 200 10}");
    // Now the product is hugely negative. The bar's width limits only the upper side, so the fill
    // stops at the lowest float, which prints as -3.40282e+38.
    bar.barRange.w = -192;
    EXPECT_EQ(Drawn(bar)[1], "part full {20 50 -3.40282e+38 10} from {0 0 -3.40282e+38 10}");
}

TEST_F(WidgetDrawing, SelectableDrawsBackgroundSelectionAndLabel)
{
    ui::Checkbox box;
    box.imageBounds = {10, 10, 16, 16};
    box.background = Picture("box");
    box.selectedImage = Picture("tick");
    box.label = std::make_unique<ui::Label>();
    SetLabel(*box.label);
    // The tick has a picture but is not drawn until the box is selected. It then goes over the
    // background, with the label last.
    EXPECT_EQ(Drawn(box), (Calls{"image box {10 10 16 16} 1", "text Hello Sans 12 {0 0 0 1} {10 20 100 16} [1 0 1]"}));
    box.SetSelected(true);
    EXPECT_EQ(Drawn(box), (Calls{"image box {10 10 16 16} 1", "image tick {10 10 16 16} 1",
                                 "text Hello Sans 12 {0 0 0 1} {10 20 100 16} [1 0 1]"}));
}

TEST_F(WidgetDrawing, ScreenDrawsVisibleLayersBackToFront)
{
    ui::Screen screen("screen.test");
    for (const char* name : {"back", "hidden", "front"})
    {
        auto image = std::make_unique<ui::Image>();
        image->asset = Picture(name);
        image->visible = std::string(name) != "hidden";
        // The screen takes ownership of the layer. The order of these calls is the drawing order,
        // so the first one added lies at the back.
        screen.Add(std::move(image));
    }
    // Draw is called directly here and not through Drawn, so the record is cleared by hand.
    m_context.calls.clear();
    screen.Draw(m_context);
    EXPECT_EQ(m_context.calls, (Calls{"image back {0 0 0 0} 1", "image front {0 0 0 0} 1"}));
}
