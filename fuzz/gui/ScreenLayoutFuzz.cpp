// Screen layouts: any text builds a screen or none without crashing, and the result
// agrees with a plain reading of the layout rule: one layer per element of the "screen"
// array whose first member names a known type, in order; an id names the last layer
// that carries it. The loaded screen (panels filled, coordinates flipped) is then
// localised, drawn and clicked, and the mouse must land on the front-most visible,
// interactive layer that the point hits. A text the bundle check accepts builds a screen
// that starts with its frame; one it refuses says why.
#include "gui/layout/BundleCompleteness.h"
#include "gui/layout/ScreenBuilder.h"
#include "gui/layout/ScreenLoader.h"
#include "gui/widgets/ImageLayers.h"
#include "gui/widgets/Resolvers.h"
#include "platform/JsonReader.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace
{
class NullBackEnd : public ui::DrawingBackEnd
{
public:
    void FillRectangle(const ui::Rect&, const ui::Color&) override {}
    void DrawImage(const ui::BackEndImage&, const ui::Rect&, float) override {}
    void DrawImagePart(const ui::BackEndImage&, const ui::Rect&, const ui::Rect&) override {}
    void DrawText(const std::string&, const std::string&, float, const ui::Color&, const ui::Rect&,
                  const ui::LayoutFlags&) override
    {
    }
    void DrawUnderlinedText(const std::string&, float, const ui::Color&, const ui::Rect&) override {}
    ui::Size MeasureText(const std::string& text, const std::string&, float size, float) override
    {
        return ui::Size{static_cast<float>(text.size()), size};
    }
    ui::ImageHandle LoadImageFile(const std::string&) override { return nullptr; }
};

void Check(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

// The model: the ids of the layers the layout should give, in order ("" for none).
bool ModelLayers(const std::string& text, std::vector<std::string>& ids)
{
    static const std::set<std::string> kTypes = {"layer",    "image",    "frame",       "label",    "status",
                                                 "link",     "button",   "progress",    "checkbox", "radiobutton",
                                                 "listitem", "selector", "radiobuttonpanel"};
    json::UnknownElement root;
    try
    {
        root = json::Read(text);
    }
    catch (const json::Exception&)
    {
        return false;
    }
    if (!root.IsObject() || !root.AsObject().Contains("screen") || !root.AsObject()["screen"].IsArray())
    {
        return false;
    }
    for (const json::UnknownElement& element : root.AsObject()["screen"].AsArray())
    {
        if (!element.IsObject() || element.AsObject().Empty())
        {
            continue;
        }
        const json::Member& first = *element.AsObject().begin();
        if (!kTypes.count(first.name))
        {
            continue;
        }
        std::string id;
        if (first.element.IsObject())
        {
            const json::UnknownElement* found = first.element.AsObject().Find("id");
            if (found && found->IsString())
            {
                id = found->AsString();
            }
        }
        ids.push_back(id);
    }
    return true;
}

void CheckBuilt(const std::string& text)
{
    std::vector<std::string> ids;
    const bool modelOk = ModelLayers(text, ids);
    ui::Screen screen("screen.fuzz");
    const bool built = ui::BuildScreen(screen, text);
    Check(built == modelOk);
    Check(screen.Layers().size() == ids.size());
    std::map<std::string, const ui::Layer*> lastWithId;
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        Check(screen.Layers()[i]->id == ids[i]);
        if (!ids[i].empty())
        {
            lastWithId[ids[i]] = screen.Layers()[i].get();
        }
    }
    for (const auto& [id, layer] : lastWithId)
    {
        Check(screen.Get<ui::Layer>(id) == layer);
    }
}

void CheckMouse(ui::Screen& screen, float x, float y)
{
    const ui::Layer* expected = nullptr;
    for (auto layer = screen.Layers().rbegin(); layer != screen.Layers().rend(); ++layer)
    {
        if ((*layer)->visible && (*layer)->IsInteractive() && (*layer)->HitTest(x, y))
        {
            expected = layer->get();
            break;
        }
    }
    screen.OnMouseEntered(x, y);
    Check(screen.HoveredLayer() == expected);
    screen.OnMouseDown(x, y);
    Check(screen.PressedLayer() == expected);
    screen.OnMouseDragged(x + 1, y + 1);
    screen.OnMouseUp(x, y);
    Check(screen.PressedLayer() == nullptr);
    screen.OnMouseExited(x, y);
    Check(screen.HoveredLayer() == nullptr);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ui::SetTextResolver([](const std::string& source) { return source; });
    ui::SetImageResolver([](const std::string& source) { return source; });
    CheckBuilt(text);
    std::string reason;
    if (ui::CheckLayoutText(text, reason))
    {
        ui::Screen whole("screen.whole");
        Check(ui::BuildScreen(whole, text) && !whole.Layers().empty() &&
              dynamic_cast<const ui::Frame*>(whole.Layers().front().get()) != nullptr);
    }
    else
    {
        Check(!reason.empty());
    }

    // The same text as every kind of screen the loader treats apart.
    ui::ScreenSources sources;
    sources.readLayout = [&text](const std::string&, std::string& out) {
        out = text;
        return true;
    };
    sources.languages = [] { return std::vector<std::string>{"enUS", "deDE", "koKR"}; };
    sources.languageNames = [] { return std::map<std::string, std::string>{{"enUS", "English"}}; };
    sources.languageFontFamily = [](const std::string&) { return std::string(); };
    sources.launchOptions = [] { return std::map<std::string, std::string>{{"b", "B"}, {"a", "A"}}; };
    sources.localize = [](const std::string& key) { return key; };
    NullBackEnd context;
    for (const char* name : {"language", "install", "splash"})
    {
        const auto screen = ui::LoadScreen(name, sources);
        screen->Localize();
        screen->Draw(context);
        for (const auto& layer : screen->Layers())
        {
            const ui::Rect& r = layer->bounds;
            if (std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h))
            {
                CheckMouse(*screen, r.x + r.w / 2, r.y + r.h / 2);
            }
        }
        CheckMouse(*screen, 0, 0);
    }
    ui::SetTextResolver(nullptr);
    ui::SetImageResolver(nullptr);
    return 0;
}
