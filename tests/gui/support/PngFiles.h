#pragma once
// PNG pictures for the drawing tests, made with cairo: a plain colour, or a picture of
// two halves (a top and a bottom colour) to tell rows apart.

#include "gui/drawing/Geometry.h"

#include <cairo.h>

#include <gtest/gtest.h>

#include <string>

namespace TestSupport
{
inline cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A width x height picture: top colour over the upper half, bottom colour below.
inline std::string MakePng(int width, int height, const ui::Color& top, const ui::Color& bottom)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* context = cairo_create(surface);
    cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(context, top.red, top.green, top.blue, top.alpha);
    cairo_rectangle(context, 0, 0, width, height / 2);
    cairo_fill(context);
    cairo_set_source_rgba(context, bottom.red, bottom.green, bottom.blue, bottom.alpha);
    cairo_rectangle(context, 0, height / 2, width, height - height / 2);
    cairo_fill(context);
    cairo_destroy(context);
    std::string bytes;
    EXPECT_EQ(cairo_surface_write_to_png_stream(surface, AppendBytes, &bytes), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
    return bytes;
}

inline std::string MakePng(int width, int height, const ui::Color& colour)
{
    return MakePng(width, height, colour, colour);
}
} // namespace TestSupport
