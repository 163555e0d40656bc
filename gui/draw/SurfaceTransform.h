#pragma once
// The one place where the window's coordinates meet a drawing surface's. The widgets
// work in points with the origin at the window's bottom left; a cairo surface counts
// device pixels from its top left, scale pixels a point (2 on a high-density screen).
// Every rectangle the back end draws into, every length it hands pango and every mouse
// position a shell reports passes through here.

#include "gui/drawing/Geometry.h"

namespace ui
{
struct DeviceRect
{
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

struct WindowPoint
{
    float x = 0;
    float y = 0;
};

class SurfaceTransform
{
public:
    // windowHeight in points; a scale that is no positive finite number counts as 1.
    SurfaceTransform(float windowHeight, double scale);

    [[nodiscard]] float WindowHeight() const { return m_height; }
    [[nodiscard]] double Scale() const { return m_scale; }

    // A window rectangle on the surface: y counted from the top, every side scaled.
    [[nodiscard]] DeviceRect ToSurface(const Rect& rect) const;
    // A surface position (a mouse event's) in the window.
    [[nodiscard]] WindowPoint ToWindow(double x, double y) const;
    [[nodiscard]] double ToPixels(float points) const;
    [[nodiscard]] float ToPoints(double pixels) const;
    // Surface pixels that hold that many points, whole, at least 1 and at most
    // kMaxSurfaceSide (NaN and negatives count as 0).
    [[nodiscard]] int SurfaceSide(float points) const;

    // A rectangle in an image's own coordinates (origin at its bottom left, as the
    // widgets give image parts) in the image's pixel rows, counted from the top.
    [[nodiscard]] static Rect ImageSource(const Rect& source, float imageHeight);

    static constexpr int kMaxSurfaceSide = 16384;

private:
    float m_height;
    double m_scale;
};
} // namespace ui
