#pragma once
// A surface for drawing tests: a cairo back end in the pinned fonts drawing on an image
// surface of a window of the given size, and the colour at a window point read back
// through the same transform.

#include "gui/draw/CairoBackEnd.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace TestSupport
{
class Canvas
{
public:
    Canvas(float width, float height, double scale, const std::string& fontConfig)
        : m_backEnd(fontConfig), m_transform(height, scale),
          m_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_transform.SurfaceSide(width),
                                               m_transform.SurfaceSide(height))),
          m_context(cairo_create(m_surface))
    {
        m_backEnd.BeginFrame(m_context, m_transform);
    }
    ~Canvas()
    {
        m_backEnd.EndFrame();
        cairo_destroy(m_context);
        cairo_surface_destroy(m_surface);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    ui::CairoBackEnd& BackEnd() { return m_backEnd; }
    cairo_surface_t* Surface() const { return m_surface; }

    // 0xAARRGGBB (premultiplied) at the pixel holding the window point.
    std::uint32_t At(float x, float y)
    {
        cairo_surface_flush(m_surface);
        const ui::DeviceRect at = m_transform.ToSurface(ui::Rect{x, y, 0, 0});
        const int px = static_cast<int>(at.x);
        // The pixel above the point's surface row holds it: rows count downwards.
        const int py = static_cast<int>(at.y - 0.5);
        if (px < 0 || py < 0 || px >= cairo_image_surface_get_width(m_surface) ||
            py >= cairo_image_surface_get_height(m_surface))
        {
            return 0;
        }
        std::uint32_t pixel;
        std::memcpy(&pixel,
                    cairo_image_surface_get_data(m_surface) + py * cairo_image_surface_get_stride(m_surface) + 4 * px,
                    sizeof pixel);
        return pixel;
    }

    // Whether any pixel inside the window rectangle is not transparent.
    bool AnyInk(const ui::Rect& area)
    {
        cairo_surface_flush(m_surface);
        const ui::DeviceRect d = m_transform.ToSurface(area);
        for (int y = static_cast<int>(d.y); y < static_cast<int>(d.y + d.h); ++y)
        {
            for (int x = static_cast<int>(d.x); x < static_cast<int>(d.x + d.w); ++x)
            {
                if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(m_surface) ||
                    y >= cairo_image_surface_get_height(m_surface))
                {
                    continue;
                }
                std::uint32_t pixel;
                std::memcpy(&pixel,
                            cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface) +
                                4 * x,
                            sizeof pixel);
                if (pixel >> 24)
                {
                    return true;
                }
            }
        }
        return false;
    }

    // The surface rows (window y, bottom up) between which ink lies in the columns of
    // area; {0, 0} when there is none.
    ui::Rect InkBox(const ui::Rect& area)
    {
        cairo_surface_flush(m_surface);
        const ui::DeviceRect d = m_transform.ToSurface(area);
        int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
        for (int y = std::max(0, static_cast<int>(d.y));
             y < std::min(cairo_image_surface_get_height(m_surface), static_cast<int>(d.y + d.h)); ++y)
        {
            for (int x = std::max(0, static_cast<int>(d.x));
                 x < std::min(cairo_image_surface_get_width(m_surface), static_cast<int>(d.x + d.w)); ++x)
            {
                std::uint32_t pixel;
                std::memcpy(&pixel,
                            cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface) +
                                4 * x,
                            sizeof pixel);
                if ((pixel >> 24) > 0x40)
                {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        if (right < 0)
        {
            return ui::Rect{};
        }
        // Back to window points.
        const double s = m_transform.Scale();
        const float h = m_transform.WindowHeight();
        return ui::Rect{static_cast<float>(left / s), static_cast<float>(h - (bottom + 1) / s),
                        static_cast<float>((right + 1 - left) / s), static_cast<float>((bottom + 1 - top) / s)};
    }

private:
    ui::CairoBackEnd m_backEnd;
    ui::SurfaceTransform m_transform;
    cairo_surface_t* m_surface;
    cairo_t* m_context;
};
} // namespace TestSupport
