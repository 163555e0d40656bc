#pragma once
// A drawing back end that draws nothing and records every primitive call, one line per
// call, so a test compares what a widget drew with what it should have drawn:
//   "image logo {0 0 10 20} 1", "part bar {0 0 5 8} from {0 0 5 8}",
//   "text Install Halvorne 12 {1 1 1 1} {10 20 80 16} [1 1 1]",
//   "underlined Terms 16 {0 0 1 1} {10 10 180 40}".
// Its images carry a name: the file name a loaded image came from (without folders and
// extension), or the name a test gives MakeImage. Text is measured as 6 points a byte.

#include "gui/drawing/DrawingBackEnd.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport
{
class RecordedImage : public ui::BackEndImage
{
public:
    explicit RecordedImage(std::string name) : name(std::move(name)) {}
    std::string name;
};

inline std::string Number(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

inline std::string RectText(const ui::Rect& r)
{
    return "{" + Number(r.x) + " " + Number(r.y) + " " + Number(r.w) + " " + Number(r.h) + "}";
}

inline std::string ColourText(const ui::Color& c)
{
    return "{" + Number(c.red) + " " + Number(c.green) + " " + Number(c.blue) + " " + Number(c.alpha) + "}";
}

inline std::string FlagsText(const ui::LayoutFlags& flags)
{
    std::string text = "[";
    for (std::size_t i = 0; i < flags.size(); ++i)
    {
        text += (i ? " " : "") + std::string(flags[i] ? "1" : "0");
    }
    return text + "]";
}

class RecordingBackEnd : public ui::DrawingBackEnd
{
public:
    static constexpr float kBytePoints = 6;

    ui::ImageHandle MakeImage(const std::string& name) const { return std::make_shared<RecordedImage>(name); }

    void FillRectangle(const ui::Rect& rect, const ui::Color& colour) override
    {
        calls.push_back("fill " + RectText(rect) + " " + ColourText(colour));
    }
    void DrawImage(const ui::BackEndImage& image, const ui::Rect& destination, float opacity) override
    {
        calls.push_back("image " + NameOf(image) + " " + RectText(destination) + " " + Number(opacity));
    }
    void DrawImagePart(const ui::BackEndImage& image, const ui::Rect& destination, const ui::Rect& source) override
    {
        calls.push_back("part " + NameOf(image) + " " + RectText(destination) + " from " + RectText(source));
    }
    void DrawText(const std::string& text, const std::string& family, float size, const ui::Color& colour,
                  const ui::Rect& rect, const ui::LayoutFlags& flags) override
    {
        calls.push_back("text " + text + " " + family + " " + Number(size) + " " + ColourText(colour) + " " +
                        RectText(rect) + " " + FlagsText(flags));
    }
    void DrawUnderlinedText(const std::string& text, float size, const ui::Color& colour,
                            const ui::Rect& rect) override
    {
        calls.push_back("underlined " + text + " " + Number(size) + " " + ColourText(colour) + " " + RectText(rect));
    }
    ui::Size MeasureText(const std::string& text, const std::string&, float size, float width) override
    {
        const float used = static_cast<float>(text.size()) * kBytePoints;
        return ui::Size{used < width ? used : width, size};
    }
    ui::ImageHandle LoadImageFile(const std::string& path) override
    {
        loaded.push_back(path);
        std::string name = path.substr(path.rfind('/') + 1);
        return MakeImage(name.substr(0, name.rfind('.')));
    }

    std::vector<std::string> calls;
    std::vector<std::string> loaded; // paths, in order

private:
    static std::string NameOf(const ui::BackEndImage& image)
    {
        const auto* recorded = dynamic_cast<const RecordedImage*>(&image);
        return recorded ? recorded->name : "?";
    }
};
} // namespace TestSupport
