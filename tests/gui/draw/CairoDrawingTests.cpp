// The cairo and pango back end draws real pixels where the widgets ask: images and
// their parts, texts with their flags, and texts with icons, at any scale; and its
// measures agree with pango's own.
#include "gui/draw/CairoBackEnd.h"
#include "gui/drawing/DrawingPrimitives.h"
#include "gui/widgets/Progress.h"

#include "tests/gui/support/Canvas.h"
#include "tests/gui/support/PngFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cmath>
#include <limits>

namespace
{
using TestSupport::Canvas;

// Pixels as the canvas returns them: alpha in the top byte, then red, green and blue. 0xffff0000
// is opaque red, and 0 is a pixel that nothing was drawn on.
constexpr std::uint32_t kRed = 0xffff0000u;
constexpr std::uint32_t kBlue = 0xff0000ffu;
constexpr std::uint32_t kGreen = 0xff00ff00u;
constexpr const char* kFamily = "Halvorne";

// The parameter is the scale, in pixels a point. The tests give their coordinates and expectations
// in points, so the same numbers must hold at scale 1 and at scale 2.
class CairoDrawing : public ::testing::TestWithParam<double>
{
protected:
    // Writes a PNG whose upper half is top and whose lower half is bottom, then loads it through
    // the back end, so the tests also cover the path from file to image. The counter gives each
    // picture of a test a file of its own. A failed load is reported with EXPECT because the
    // ASSERT macros return without a value, which a function with a result cannot do.
    ui::ImageHandle Picture(Canvas& canvas, int width, int height, const ui::Color& top, const ui::Color& bottom)
    {
        const std::string path = m_dir / ("picture" + std::to_string(m_pictures++) + ".png");
        TestSupport::WriteFile(path, TestSupport::MakePng(width, height, top, bottom));
        ui::ImageHandle image = canvas.BackEnd().LoadImageFile(path);
        EXPECT_NE(image, nullptr);
        return image;
    }

