/*
 * Decodes PNG bytes into a CairoImage that owns its cairo surface. LoadPngImageFile reads a
 * size-limited file and hands its bytes to DecodePngImage, which checks the header, lets cairo
 * pull the data through ReadBytes and compares the decoded size with the header. The output image
 * is set only after every check has passed.
 */
#include "gui/draw/CairoImage.h"

#include "gui/draw/PngHeader.h"
#include "platform/TextFile.h"

#include <cstring>

namespace ui
{
namespace
{
struct ByteReader
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

cairo_status_t ReadBytes(void* closure, unsigned char* out, unsigned int length)
{
    auto* reader = static_cast<ByteReader*>(closure);
    // Since at never exceeds size, this subtraction cannot wrap, as at + length might. A short
    // read fails whole: with 10 bytes left, a request for 12 copies nothing.
    if (length > reader->size - reader->at)
    {
        return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(out, reader->data + reader->at, length);
    reader->at += length;
    return CAIRO_STATUS_SUCCESS;
}
} // namespace

CairoImage::CairoImage(cairo_surface_t* surface) : m_surface(surface) {}

CairoImage::~CairoImage()
{
    cairo_surface_destroy(m_surface);
}

int CairoImage::Width() const
{
    return cairo_image_surface_get_width(m_surface);
}

int CairoImage::Height() const
{
    return cairo_image_surface_get_height(m_surface);
}

bool DecodePngImage(const std::uint8_t* data, std::size_t size, std::shared_ptr<const CairoImage>& image,
                    std::string& error)
{
    PngHeader header;
    if (!ReadPngHeader(data, size, header, error))
    {
        return false;
    }
    ByteReader reader{data, size, 0};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadBytes, &reader);
    const cairo_status_t status = cairo_surface_status(surface);
    if (status != CAIRO_STATUS_SUCCESS)
    {
        // Cairo returns an error surface rather than null, and that too must be released.
        cairo_surface_destroy(surface);
        // The header's size is bounded already, so the decoder's "no memory" (which it
        // also reports for broken pixel data) is damage far more often than not.
        error = std::string("PNG image data is damaged or cannot be held (") + cairo_status_to_string(status) + ")";
        return false;
    }
    // From here the CairoImage owns the surface, so the mismatch return below frees it without a
    // call of its own.
    auto decoded = std::make_shared<const CairoImage>(surface);
    if (decoded->Width() != static_cast<int>(header.width) || decoded->Height() != static_cast<int>(header.height))
    {
        error = "PNG image decodes to another size than its header names";
        return false;
    }
    image = std::move(decoded);
    return true;
}

bool LoadPngImageFile(const std::string& path, std::shared_ptr<const CairoImage>& image, std::string& error)
{
    std::string bytes;
    if (!Halvorne::Platform::ReadTextFile(path.c_str(), &bytes, kMaxImageFileBytes))
    {
        error = "cannot read image file " + path + " (missing, unreadable or larger than the limit)";
        return false;
    }
    if (!DecodePngImage(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), image, error))
    {
        error = "image file " + path + ": " + error;
        return false;
    }
    return true;
}
} // namespace ui
