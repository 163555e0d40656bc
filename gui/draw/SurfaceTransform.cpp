/*
 * Converts between window points, counted from the bottom left, and surface pixels, counted from
 * the top left. The constructor replaces unusable values, so the divisions by the scale never meet
 * zero.
 */
#include "gui/draw/SurfaceTransform.h"

#include <cmath>

namespace ui
{
SurfaceTransform::SurfaceTransform(float windowHeight, double scale)
    : m_height(std::isfinite(windowHeight) ? windowHeight : 0),
      m_scale(std::isfinite(scale) && scale > 0 ? scale : 1.0)
{
}

DeviceRect SurfaceTransform::ToSurface(const Rect& rect) const
{
    // The rectangle's upper edge becomes its y: in a window 400 high at scale 2, y 50 and h 100
    // give 250 points, or 500 pixels.
    const double top = static_cast<double>(m_height) - rect.y - rect.h;
    return DeviceRect{rect.x * m_scale, top * m_scale, rect.w * m_scale, rect.h * m_scale};
}

WindowPoint SurfaceTransform::ToWindow(double x, double y) const
{
    return WindowPoint{static_cast<float>(x / m_scale), static_cast<float>(m_height - y / m_scale)};
}

double SurfaceTransform::ToPixels(float points) const
{
    return points * m_scale;
}

float SurfaceTransform::ToPoints(double pixels) const
{
    return static_cast<float>(pixels / m_scale);
}

int SurfaceTransform::SurfaceSide(float points) const
{
    const double pixels = std::ceil(points * m_scale);
    // Written as a negation so that NaN also ends up as 1.
    if (!(pixels >= 1))
    {
        return 1;
    }
    return pixels > kMaxSurfaceSide ? kMaxSurfaceSide : static_cast<int>(pixels);
}

Rect SurfaceTransform::ImageSource(const Rect& source, float imageHeight)
{
    return Rect{source.x, imageHeight - source.y - source.h, source.w, source.h};
}
} // namespace ui
