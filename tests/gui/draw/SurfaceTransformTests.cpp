// The one conversion between window points (origin bottom left) and surface pixels
// (origin top left, scale pixels a point).
#include "gui/draw/SurfaceTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
struct RectCase
{
    float height;
    double scale;
    ui::Rect window;
    ui::DeviceRect surface;
};

TEST(SurfaceTransform, WindowRectanglesLandOnTheSurfaceFlippedAndScaled)
{
    const RectCase cases[] = {
        {400, 1, {0, 0, 600, 400}, {0, 0, 600, 400}},        // the frame fills the surface
        {400, 1, {10, 20, 100, 16}, {10, 364, 100, 16}},     // near the bottom
        {400, 1, {10, 384, 100, 16}, {10, 0, 100, 16}},      // at the top
        {400, 2, {10, 20, 100, 16}, {20, 728, 200, 32}},     // a high-density screen
        {400, 1.5, {0, 0, 600, 400}, {0, 0, 900, 600}},
        {400, 0, {10, 20, 100, 16}, {10, 364, 100, 16}},     // no scale counts as 1
        {400, -2, {10, 20, 100, 16}, {10, 364, 100, 16}},
        {400, std::nan(""), {10, 20, 100, 16}, {10, 364, 100, 16}},
    };
    for (const RectCase& c : cases)
    {
        const ui::SurfaceTransform transform(c.height, c.scale);
        const ui::DeviceRect got = transform.ToSurface(c.window);
        EXPECT_DOUBLE_EQ(got.x, c.surface.x) << c.scale;
        EXPECT_DOUBLE_EQ(got.y, c.surface.y) << c.scale;
        EXPECT_DOUBLE_EQ(got.w, c.surface.w) << c.scale;
        EXPECT_DOUBLE_EQ(got.h, c.surface.h) << c.scale;
    }
}

TEST(SurfaceTransform, PointerPositionsComeBackAsWindowPoints)
{
    for (const double scale : {1.0, 2.0, 1.25})
    {
        const ui::SurfaceTransform transform(400, scale);
        // A rectangle's top-left corner on the surface is its (x, y + h) in the window.
        const ui::Rect button{30, 50, 120, 40};
        const ui::DeviceRect drawn = transform.ToSurface(button);
        const ui::WindowPoint corner = transform.ToWindow(drawn.x, drawn.y);
        EXPECT_FLOAT_EQ(corner.x, 30) << scale;
        EXPECT_FLOAT_EQ(corner.y, 90) << scale;
        const ui::WindowPoint centre = transform.ToWindow(drawn.x + drawn.w / 2, drawn.y + drawn.h / 2);
        EXPECT_FLOAT_EQ(centre.x, 90) << scale;
        EXPECT_FLOAT_EQ(centre.y, 70) << scale;
        EXPECT_DOUBLE_EQ(transform.ToPixels(12), 12 * scale);
        EXPECT_FLOAT_EQ(transform.ToPoints(24 * scale), 24);
    }
}

TEST(SurfaceTransform, SurfaceSidesAreWholeBoundedPixels)
{
    const ui::SurfaceTransform one(400, 1);
    const ui::SurfaceTransform two(400, 2);
    EXPECT_EQ(one.SurfaceSide(600), 600);
    EXPECT_EQ(one.SurfaceSide(600.2f), 601);
    EXPECT_EQ(two.SurfaceSide(600), 1200);
    EXPECT_EQ(one.SurfaceSide(0), 1);
    EXPECT_EQ(one.SurfaceSide(-5), 1);
    EXPECT_EQ(one.SurfaceSide(std::nanf("")), 1);
    EXPECT_EQ(one.SurfaceSide(std::numeric_limits<float>::infinity()), ui::SurfaceTransform::kMaxSurfaceSide);
    EXPECT_EQ(two.SurfaceSide(1e9f), ui::SurfaceTransform::kMaxSurfaceSide);
}

TEST(SurfaceTransform, ImagePartsCountTheirRowsFromTheImagesBottom)
{
    // The bottom 10 rows of a 40-row image are its pixel rows 30 to 39.
    EXPECT_EQ(ui::SurfaceTransform::ImageSource({0, 0, 20, 10}, 40), (ui::Rect{0, 30, 20, 10}));
    EXPECT_EQ(ui::SurfaceTransform::ImageSource({5, 30, 20, 10}, 40), (ui::Rect{5, 0, 20, 10}));
    EXPECT_EQ(ui::SurfaceTransform::ImageSource({0, 0, 20, 40}, 40), (ui::Rect{0, 0, 20, 40}));
}
} // namespace
