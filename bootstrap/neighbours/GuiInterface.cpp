/*
 * Keeps one process-wide pointer to the GUI in use, a LoggingGui until SetGui replaces it, and
 * sends the free language functions to it. A null handed to SetGui is ignored, so Gui can
 * dereference without a check.
 */
#include "bootstrap/neighbours/GuiInterface.h"

#include "bootstrap/neighbours/LoggingGui.h"

namespace Bootstrapper
{
namespace
{
std::shared_ptr<GuiInterface>& Installed()
{
    static std::shared_ptr<GuiInterface> gui = std::make_shared<LoggingGui>();
    return gui;
}
} // namespace

GuiInterface& Gui()
{
    return *Installed();
}

void SetGui(std::shared_ptr<GuiInterface> gui)
{
    if (gui)
    {
        // No lock covers this, and the former GUI may be destroyed here, so references from Gui
        // must not outlive a replacement.
        Installed() = std::move(gui);
    }
}

std::string GetCurrentLanguage()
{
    return Gui().GetCurrentLanguage();
}

void SetCurrentLanguage(const char* code)
{
    Gui().SetCurrentLanguage(code);
}

std::string GetLanguageCode(const char* code)
{
    return Gui().GetLanguageCode(code);
}

std::string GetLanguageDefaultRegion(const char* code)
{
    return Gui().GetLanguageDefaultRegion(code);
}
} // namespace Bootstrapper
