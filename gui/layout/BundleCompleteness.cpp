#include "gui/layout/BundleCompleteness.h"

#include "bootstrap/platform/MainBundle.h"
#include "platform/BundleResources.h"

namespace ui
{
std::vector<std::string> MissingBundleResources(const BundleResourceCheck& has)
{
    // Named as the loader names them (the bundle's name table maps "language" elsewhere).
    static const char* const kRequired[][2] = {{"screen.splash", "json"},  {"screen.language", "json"},
                                               {"screen.bootstrap", "json"}, {"screen.install", "json"},
                                               {"screen.error", "json"},   {"Strings", "bin"}};
    std::vector<std::string> missing;
    for (const auto& [name, type] : kRequired)
    {
        if (!has(name, type))
        {
            missing.push_back(std::string(name) + "." + type);
        }
    }
    return missing;
}

std::vector<std::string> MissingBundleResources()
{
    const std::string bundle = Bootstrapper::Bundle::MainBundlePath();
    return MissingBundleResources([&bundle](const std::string& name, const std::string& type)
                                  { return Halvorne::Platform::HasBundleResource(bundle, name, type); });
}
} // namespace ui
