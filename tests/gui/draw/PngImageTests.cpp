// PNG files into images: sound files decode to their pixels, damaged ones are refused
// with a reason and never end the process.
#include "gui/draw/CairoImage.h"
#include "gui/draw/PngHeader.h"

#include "tests/gui/support/PngFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace
{
// The pointer borrows the string's storage: it is good only while the string lives and is not
// resized.
const std::uint8_t* Bytes(const std::string& text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Overwrites four bytes in place, highest first, as PNG stores its numbers; the string must
// already reach at + 4. For example, 8000 is 0x1f40 and becomes 00 00 1f 40.
void PutBigEndian(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
    {
        bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
    }
}

// Rewrites the IHDR checksum after a change to its fields, so only the change is wrong.
void SealHeader(std::string& bytes)
{
    // The checksum covers the chunk's type and its 13 bytes of fields, 17 in all from offset 12,
    // after the 8-byte signature and the 4-byte length. It is stored right behind them, at 12 + 17
    // = 29.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), Bytes(bytes) + 12, 17);
    PutBigEndian(bytes, 29, static_cast<std::uint32_t>(crc));
}

// Rows are found by the surface's stride, which may be longer than 4 * width. The copy reads the
// pixel as a native 32-bit number, alpha on top, without depending on alignment.
std::uint32_t PixelOf(const ui::CairoImage& image, int x, int y)
{
    cairo_surface_t* surface = image.Surface();
    std::uint32_t pixel;
    std::memcpy(&pixel, cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + 4 * x,
                sizeof pixel);
    return pixel;
}

TEST(PngImage, SoundFilesDecodeToTheirPixels)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "halves.png";
    TestSupport::WriteFile(path, TestSupport::MakePng(6, 4, {1, 0, 0, 1}, {0, 0, 1, 0.5f}));
    std::shared_ptr<const ui::CairoImage> image;
    std::string error;
    ASSERT_TRUE(ui::LoadPngImageFile(path, image, error)) << error;
    EXPECT_EQ(image->Width(), 6);
    EXPECT_EQ(image->Height(), 4);
    EXPECT_EQ(PixelOf(*image, 0, 0), 0xffff0000u);
    // Premultiplied half-transparent blue.
    EXPECT_EQ(PixelOf(*image, 5, 3) >> 24, 0x80u);
    EXPECT_NEAR(static_cast<int>(PixelOf(*image, 5, 3) & 0xff), 0x80, 1);
}

TEST(PngImage, HeaderFieldsAreRead)
{
    // Cairo writes a picture with transparency as RGBA.
    const std::string bytes = TestSupport::MakePng(17, 9, {0, 1, 0, 1}, {0, 1, 0, 0.5f});
    ui::PngHeader header;
    std::string error;
    ASSERT_TRUE(ui::ReadPngHeader(Bytes(bytes), bytes.size(), header, error)) << error;
    EXPECT_EQ(header.width, 17u);
    EXPECT_EQ(header.height, 9u);
    EXPECT_EQ(header.bitDepth, 8);
    EXPECT_EQ(header.colourType, 6);
    EXPECT_FALSE(header.interlaced);
}

// One way to spoil a sound file. The functions capture nothing, so they fit a plain function
// pointer.
struct Damage
{
    const char* what;
    void (*apply)(std::string& bytes);
    const char* reason; // a part of the error text
};

TEST(PngImage, DamagedFilesAreRefusedWithTheirReason)
{
    // Each entry spoils as little as it can, so that the check it is meant for is the one that
    // answers. The field offsets are 16 for the width, 20 for the height, 24 for the bit depth and
    // 28 for the interlace method; changes there need a new checksum, or the checksum error would
    // come first.
    const Damage damages[] = {
        {"empty", [](std::string& b) { b.clear(); }, "no PNG signature"},
        {"another format", [](std::string& b) { b.replace(0, 4, "GIF8"); }, "no PNG signature"},
        {"cut in the header", [](std::string& b) { b.resize(20); }, "ends inside its header"},
        {"no IHDR first", [](std::string& b) { b.replace(12, 4, "IDAT"); }, "IHDR"},
        {"header checksum", [](std::string& b) { b[20] = static_cast<char>(b[20] ^ 1); }, "checksum"},
        {"no pixels",
         [](std::string& b)
         {
             PutBigEndian(b, 16, 0);
             SealHeader(b);
         },
         "no pixels"},
        {"huge width",
         [](std::string& b)
         {
             PutBigEndian(b, 16, 0x7fffffff);
             SealHeader(b);
         },
         "too large"},
        {"huge area",
         [](std::string& b)
         {
             // 64 million pixels, which would take 256 million bytes at four bytes each.
             PutBigEndian(b, 16, 8000);
             PutBigEndian(b, 20, 8000);
             SealHeader(b);
         },
         "too large"},
        {"depth and colour type",
         [](std::string& b)
         {
             // PNG allows true colour, with or without alpha, only at 8 or 16 bits.
             b[24] = 4; // RGBA at 4 bits
             SealHeader(b);
         },
         "bit depth"},
        {"interlace method",
         [](std::string& b)
         {
             // PNG defines only 0, not interlaced, and 1.
             b[28] = 2;
             SealHeader(b);
         },
         "interlace"},
        {"cut in the pixels", [](std::string& b) { b.resize(b.size() - 20); }, "damaged"},
        {"pixel data scrambled",
         [](std::string& b)
         {
             // The first IDAT's data starts after its length and type.
             const std::size_t idat = b.find("IDAT");
             // Skips the four letters of the type and overwrites the start of the compressed data,
             // leaving the header intact, so the failure comes from decoding the pixels.
             for (std::size_t i = idat + 4; i < idat + 12 && i < b.size(); ++i)
             {
                 b[i] = static_cast<char>(0xa5);
             }
         },
         "damaged"},
        {"bigger than its header says",
         [](std::string& b)
         {
             // 32 x 4000 is small enough to pass the size limits, so only the missing rows can
             // give it away.
             PutBigEndian(b, 20, 4000); // height; the rows are not there
             SealHeader(b);
         },
         "damaged"},
    };
    const std::string sound = TestSupport::MakePng(32, 32, {0.2f, 0.4f, 0.6f, 1});
    for (const Damage& damage : damages)
    {
        std::string bytes = sound;
        damage.apply(bytes);
        std::shared_ptr<const ui::CairoImage> image;
        std::string error;
        EXPECT_FALSE(ui::DecodePngImage(Bytes(bytes), bytes.size(), image, error)) << damage.what;
        // A refused file must leave no half-decoded image behind.
        EXPECT_EQ(image, nullptr) << damage.what;
        EXPECT_NE(error.find(damage.reason), std::string::npos) << damage.what << ": " << error;
    }
}

TEST(PngImage, MissingAndOversizedFilesAreRefused)
{
    TestSupport::TempDir dir;
    std::shared_ptr<const ui::CairoImage> image;
    std::string error;
    EXPECT_FALSE(ui::LoadPngImageFile(dir / "missing.png", image, error));
    EXPECT_NE(error.find("missing.png"), std::string::npos) << error;

    TestSupport::WriteFile(dir / "text.png", "not a picture");
    EXPECT_FALSE(ui::LoadPngImageFile(dir / "text.png", image, error));
    EXPECT_NE(error.find("text.png"), std::string::npos) << error;
    EXPECT_NE(error.find("no PNG signature"), std::string::npos) << error;

    std::string large = TestSupport::MakePng(4, 4, {0, 0, 0, 1});
    // One byte over the limit. The file still begins with a whole picture, so it is its length
    // that is tested.
    large.resize(ui::kMaxImageFileBytes + 1, '\0');
    TestSupport::WriteFile(dir / "large.png", large);
    EXPECT_FALSE(ui::LoadPngImageFile(dir / "large.png", image, error));
    // The same pointer went through all three loads, so none of them may have set it.
    EXPECT_EQ(image, nullptr);
}
} // namespace
