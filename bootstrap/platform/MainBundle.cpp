/*
 * The bundle path is looked up anew for each query, and a failed lookup hands the resource calls
 * an empty path; a null resource name is answered false first.
 */
#include "bootstrap/platform/MainBundle.h"

#include "platform/Bundle.h"
#include "platform/BundleResources.h"

namespace Bootstrapper::Bundle
{
std::string MainBundlePath()
{
    std::string bundle;
    return Halvorne::Platform::GetRunningBundlePath(&bundle) ? bundle : std::string();
}

bool ReadSettingsJson(std::string& out)
{
    return Halvorne::Platform::ReadBundleResource(MainBundlePath(), "Settings", "json", &out);
}

bool HasJsonResource(const char* name)
{
    return name && Halvorne::Platform::HasBundleResource(MainBundlePath(), name, "json");
}
} // namespace Bootstrapper::Bundle
