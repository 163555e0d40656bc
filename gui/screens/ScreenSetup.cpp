/*
 * Sets the visibility of a few named layers from the screen's name and the run's facts. The logo,
 * header and instructions are set to shown or hidden outright, so preparing a cached screen again
 * undoes what an earlier language or product left.
 */
#include "gui/screens/ScreenSetup.h"

#include "gui/widgets/ImageLayers.h"
#include "gui/widgets/Label.h"

#include <strings.h>

namespace Bootstrapper
{
namespace
{
void SetVisible(ui::Layer* layer, bool visible)
{
    if (layer)
    {
        layer->visible = visible;
    }
}
} // namespace

bool IsKoreanLanguage(const std::string& code)
{
    // The length is checked first because strncasecmp stops after four characters and would accept
    // a longer code such as "koKR_x".
    return code.size() == 4 && strncasecmp(code.c_str(), "koKR", 4) == 0;
}

void PrepareScreen(ui::Screen& screen, const std::string& name, const ScreenFacts& facts,
                   const ui::Resolver& localize)
{
    if (name == "splash" || name == "install")
    {
        auto* logo = screen.Get<ui::Image>("install_logo");
        SetVisible(logo, !facts.tool);
        SetVisible(screen.Get<ui::Label>("install_header"), facts.tool || !logo);
    }
    if (name == "splash")
    {
        const bool korean = IsKoreanLanguage(facts.language);
        SetVisible(screen.Get<ui::Label>("uninstall_instructions_header"), korean);
        SetVisible(screen.Get<ui::Image>("uninstall_instructions_border"), korean);
        auto* description = screen.Get<ui::Label>("uninstall_instructions_description");
        SetVisible(description, korean);
        if (description && korean)
        {
            description->text = localize("Uninstall_Description_OSX");
        }
    }
    SetVisible(screen.Get<ui::Layer>("win_close_button"), false);
    SetVisible(screen.Get<ui::Layer>("win_minimize_button"), false);
}
} // namespace Bootstrapper
