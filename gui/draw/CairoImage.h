#pragma once
// An image the cairo back end draws: a cairo image surface (32-bit, premultiplied),
// decoded from a PNG file of the bundle. Loading checks the file's header first and
// refuses a damaged or oversized file with its reason; it never ends the process.

#include "gui/drawing/DrawingBackEnd.h"

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ui
{
class CairoImage : public BackEndImage
{
public:
    // Takes over the reference to surface.
    explicit CairoImage(cairo_surface_t* surface);
    ~CairoImage() override;
    CairoImage(const CairoImage&) = delete;
    CairoImage& operator=(const CairoImage&) = delete;

    [[nodiscard]] cairo_surface_t* Surface() const { return m_surface; }
    [[nodiscard]] int Width() const;
    [[nodiscard]] int Height() const;

private:
    cairo_surface_t* m_surface;
};

// The PNG files the bundle holds are small; a larger file is not read.
constexpr std::size_t kMaxImageFileBytes = 32u << 20;

// The image in the PNG bytes; false with the reason when they are none or damaged.
[[nodiscard]] bool DecodePngImage(const std::uint8_t* data, std::size_t size,
                                  std::shared_ptr<const CairoImage>& image, std::string& error);
// The same for the file at path (the reason names the file).
[[nodiscard]] bool LoadPngImageFile(const std::string& path, std::shared_ptr<const CairoImage>& image,
                                    std::string& error);
} // namespace ui
