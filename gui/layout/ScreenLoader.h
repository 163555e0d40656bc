#pragma once
// Loads a screen from its layout, the bundle resource "screen.<name>.json": builds its
// layers, fills the radio button panels of the "language" screen (the string table's
// languages) and the "install" screen (the settings' launch options), and turns the
// layout's top-down coordinates into the window's bottom-up ones. A missing or broken
// layout gives a screen without layers.

#include "gui/widgets/Screen.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui
{
// What the loader reads besides the layout. DefaultScreenSources reads the bundle, the
// string table and the settings; tests give their own.
struct ScreenSources
{
    // The layout text of a resource ("screen.splash"); false when missing.
    std::function<bool(const std::string& resource, std::string& text)> readLayout;
    // The language codes shown, in order, and their display names.
    std::function<std::vector<std::string>()> languages;
    std::function<std::map<std::string, std::string>()> languageNames;
    // The installed font family of a language; empty when it names none.
    std::function<std::string(const std::string& code)> languageFontFamily;
    // Launch option keys and their texts (not yet localised).
    std::function<std::map<std::string, std::string>()> launchOptions;
    std::function<std::string(const std::string& key)> localize;
};

[[nodiscard]] ScreenSources DefaultScreenSources();

[[nodiscard]] std::unique_ptr<Screen> LoadScreen(const std::string& name);
[[nodiscard]] std::unique_ptr<Screen> LoadScreen(const std::string& name, const ScreenSources& sources);

// From the layout's top-down axis to the window's: the first layer's height H is the
// screen's; the first layer keeps its rectangle (a frame's drag box is flipped), every
// other layer gets FlipY(H). A screen without layers stays as it is.
void FlipScreen(Screen& screen);
// A height as the integer FlipY takes: truncated, NaN as 0, clamped to the int range.
[[nodiscard]] int ScreenHeight(float height);
} // namespace ui

namespace Bootstrapper::Bundle
{
// "screen.bootstrap", "screen.install", "screen.splash", "screen.interstitial" or
// "screen.options" for those names, "screen.error" for any other.
[[nodiscard]] std::string GetScreenResourceName(const std::string& name);
} // namespace Bootstrapper::Bundle