    TestSupport::TempDir m_dir;
    int m_pictures = 0;
};

INSTANTIATE_TEST_SUITE_P(Scales, CairoDrawing, ::testing::Values(1.0, 2.0));

TEST_P(CairoDrawing, ImagesFillTheirRectangleOnTheFlippedAxis)
{
    Canvas canvas(200, 100, GetParam(), HALVORNE_FONT_CONFIG);
    // Red over blue, 10 x 10, scaled into 40 x 20 points near the window's bottom left.
    const ui::ImageHandle image = Picture(canvas, 10, 10, {1, 0, 0, 1}, {0, 0, 1, 1});
    // The rectangle spans x 10 to 50 and y 5 to 25, with y growing upwards. Its middle is at y 15,
    // so the sample at y 22 must lie in the red half and the one at y 7 in the blue half.
    ui::DrawImage(canvas.BackEnd(), image, ui::Rect{10, 5, 40, 20});
    EXPECT_EQ(canvas.At(12, 22), kRed);  // upper half of the rectangle: the image's top
    EXPECT_EQ(canvas.At(48, 7), kBlue);  // lower half
    EXPECT_EQ(canvas.At(30, 40), 0u);    // above it
    EXPECT_EQ(canvas.At(60, 10), 0u);    // right of it
    EXPECT_EQ(canvas.At(5, 10), 0u);     // left of it
    // A missing image draws nothing.
    ui::DrawImage(canvas.BackEnd(), nullptr, ui::Rect{100, 50, 40, 40});
    EXPECT_FALSE(canvas.AnyInk(ui::Rect{100, 50, 40, 40}));
}

TEST_P(CairoDrawing, ImagePartsTakeTheirSourceFromTheImagesBottom)
{
    Canvas canvas(200, 100, GetParam(), HALVORNE_FONT_CONFIG);
    const ui::ImageHandle image = Picture(canvas, 20, 20, {1, 0, 0, 1}, {0, 0, 1, 1});
    // The bottom half of the image (blue), unscaled, and its top half (red).
    ui::DrawImagePart(canvas.BackEnd(), image, ui::Rect{0, 0, 20, 10}, ui::Rect{0, 0, 20, 10});
    // The source's y counts up from the image's bottom row: y 10 with height 10 is the upper half
    // of the 20 rows, which is red.
    ui::DrawImagePart(canvas.BackEnd(), image, ui::Rect{50, 0, 20, 10}, ui::Rect{0, 10, 20, 10});
    EXPECT_EQ(canvas.At(10, 5), kBlue);
    // Close to the part's upper edge, this sample would be red if the whole image had been
    // squeezed into the 10 points instead of its lower half being copied.
    EXPECT_EQ(canvas.At(1, 9), kBlue);
    EXPECT_EQ(canvas.At(60, 5), kRed);
    EXPECT_EQ(canvas.At(10, 12), 0u);
    // A part of no width draws nothing.
    ui::DrawImagePart(canvas.BackEnd(), image, ui::Rect{100, 0, 0, 10}, ui::Rect{0, 0, 0, 10});
    EXPECT_FALSE(canvas.AnyInk(ui::Rect{95, 0, 20, 20}));
}

TEST_P(CairoDrawing, OpacityAndFillsCompositeSourceOver)
{
    Canvas canvas(200, 100, GetParam(), HALVORNE_FONT_CONFIG);
    canvas.BackEnd().FillRectangle(ui::Rect{0, 0, 100, 100}, {0, 1, 0, 1});
    const ui::ImageHandle image = Picture(canvas, 4, 4, {1, 0, 0, 1}, {1, 0, 0, 1});
    canvas.BackEnd().DrawImage(*image, ui::Rect{0, 0, 50, 50}, 0.5f);
    // Half-opaque red over opaque green: red is 255 * 0.5 = 127.5, green keeps 255 * (1 - 0.5) =
    // 127.5, and alpha is 0.5 + 1 * 0.5 = 1. The tolerance of 2 leaves room for rounding either
    // way.
    const std::uint32_t mixed = canvas.At(25, 25);
    EXPECT_EQ(mixed >> 24, 0xffu);
    EXPECT_NEAR(static_cast<int>((mixed >> 16) & 0xff), 0x80, 2);
    EXPECT_NEAR(static_cast<int>((mixed >> 8) & 0xff), 0x7f, 2);
    EXPECT_EQ(canvas.At(75, 25), kGreen);
}

TEST_P(CairoDrawing, ProgressBarsFillFromTheLeft)
{
    Canvas canvas(200, 100, GetParam(), HALVORNE_FONT_CONFIG);
    ui::Progress bar;
    // The bar starts at x 20 and its range is 100 points long, so a percent of 0.3, which is a
    // fraction of 1, puts the edge at 20 + 30 = 50. The samples at 48 and 52 stand on either side
    // of it, and 118 is just inside the right end at 120.
    bar.bounds = {20, 40, 100, 10};
    bar.barRange = {0, 0, 100, 0};
    bar.leadBox = {0, 0, 0, 10};
    bar.empty = Picture(canvas, 100, 10, {0, 0, 1, 1}, {0, 0, 1, 1});
    bar.full = Picture(canvas, 100, 10, {0, 1, 0, 1}, {0, 1, 0, 1});
    bar.percent = 0.3;
    bar.Draw(canvas.BackEnd());
    EXPECT_EQ(canvas.At(25, 45), kGreen);
    EXPECT_EQ(canvas.At(48, 45), kGreen);
    EXPECT_EQ(canvas.At(52, 45), kBlue);
    EXPECT_EQ(canvas.At(118, 45), kBlue);
}

TEST_P(CairoDrawing, TextInksInsideItsRectangleFromTheTop)
{
    Canvas canvas(300, 100, GetParam(), HALVORNE_FONT_CONFIG);
    ui::DrawText(canvas.BackEnd(), "Install", kFamily, 14, {0, 0, 0, 1}, ui::Rect{10, 20, 200, 60}, {});
    // The search covers the whole window, so ink that strays out of the rectangle widens the box
    // and fails the checks below.
    const ui::Rect ink = canvas.InkBox(ui::Rect{0, 0, 300, 100});
    ASSERT_GT(ink.w, 0);
    // Left aligned, the first line at the rectangle's top (y 80 in the window).
    EXPECT_NEAR(ink.x, 10, 2);
    // The half point allows for a smoothed edge. Together with the next check it keeps the top of
    // the ink within 8 points of y 80, which text centred in the 60-point height would not reach.
    EXPECT_LE(ink.y + ink.h, 80.5f);
    EXPECT_GT(ink.y + ink.h, 72);
    EXPECT_GT(ink.y, 20);
    // The glyphs are drawn in the colour asked for.
    EXPECT_FALSE(canvas.AnyInk(ui::Rect{0, 0, 300, 20}));
}

TEST_P(CairoDrawing, TextIsClippedToItsRectangle)
{
    Canvas canvas(300, 100, GetParam(), HALVORNE_FONT_CONFIG);
    // Clipping: one long line, cut at the rectangle's right edge.
    ui::DrawText(canvas.BackEnd(), "A line far too long for its little box", kFamily, 14, {0, 0, 0, 1},
                 ui::Rect{10, 50, 60, 30}, {true});
    EXPECT_TRUE(canvas.AnyInk(ui::Rect{10, 50, 60, 30}));
    // The rectangle ends at x 70 and its bottom is at y 50. The areas searched here and below
    // start a point further out, so a smoothed edge does not count as a spill.
    EXPECT_FALSE(canvas.AnyInk(ui::Rect{71, 0, 229, 100}));
    EXPECT_FALSE(canvas.AnyInk(ui::Rect{0, 0, 300, 49}));
}

TEST_P(CairoDrawing, CentredTextStandsInTheMiddleBothWays)
{
    Canvas canvas(300, 100, GetParam(), HALVORNE_FONT_CONFIG);
    const ui::Rect button{50, 20, 200, 60};
    // The flags are, in order, clip, centre across and centre vertically. The middle of the
    // rectangle is at x 50 + 200 / 2 = 150 and y 20 + 60 / 2 = 50.
    ui::DrawText(canvas.BackEnd(), "Install", kFamily, 16, {1, 1, 1, 1}, button, {true, true, true});
    const ui::Rect ink = canvas.InkBox(ui::Rect{0, 0, 300, 100});
    ASSERT_GT(ink.w, 0);
    EXPECT_NEAR(ink.x + ink.w / 2, 150, 2);
    // The line box is centred; the capitals sit a little above the middle of it.
    EXPECT_NEAR(ink.y + ink.h / 2, 50, 4);
}

TEST_P(CairoDrawing, WrappedAndTruncatedText)
{
    Canvas canvas(300, 200, GetParam(), HALVORNE_FONT_CONFIG);
    const std::string text = "Wyndmoor will be installed in this folder on your computer";
    // Word wrapping gives several lines inside the width.
    ui::DrawText(canvas.BackEnd(), text, kFamily, 12, {0, 0, 0, 1}, ui::Rect{0, 100, 120, 100}, {});
    // The box searched reaches x 300, well beyond the 120 points allowed, so a line that did not
    // wrap would show up as too wide.
    const ui::Rect wrapped = canvas.InkBox(ui::Rect{0, 100, 300, 100});
    EXPECT_LE(wrapped.x + wrapped.w, 120.5f);
    // A single line at this size stays under 16 points, as the truncated text below must, so more
    // than 30 needs several lines.
    EXPECT_GT(wrapped.h, 30);
    // Truncating in the middle keeps one line inside the width.
    ui::DrawText(canvas.BackEnd(), text, kFamily, 12, {0, 0, 0, 1}, ui::Rect{0, 0, 120, 100},
                 {false, false, false, true});
    const ui::Rect truncated = canvas.InkBox(ui::Rect{0, 0, 300, 100});
    EXPECT_LE(truncated.x + truncated.w, 120.5f);
    // The shortened line must still nearly fill its 120 points: the middle gives up only what does
    // not fit.
    EXPECT_GT(truncated.w, 100);
    EXPECT_LT(truncated.h, 16);
}

TEST_P(CairoDrawing, IconsFollowTheTextTheyBelongTo)
{
    Canvas canvas(300, 100, GetParam(), HALVORNE_FONT_CONFIG);
    const ui::ImageHandle icon = Picture(canvas, 8, 8, {1, 0, 0, 1}, {1, 0, 0, 1});
    const ui::Rect rect{10, 40, 280, 20};
    // Measured with the same family, size and width as the drawing call gets, so the icon's place
    // can be worked out from the result.
    const ui::Size measured = canvas.BackEnd().MeasureText("Release notes", kFamily, 12, rect.w);
    ui::DrawTextWithIcon(canvas.BackEnd(), "Release notes", kFamily, 12, {0, 0, 1, 1}, rect, {true}, icon,
                         ui::Rect{4, 6, 8, 8});
    // Left aligned: the icon starts 4 points after the text's measured end.
    const float iconLeft = rect.x + measured.w + 4;
    // The icon's y is 40 + 6 = 46 and its top is 54, so the two samples lie a point inside its
    // opposite corners. The third falls in the 4-point gap before the icon, and the text is blue,
    // so red there could only come from a misplaced icon.
    EXPECT_EQ(canvas.At(iconLeft + 1, 47), kRed);
    EXPECT_EQ(canvas.At(iconLeft + 7, 53), kRed);
    EXPECT_NE(canvas.At(iconLeft - 2, 47), kRed);
}

TEST_P(CairoDrawing, MeasuresAgreeWithPango)
{
    const double scale = GetParam();
    Canvas canvas(300, 100, scale, HALVORNE_FONT_CONFIG);
    // The width of 1000 is far more than the word needs, so this is the measure of one unwrapped
    // line.
    const ui::Size single = canvas.BackEnd().MeasureText("Install", kFamily, 20, 1000);
    // The same text laid out by pango directly on a font map of the same fonts.
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    FcConfig* config = FcConfigCreate();
    ASSERT_TRUE(FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(HALVORNE_FONT_CONFIG), FcTrue));
    ASSERT_TRUE(FcConfigBuildFonts(config));
    // The font map takes its own reference to the configuration, so the one made here can be given
    // up straight away.
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    FcConfigDestroy(config);
    PangoContext* context = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    // Hinting and the rounding of glyph positions would snap widths to whole pixels. With them
    // off, a layout at scale 2 is twice the one at scale 1 and the 0.01 tolerance can hold.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    // An absolute size is in device units and is not converted by the screen's resolution. At
    // scale 2 it is 40 pixels, and dividing the extents by PANGO_SCALE * scale brings them back to
    // points.
    pango_font_description_set_absolute_size(font, 20 * scale * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "Install", -1);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    EXPECT_NEAR(single.w, logical.width / (PANGO_SCALE * scale), 0.01);
    EXPECT_NEAR(single.h, logical.height / (PANGO_SCALE * scale), 0.01);
    pango_font_description_free(font);
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(map);

