/*
 * Checks the drawing helpers against a back end that writes each call it receives into a list of
 * strings instead of drawing. A test calls a helper and compares the list, so the strings' wording
 * and number format matter, and their order is the order of drawing.
 */
#include "gui/drawing/DrawingPrimitives.h"

#include "tests/gui/support/RecordingBackEnd.h"

#include <gtest/gtest.h>

using TestSupport::RecordingBackEnd;
using Calls = std::vector<std::string>;

TEST(DrawingPrimitives, MissingImagesDrawNothing)
{
    RecordingBackEnd context;
    ui::DrawImage(context, nullptr, {0, 0, 10, 10});
    ui::DrawImagePart(context, nullptr, {0, 0, 10, 10}, {0, 0, 5, 5});
    EXPECT_TRUE(context.calls.empty());
    ui::DrawImage(context, context.MakeImage("logo"), {1, 2, 3, 4});
    EXPECT_EQ(context.calls, Calls{"image logo {1 2 3 4} 1"});
}

TEST(DrawingPrimitives, UnderlinedTextGoesToTheBackEnd)
{
    RecordingBackEnd context;
    ui::DrawUnderlinedText(context, "Terms of use", 16, {0, 0, 1, 1}, {10, 10, 180, 40});
    EXPECT_EQ(context.calls, Calls{"underlined Terms of use 16 {0 0 1 1} {10 10 180 40}"});
}

// The icon follows the text's used width (6 points a byte here), or the middle of the
// rectangle for centred text, with the colour's alpha as its opacity.
TEST(DrawingPrimitives, TextWithIconPlacesTheIconAfterTheText)
{
    struct Case
    {
        ui::LayoutFlags flags;
        const char* icon;
    };
    const Case cases[] = {
        {{}, "image arrow {42 22 8 8} 0.5"},             // 10 + 5*6 + 2
        {{false}, "image arrow {42 22 8 8} 0.5"},        // too short to centre
        {{false, true}, "image arrow {67 22 8 8} 0.5"},  // 10 + (30 + 80) / 2 + 2
        {{true, false, true}, "image arrow {42 22 8 8} 0.5"},
    };
    for (const Case& c : cases)
    {
        RecordingBackEnd context;
        ui::DrawTextWithIcon(context, "Help!", "Halvorne", 12, {1, 1, 1, 0.5f}, {10, 20, 80, 16}, c.flags,
                             context.MakeImage("arrow"), {2, 2, 8, 8});
        ASSERT_EQ(context.calls.size(), 2u);
        // Searching backwards from position 0 makes this a test of the beginning only; whatever is
        // recorded after the rectangle is not compared.
        EXPECT_EQ(context.calls[0].rfind("text Help! Halvorne 12 {1 1 1 0.5} {10 20 80 16}", 0), 0u);
        // The icon's y is the rectangle's 20 plus its own offset of 2, whatever the flags say.
        EXPECT_EQ(context.calls[1], c.icon);
    }
    RecordingBackEnd context;
    ui::DrawTextWithIcon(context, "Help!", "Halvorne", 12, {1, 1, 1, 1}, {10, 20, 80, 16}, {}, nullptr, {2, 2, 8, 8});
    // Without an icon, the text is still drawn and is the only call.
    EXPECT_EQ(context.calls.size(), 1u);
}
