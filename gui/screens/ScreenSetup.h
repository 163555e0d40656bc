#pragma once
// What a screen shows each time it becomes current, beyond its layout: the logo or the
// header by the product, the uninstall instructions for Korean, and no window buttons
// of its own (the window is undecorated and the frame carries them).

#include "gui/widgets/Resolvers.h"
#include "gui/widgets/Screen.h"

#include <string>

namespace Bootstrapper
{
struct ScreenFacts
{
    // The settings mark the product as the desktop client's tool.
    bool tool = false;
    // The current language code.
    std::string language;
};

// The code is "koKR" in any letter case (exactly four characters).
[[nodiscard]] bool IsKoreanLanguage(const std::string& code);

// For "splash" and "install": "install_logo" is shown exactly when not tool;
// "install_header" when tool or there is no "install_logo". For "splash": the three
// "uninstall_instructions_" layers are shown exactly for Korean, the description then
// reading localize("Uninstall_Description_OSX"). On every screen "win_close_button" and
// "win_minimize_button" are hidden. Layers the screen lacks are skipped.
void PrepareScreen(ui::Screen& screen, const std::string& name, const ScreenFacts& facts,
                   const ui::Resolver& localize);
} // namespace Bootstrapper