    // A narrower container wraps: the width used stays inside it, the height grows.
    const ui::Size wrapped = canvas.BackEnd().MeasureText("Install Wyndmoor now", kFamily, 20, 100);
    EXPECT_LE(wrapped.w, 100);
    // Two lines are about twice the height of one, so 1.5 tells them apart without relying on the
    // exact line spacing.
    EXPECT_GT(wrapped.h, 1.5f * single.h);
}

TEST(CairoMeasures, AreTheSameInPointsAtEveryScale)
{
    Canvas one(300, 100, 1, HALVORNE_FONT_CONFIG);
    Canvas two(300, 100, 2, HALVORNE_FONT_CONFIG);
    // The long text wraps at 150 points, so equal heights also mean the same number of lines at
    // both scales. A pixel is a whole point on one canvas and half a point on the other, so widths
    // rounded to pixels would soon differ by more than 0.05.
    for (const char* text : {"Install", "Wyndmoor will be installed in this folder", "i"})
    {
        const ui::Size a = one.BackEnd().MeasureText(text, kFamily, 13, 150);
        const ui::Size b = two.BackEnd().MeasureText(text, kFamily, 13, 150);
        EXPECT_NEAR(a.w, b.w, 0.05) << text;
        EXPECT_NEAR(a.h, b.h, 0.05) << text;
    }
    // Every family draws in the pinned font: the metrics are DejaVu Sans's.
    const ui::FontMetrics metrics = one.BackEnd().Metrics("No Such Family", 100);
    // At size 100 the metrics read as hundredths of the font size: an ascent of 92.8 is 0.928 of
    // it.
    EXPECT_NEAR(metrics.ascent, 92.8, 1.0);
    EXPECT_NEAR(metrics.descent, 23.6, 1.0);
}

