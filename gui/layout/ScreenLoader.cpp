/*
 * Turns a screen name into a finished Screen in a fixed sequence: read the layout text, append its
 * layers, fill the panel of the "language" or "install" screen, then flip the coordinates. Panel
 * buttons are placed in the layout's top-down space, so filling has to come before FlipScreen,
 * which turns them over with the other layers. Outside data arrives through the functions in
 * ScreenSources. The later steps cope with a screen that has no layers, so a failed read still
 * yields a Screen.
 */
#include "gui/layout/ScreenLoader.h"

#include "bootstrap/settings/SettingsData.h"
#include "core/hash/HashFNV.h"
#include "core/log/LogMessage.h"
#include "gui/drawing/ImageCache.h"
#include "gui/layout/ScreenBuilder.h"
#include "gui/resources/GuiResources.h"
#include "gui/strings/LanguageFontFamily.h"
#include "gui/strings/StringTable.h"
#include "gui/widgets/ImageLayers.h"
#include "gui/widgets/Resolvers.h"

#include <cmath>
#include <limits>

namespace ui
{
namespace
{
void FillLanguagePanel(Screen& screen, const ScreenSources& sources)
{
    auto* panel = screen.Get<RadioButtonPanel>("panel");
    if (!panel)
    {
        return;
    }
    const std::vector<std::string> codes = sources.languages();
    for (RadioButton* button : FillRadioButtonPanel(screen, *panel, codes, sources.languageNames()))
    {
        if (button->label)
        {
            const std::string family = sources.languageFontFamily(button->value);
            // The font follows the button's own value, so labels within one panel can differ in
            // font.
            button->label->faceSource = family.empty() ? DefaultFontFamily() : family;
        }
    }
}

void FillLaunchOptionPanel(Screen& screen, const ScreenSources& sources)
{
    auto* panel = screen.Get<RadioButtonPanel>("panel");
    if (!panel)
    {
        return;
    }
    const std::map<std::string, std::string> options = sources.launchOptions();
    if (options.size() <= 1)
    {
        // With one option or none there is nothing to choose, so the panel is hidden and gets no
        // buttons. Past this point there are at least two options, which front() below relies on.
        panel->visible = false;
        return;
    }
    std::vector<std::string> keys;
    std::map<std::string, std::string> texts;
    for (const auto& [key, text] : options)
    {
        keys.push_back(key);
        texts[key] = sources.localize(text);
    }
    const std::vector<RadioButton*> buttons = FillRadioButtonPanel(screen, *panel, keys, texts);
    // The map iterates in key order, so the preselected button is the one with the smallest key:
    // for "b" and "a" it is "a".
    buttons.front()->SetSelected(true);
}
} // namespace

ScreenSources DefaultScreenSources()
{
    ScreenSources sources;
    sources.readLayout = [](const std::string& resource, std::string& text) {
        return Bootstrapper::ReadJsonResource(resource, text);
    };
    sources.languages = [] { return Bootstrapper::StringTable::Instance().LanguageList(); };
    sources.languageNames = [] { return Bootstrapper::StringTable::Instance().DisplayNames(); };
    sources.languageFontFamily = [](const std::string& code) { return Bootstrapper::GetLanguageFontFamily(code); };
    sources.launchOptions = [] { return Bootstrapper::GetSettingsData().launchOptions; };
    sources.localize = [](const std::string& key) { return Bootstrapper::GetLocalizedString(key); };
    return sources;
}

std::unique_ptr<Screen> LoadScreen(const std::string& name)
{
    return LoadScreen(name, DefaultScreenSources());
}

std::unique_ptr<Screen> LoadScreen(const std::string& name, const ScreenSources& sources)
{
    const std::string resource = "screen." + name;
    auto screen = std::make_unique<Screen>(resource);
    std::string text;
    if (sources.readLayout(resource, text))
    {
        (void)BuildScreen(*screen, text);
    }
    else
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING) << "Missing screen layout: " << resource;
    }
    if (name == "language")
    {
        FillLanguagePanel(*screen, sources);
    }
    else if (name == "install")
    {
        FillLaunchOptionPanel(*screen, sources);
    }
    FlipScreen(*screen);
    return screen;
}

int ScreenHeight(float height)
{
    // NaN fails both comparisons below and would reach the cast, whose result is undefined for it.
    if (std::isnan(height))
    {
        return 0;
    }
    // The largest int, 2147483647, has no exact float and becomes 2147483648, which is already out
    // of range for the cast; hence >= and not >.
    if (height >= static_cast<float>(std::numeric_limits<int>::max()))
    {
        return std::numeric_limits<int>::max();
    }
    if (height <= static_cast<float>(std::numeric_limits<int>::min()))
    {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(height);
}

void FlipScreen(Screen& screen)
{
    const auto& layers = screen.Layers();
    if (layers.empty())
    {
        return;
    }
    const float height = layers.front()->bounds.h;
    if (auto* frame = dynamic_cast<Frame*>(layers.front().get()))
    {
        // The drag box takes the untruncated height, the other layers the integer: with 400.5 the
        // box is flipped by 400.5 and the rest by 400.
        FlipRect(frame->box, height);
    }
    const int flipHeight = ScreenHeight(height);
    for (std::size_t i = 1; i < layers.size(); ++i)
    {
        layers[i]->FlipY(flipHeight);
    }
}
} // namespace ui

namespace Bootstrapper::Bundle
{
std::string GetScreenResourceName(const std::string& name)
{
    using Halvorne::Hash::FNV1a32;
    using Halvorne::Hash::kFNV32OffsetBasis;
    static const char* const kNames[] = {"bootstrap", "install", "splash", "interstitial", "options"};
    const auto hash = FNV1a32(name.c_str(), kFNV32OffsetBasis);
    for (const char* known : kNames)
    {
        // The text returned comes from the table, not from the argument, so the result is one of
        // six fixed names.
        if (FNV1a32(known, kFNV32OffsetBasis) == hash)
        {
            return std::string("screen.") + known;
        }
    }
    return "screen.error";
}
} // namespace Bootstrapper::Bundle
