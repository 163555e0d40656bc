#pragma once
// The checks a PNG file passes before its pixels are decoded: the signature, a sound
// IHDR chunk first (length, checksum, a valid depth and colour type pair, known
// compression, filter and interlace methods), and a size the installer can hold. The
// decoder would otherwise allocate whatever a damaged header claims.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ui
{
struct PngHeader
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bitDepth = 0;
    std::uint8_t colourType = 0;
    bool interlaced = false;
};

// The installer's pictures are window-sized; anything far larger is damage.
constexpr std::uint32_t kMaxImageSide = 8192;
constexpr std::uint64_t kMaxImagePixels = 4096ull * 4096ull;

// False with the reason in error when the bytes do not start a PNG file the loader takes.
[[nodiscard]] bool ReadPngHeader(const std::uint8_t* data, std::size_t size, PngHeader& header, std::string& error);
} // namespace ui