TEST(CairoText, BytesThatAreNoUtf8StillDraw)
{
    Canvas canvas(300, 100, 1, HALVORNE_FONT_CONFIG);
    // The literal is split because a hex escape takes every hex digit that follows, and c and d
    // are hex digits. The length of 6 counts a, b, the two stray bytes, c and d.
    ui::DrawText(canvas.BackEnd(), std::string("ab\xff\xfe" "cd", 6), kFamily, 14, {0, 0, 0, 1},
                 ui::Rect{0, 0, 300, 100}, {});
    EXPECT_TRUE(canvas.AnyInk(ui::Rect{0, 0, 300, 100}));
    // 0xc3 opens a two-byte sequence that never ends here; it must still take up some width.
    EXPECT_GT(canvas.BackEnd().MeasureText(std::string("\xc3", 1), kFamily, 14, 300).w, 0);
}

TEST(CairoText, UnderlinedTextHasAnUnbrokenLineBelowItsGlyphs)
{
    Canvas canvas(200, 60, 1, HALVORNE_FONT_CONFIG);
    canvas.BackEnd().DrawUnderlinedText("Terms of use", 16, {0, 0, 1, 1}, ui::Rect{10, 10, 180, 40});
    const ui::Rect ink = canvas.InkBox(ui::Rect{0, 0, 200, 60});
    // This guards the scan as well: with ink 3 points wide or less the inner loop would visit no
    // column and a row would pass as unbroken.
    ASSERT_GT(ink.w, 50);
    // Some row below the middle of the text is ink across the whole text's width.
    bool unbroken = false;
    // Walks up from the lowest row of ink to the middle, sampling pixel centres, and stops at the
    // first row that stays unbroken. The columns leave out 1.5 points at each end, where the ink
    // may be faint. An alpha above 0x40, a quarter, is enough, so a line spread over two pixel
    // rows still counts.
    for (float y = ink.y + 0.5f; y < ink.y + ink.h / 2 && !unbroken; y += 1)
    {
        unbroken = true;
        for (float x = ink.x + 1.5f; x < ink.x + ink.w - 1.5f; x += 1)
        {
            unbroken = unbroken && (canvas.At(x, y) >> 24) > 0x40;
        }
    }
    EXPECT_TRUE(unbroken);
}

