/*
 * Finds a bundle's fonts.conf, giving its path only when it can be formed and the resource itself
 * is present.
 */
#include "gui/draw/BundleFonts.h"

#include "platform/BundleResources.h"

namespace ui
{
std::string BundleFontConfig(const std::string& bundle)
{
    std::string path;
    if (!Halvorne::Platform::GetBundleResourcePath(bundle, "fonts", "conf", &path) ||
        !Halvorne::Platform::HasBundleResource(bundle, "fonts", "conf"))
    {
        return "";
    }
    return path;
}
} // namespace ui
