#include "gui/layout/BundleCompleteness.h"

#include "gui/resources/GuiResources.h"

namespace ui
{
std::vector<std::string> MissingBundleResources(const ScreenSources& sources,
                                                const std::function<std::string()>& stringTable)
{
    static const char* const kRequiredScreens[] = {"splash", "language", "bootstrap", "install", "error"};
    std::vector<std::string> missing;
    for (const char* name : kRequiredScreens)
    {
        // Named as the loader names it (the bundle's name table maps "language" elsewhere).
        const std::string resource = std::string("screen.") + name;
        std::string text;
        if (!sources.readLayout(resource, text))
        {
            missing.push_back(resource + ".json");
        }
    }
    if (stringTable().empty())
    {
        missing.emplace_back("Strings.bin");
    }
    return missing;
}

std::vector<std::string> MissingBundleResources()
{
    return MissingBundleResources(DefaultScreenSources(), [] { return Bootstrapper::GetStringsData(); });
}
} // namespace ui