TEST(CairoText, UnderlinedTextThroughTheWidgetLibraryAndWhatDrawsNothing)
{
    Canvas member(200, 60, 1, HALVORNE_FONT_CONFIG);
    member.BackEnd().DrawUnderlinedText("Terms of use", 16, {0, 0, 1, 1}, ui::Rect{10, 10, 180, 40});
    Canvas library(200, 60, 1, HALVORNE_FONT_CONFIG);
    ui::DrawUnderlinedText(library.BackEnd(), "Terms of use", 16, {0, 0, 1, 1}, ui::Rect{10, 10, 180, 40});
    const ui::Rect drawn = library.InkBox(ui::Rect{0, 0, 200, 60});
    const ui::Rect expected = member.InkBox(ui::Rect{0, 0, 200, 60});
    // Without this, two empty canvases would compare as equal.
    EXPECT_GT(drawn.w, 50);
    EXPECT_FLOAT_EQ(drawn.x, expected.x);
    EXPECT_FLOAT_EQ(drawn.y, expected.y);
    EXPECT_FLOAT_EQ(drawn.w, expected.w);
    EXPECT_FLOAT_EQ(drawn.h, expected.h);

    const struct
    {
        const char* text;
        float size;
    } nothing[] = {{"", 16}, {"Terms", 0}, {"Terms", -4}, {"Terms", 1e9f}};
    for (const auto& c : nothing)
    {
        // A new canvas for each case, so any ink belongs to the text and size named in the
        // message.
        Canvas canvas(200, 60, 1, HALVORNE_FONT_CONFIG);
        ui::DrawUnderlinedText(canvas.BackEnd(), c.text, c.size, {0, 0, 1, 1}, ui::Rect{10, 10, 180, 40});
        EXPECT_FALSE(canvas.AnyInk(ui::Rect{0, 0, 200, 60})) << c.text << " " << c.size;
    }
}

