#pragma once
// The drawing back end on cairo and pango. A shell keeps one for its lifetime (the
// image cache loads through it) and hands it each frame's cairo context between
// BeginFrame and EndFrame; outside a frame the drawing calls draw nothing, measuring
// still works (at the last frame's scale). Every window rectangle is converted to the
// surface by the frame's SurfaceTransform. Main thread only, except LoadImageFile.
//
// The fonts (pango, and with it fontconfig, whose start reads the configuration files,
// font folders and caches the environment names) are loaded with the first text drawn
// or measured, not before: a shell made while the run is root for another user loads
// them only once it draws, which comes after the run has become that user.

#include "gui/draw/CairoImage.h"
#include "gui/draw/ParagraphStyle.h"
#include "gui/draw/SurfaceTransform.h"
#include "gui/drawing/DrawingBackEnd.h"

#include <cairo.h>
#include <pango/pango.h>

#include <string>

namespace ui
{
struct FontMetrics
{
    float ascent = 0;  // points above the baseline
    float descent = 0; // points below it (positive)
};

class CairoBackEnd : public DrawingBackEnd
{
public:
    // fontConfigFile: the installer's fontconfig file, or empty for the system's fonts.
    explicit CairoBackEnd(const std::string& fontConfigFile);
    ~CairoBackEnd() override;
    CairoBackEnd(const CairoBackEnd&) = delete;
    CairoBackEnd& operator=(const CairoBackEnd&) = delete;

    // context is not owned and must stay valid until EndFrame.
    void BeginFrame(cairo_t* context, const SurfaceTransform& transform);
    void EndFrame();
    [[nodiscard]] const SurfaceTransform& Transform() const { return m_transform; }

    void FillRectangle(const Rect& rect, const Color& colour) override;
    void DrawImage(const BackEndImage& image, const Rect& destination, float opacity) override;
    void DrawImagePart(const BackEndImage& image, const Rect& destination, const Rect& source) override;
    void DrawText(const std::string& text, const std::string& family, float size, const Color& colour,
                  const Rect& rect, const LayoutFlags& flags) override;
    [[nodiscard]] Size MeasureText(const std::string& text, const std::string& family, float size,
                                   float width) override;
    // A PNG file; a damaged one is logged and gives no image.
    [[nodiscard]] ImageHandle LoadImageFile(const std::string& path) override;

    // Nothing for an empty text or a size pango cannot draw.
    void DrawUnderlinedText(const std::string& text, float size, const Color& colour, const Rect& rect) override;
    // The family's line metrics at size points.
    [[nodiscard]] FontMetrics Metrics(const std::string& family, float size);
    // The size of the text on one line per paragraph (no width), in points.
    [[nodiscard]] Size LineSize(const std::string& text, const std::string& family, float size);

private:
    // Whether pango can draw text of that size (positive, and not far beyond a screen);
    // other sizes draw nothing and measure as nothing.
    [[nodiscard]] bool IsTextSize(float size) const;
    // A new layout of the text (made valid UTF-8) in the family at size points, at the
    // transform's scale; the caller unrefs it.
    PangoLayout* MakeLayout(const std::string& text, const std::string& family, float size);
    void ShowLayout(PangoLayout* layout, const ParagraphStyle& style, const Color& colour, const Rect& rect);

    // The pango context, made with the font map on first use.
    [[nodiscard]] PangoContext* Pango();

    cairo_t* m_context = nullptr;
    SurfaceTransform m_transform{0, 1};
    std::string m_fontConfigFile;
    PangoFontMap* m_fontMap = nullptr;
    PangoContext* m_pango = nullptr;
};
} // namespace ui
