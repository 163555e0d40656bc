/*
 * Draws rectangles, images and text on a cairo context, and measures text with pango. Callers work
 * in window points; the frame's transform turns these into surface pixels, and measured sizes are
 * turned back into points. Text goes through MakeLayout, which creates the shared pango context on
 * first use, and then through ShowLayout, which places and clips it. Drawing needs a BeginFrame
 * first, while measuring uses whatever transform was set last.
 */
#include "gui/draw/CairoBackEnd.h"

#include "core/log/LogMessage.h"
#include "gui/draw/FontMap.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ui
{
namespace
{
// Fontconfig's name for the desktop's own interface font.
constexpr const char* kSystemFontFamily = "Sans";

// Lets a unique_ptr hold a layout, which is a GObject and has to be released with g_object_unref
// rather than delete.
struct LayoutRelease
{
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPointer = std::unique_ptr<PangoLayout, LayoutRelease>;

// Cairo keeps an error on the context once one occurs, and a zero or non-finite scale causes one,
// so a single bad rectangle would stop all later drawing in the frame. The finite tests also turn
// away NaN and infinite sizes.
bool IsDrawable(const DeviceRect& rect)
{
    return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.w) && std::isfinite(rect.h) &&
           rect.w > 0 && rect.h > 0;
}

// Pango sizes are whole units of 1/1024 pixel; far beyond any screen counts as none.
int FontUnits(double pixels)
{
    // 12 pixels give 12288 units. NaN fails both comparisons and so gives 0, and the upper bound
    // keeps the cast within the range of int.
    const double units = pixels * PANGO_SCALE;
    return units >= 1 && units < 1e8 ? static_cast<int>(units) : 0;
}

// The whole image (or its part source, in pixel rows from the top) into destination.
void PaintImage(cairo_t* context, const CairoImage& image, const DeviceRect& destination, const Rect& source,
                double opacity)
{
    const DeviceRect from{source.x, source.y, source.w, source.h};
    // The source must be drawable too, because its width and height are divisors in the scale
    // below.
    if (!IsDrawable(destination) || !IsDrawable(from))
    {
        return;
    }
    cairo_save(context);
    // The clip is set before the scaling, in surface pixels. Without it the paint call would cover
    // the whole surface, since the padded pattern has no outer edge.
    cairo_rectangle(context, destination.x, destination.y, destination.w, destination.h);
    cairo_clip(context);
    cairo_translate(context, destination.x, destination.y);
    // After this, one unit is one image pixel: a part 50 pixels wide shown 100 wide is scaled by
    // 2. Shifting the image by minus the part's corner then puts that corner at the destination's.
    cairo_scale(context, destination.w / from.w, destination.h / from.h);
    cairo_set_source_surface(context, image.Surface(), -from.x, -from.y);
    // Edge pixels repeat outward, so a scaled part does not fade at its borders.
    cairo_pattern_set_extend(cairo_get_source(context), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_GOOD);
    cairo_set_operator(context, CAIRO_OPERATOR_OVER);
    cairo_paint_with_alpha(context, opacity);
    cairo_restore(context);
}
} // namespace

CairoBackEnd::CairoBackEnd(const std::string& fontConfigFile) : m_fontConfigFile(fontConfigFile) {}

CairoBackEnd::~CairoBackEnd()
{
    // Pango() sets the font map and the context together, so one test covers both; both stay null
    // if no text was ever drawn or measured.
    if (m_pango != nullptr)
    {
        g_object_unref(m_pango);
        g_object_unref(m_fontMap);
    }
}

PangoContext* CairoBackEnd::Pango()
{
    if (m_pango != nullptr)
    {
        return m_pango;
    }
    m_fontMap = CreateFontMap(m_fontConfigFile);
    m_pango = pango_font_map_create_context(m_fontMap);
    // Unhinted outlines and metrics: a text measures the same at every position and
    // scales with the surface.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    // Pango copies the options, so they can be destroyed right after.
    pango_cairo_context_set_font_options(m_pango, options);
    cairo_font_options_destroy(options);
    // Glyphs may then sit at fractions of a pixel; rounding each position would make the width of
    // a text change unevenly with the scale.
    pango_context_set_round_glyph_positions(m_pango, FALSE);
    return m_pango;
}

void CairoBackEnd::BeginFrame(cairo_t* context, const SurfaceTransform& transform)
{
    m_context = context;
    m_transform = transform;
}

void CairoBackEnd::EndFrame()
{
    // Only the context is dropped. The transform stays, because measuring between frames still
    // converts with it.
    m_context = nullptr;
}

void CairoBackEnd::FillRectangle(const Rect& rect, const Color& colour)
{
    const DeviceRect area = m_transform.ToSurface(rect);
    if (m_context == nullptr || !IsDrawable(area))
    {
        return;
    }
    cairo_save(m_context);
    cairo_set_source_rgba(m_context, colour.red, colour.green, colour.blue, colour.alpha);
    cairo_rectangle(m_context, area.x, area.y, area.w, area.h);
    cairo_fill(m_context);
    cairo_restore(m_context);
}

void CairoBackEnd::DrawImage(const BackEndImage& image, const Rect& destination, float opacity)
{
    // An image made by another back end gives null here and is skipped.
    const auto* picture = dynamic_cast<const CairoImage*>(&image);
    if (m_context == nullptr || picture == nullptr)
    {
        return;
    }
    const Rect whole{0, 0, static_cast<float>(picture->Width()), static_cast<float>(picture->Height())};
    // The source is the full image in its own pixels, so PaintImage stretches it to the
    // destination in each direction separately.
    PaintImage(m_context, *picture, m_transform.ToSurface(destination), whole, opacity);
}

void CairoBackEnd::DrawImagePart(const BackEndImage& image, const Rect& destination, const Rect& source)
{
    const auto* picture = dynamic_cast<const CairoImage*>(&image);
    if (m_context == nullptr || picture == nullptr)
    {
        return;
    }
    const Rect rows = SurfaceTransform::ImageSource(source, static_cast<float>(picture->Height()));
    PaintImage(m_context, *picture, m_transform.ToSurface(destination), rows, 1.0);
}

bool CairoBackEnd::IsTextSize(float size) const
{
    // Pango would draw a size of no units in its default size instead.
    return FontUnits(m_transform.ToPixels(size)) > 0;
}

PangoLayout* CairoBackEnd::MakeLayout(const std::string& text, const std::string& family, float size)
{
    PangoLayout* layout = pango_layout_new(Pango());
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family.c_str());
    pango_font_description_set_weight(font, PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(font, PANGO_STYLE_NORMAL);
    // An absolute size is in device units, so pango applies no resolution of its own on top of the
    // transform's scale.
    pango_font_description_set_absolute_size(font, FontUnits(m_transform.ToPixels(size)));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // Pango refuses (and warns about) bytes that are no UTF-8; they show as U+FFFD.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    // The converted text ends in a zero byte, hence the length of -1, and the layout takes a copy,
    // so the buffer can be freed at once.
    pango_layout_set_text(layout, valid, -1);
    g_free(valid);
    return layout;
}

FontMetrics CairoBackEnd::Metrics(const std::string& family, float size)
{
    // The empty layout serves only to build the font description, which it keeps owning; it
    // therefore has to live until the metrics have been fetched.
    const LayoutPointer layout(MakeLayout("", family, size));
    PangoFontMetrics* metrics =
        pango_context_get_metrics(Pango(), pango_layout_get_font_description(layout.get()), nullptr);
    const FontMetrics result{
        m_transform.ToPoints(static_cast<double>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE),
        m_transform.ToPoints(static_cast<double>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE)};
    pango_font_metrics_unref(metrics);
    return result;
}

Size CairoBackEnd::LineSize(const std::string& text, const std::string& family, float size)
{
    const LayoutPointer layout(MakeLayout(text, family, size));
    PangoRectangle logical;
    // The logical extents count advances and line height rather than inked pixels, so spaces have
    // width and a text without descenders is as high as one with them.
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    return Size{m_transform.ToPoints(static_cast<double>(logical.width) / PANGO_SCALE),
                m_transform.ToPoints(static_cast<double>(logical.height) / PANGO_SCALE)};
}

void CairoBackEnd::ShowLayout(PangoLayout* layout, const ParagraphStyle& style, const Color& colour,
                              const Rect& rect)
{
    const DeviceRect area = m_transform.ToSurface(rect);
    if (!IsDrawable(area))
    {
        return;
    }
    // The style goes on before the offset is computed, as AlignedOffset is handed the styled
    // layout.
    ApplyParagraphStyle(layout, style, area.w);
    cairo_save(m_context);
    cairo_rectangle(m_context, area.x, area.y, area.w, area.h);
    cairo_clip(m_context);
    cairo_set_source_rgba(m_context, colour.red, colour.green, colour.blue, colour.alpha);
    cairo_move_to(m_context, area.x + AlignedOffset(layout, style, area.w), area.y);
    // Brings the layout in line with the context's current transformation and target before it is
    // shown.
    pango_cairo_update_layout(m_context, layout);
    pango_cairo_show_layout(m_context, layout);
    cairo_restore(m_context);
}

void CairoBackEnd::DrawText(const std::string& text, const std::string& family, float size, const Color& colour,
                            const Rect& rect, const LayoutFlags& flags)
{
    if (m_context == nullptr || text.empty() || !IsTextSize(size))
    {
        return;
    }
    Rect area = rect;
    if (HasFlag(flags, LAYOUT_CENTER_VERTICALLY))
    {
        // The line box stands in the middle of the rectangle, and the text is drawn in
        // a rectangle of its own height from there.
        const FontMetrics metrics = Metrics(family, size);
        // With y 10, height 40, ascent 12 and descent 4, the text starts at 10 + 0.5 * (40 - 16) =
        // 22. When the line is taller than the rectangle the difference is negative and the text
        // starts above it. The height is replaced as well, because ShowLayout clips to this area.
        area.y += 0.5f * (area.h - (metrics.ascent + metrics.descent));
        area.h = LineSize(text, family, size).h;
    }
    const LayoutPointer layout(MakeLayout(text, family, size));
    ShowLayout(layout.get(), MakeParagraphStyle(flags), colour, area);
}

Size CairoBackEnd::MeasureText(const std::string& text, const std::string& family, float size, float width)
{
    // Without this test a size of zero units would be measured in pango's default size, which
    // DrawText never draws.
    if (!IsTextSize(size))
    {
        return Size{};
    }
    const LayoutPointer layout(MakeLayout(text, family, size));
    // The layout works in pixels, so the width is converted on the way in and the extents are
    // divided by PANGO_SCALE and converted back to points on the way out.
    ApplyParagraphStyle(layout.get(), ParagraphStyle{}, m_transform.ToPixels(width));
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    return Size{m_transform.ToPoints(static_cast<double>(logical.width) / PANGO_SCALE),
                m_transform.ToPoints(static_cast<double>(logical.height) / PANGO_SCALE)};
}

ImageHandle CairoBackEnd::LoadImageFile(const std::string& path)
{
    // Works on local variables alone and touches neither the frame's context nor pango, which is
    // what lets it run off the main thread.
    std::shared_ptr<const CairoImage> image;
    std::string error;
    if (!LoadPngImageFile(path, image, error))
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR) << "Image does not load: " << error;
        return nullptr;
    }
    return image;
}

void CairoBackEnd::DrawUnderlinedText(const std::string& text, float size, const Color& colour, const Rect& rect)
{
    if (m_context == nullptr || text.empty() || !IsTextSize(size))
    {
        return;
    }
    const LayoutPointer layout(MakeLayout(text, kSystemFontFamily, size));
    PangoAttrList* attributes = pango_attr_list_new();
    // A new attribute spans the whole text unless given a range, and the list takes ownership of
    // it, so it is not freed here.
    pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    // Pango's colours have 16 bits per channel: 0.5 becomes 32767.5 and rounds to 32768. Clamping
    // first keeps values outside 0 to 1 from wrapping in the cast.
    const auto channel = [](float value)
    { return static_cast<guint16>(std::lround(std::clamp(value, 0.0f, 1.0f) * 65535.0f)); };
    pango_attr_list_insert(attributes, pango_attr_underline_color_new(channel(colour.red), channel(colour.green),
                                                                      channel(colour.blue)));
    pango_layout_set_attributes(layout.get(), attributes);
    // The layout holds its own reference to the list, so only the local one is given up.
    pango_attr_list_unref(attributes);
    ShowLayout(layout.get(), ParagraphStyle{}, colour, rect);
}
} // namespace ui