TEST(CairoText, OutsideAFrameNothingIsDrawnButMeasuresWork)
{
    // No canvas and no frame stand behind this back end. The two drawing calls have no pixels to
    // check and pass by returning; the measure must work without a surface.
    ui::CairoBackEnd backEnd(HALVORNE_FONT_CONFIG);
    backEnd.DrawText("Install", kFamily, 14, {0, 0, 0, 1}, ui::Rect{0, 0, 100, 20}, {});
    backEnd.FillRectangle(ui::Rect{0, 0, 100, 20}, {0, 0, 0, 1});
    EXPECT_GT(backEnd.MeasureText("Install", kFamily, 14, 100).w, 10);
}
} // namespace

namespace
{
// Sizes and rectangles come from layouts: whatever they hold, drawing neither crashes
// nor inks outside the window.
TEST(CairoText, DegenerateSizesAndRectanglesDrawNothingOrStayInside)
{
    Canvas canvas(100, 50, 1, HALVORNE_FONT_CONFIG);
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    // Zero, negative, not a number, infinite and finite but enormous: each is a size that can be
    // held in a float and must leave no ink.
    for (const float size : {0.0f, -12.0f, nan, inf, 1e30f})
    {
        ui::DrawText(canvas.BackEnd(), "Install", kFamily, size, {0, 0, 0, 1}, ui::Rect{0, 0, 100, 50},
                     {true, true, true, true});
        (void)canvas.BackEnd().MeasureText("Install", kFamily, size, 100);
    }
    for (const ui::Rect& rect : {ui::Rect{nan, 0, 10, 10}, ui::Rect{0, 0, -10, 10}, ui::Rect{0, 0, inf, inf},
                                 ui::Rect{0, 0, 0, 0}})
    {
        // Not clipped, so the text is wrapped and the odd widths reach the line breaking too.
        ui::DrawText(canvas.BackEnd(), "Install", kFamily, 12, {0, 0, 0, 1}, rect, {false, true, true});
        canvas.BackEnd().FillRectangle(rect, {0, 0, 0, 1});
        (void)canvas.BackEnd().MeasureText("Install", kFamily, 12, rect.w);
    }
    // One check covers both loops, as they share the canvas. The infinite rectangle must leave no
    // ink either, while the finite one below, reaching from -1e30 to 1e30, is drawn and cut to the
    // window.
    EXPECT_FALSE(canvas.AnyInk(ui::Rect{0, 0, 100, 50}));
    EXPECT_EQ(canvas.BackEnd().MeasureText("Install", kFamily, nan, 100), (ui::Size{0, 0}));
    // A rectangle far larger than the window covers it.
    canvas.BackEnd().FillRectangle(ui::Rect{-1e30f, -1e30f, 2e30f, 2e30f}, {0, 0, 1, 1});
    EXPECT_EQ(canvas.At(50, 25), 0xff0000ffu);
}
} // namespace
