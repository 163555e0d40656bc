/*
 * Reads the GUI's files from the main bundle and asks fontconfig about installed fonts; the
 * functions share no state of their own.
 */
#include "gui/resources/GuiResources.h"

#include "bootstrap/platform/MainBundle.h"
#include "platform/BundleResources.h"

#include <fontconfig/fontconfig.h>

#include <strings.h>

namespace Bootstrapper
{
std::string GetStringsData()
{
    std::string bytes;
    return Halvorne::Platform::ReadBundleResource(Bundle::MainBundlePath(), "Strings", "bin", &bytes) ? bytes
                                                                                                       : std::string();
}

bool ReadJsonResource(const std::string& name, std::string& out)
{
    return Halvorne::Platform::ReadBundleResource(Bundle::MainBundlePath(), name, "json", &out);
}

bool IsFontFamilyAvailable(const std::string& family)
{
    // FcInit loads the configuration that FcFontList uses below when given a null one.
    if (family.empty() || !FcInit())
    {
        return false;
    }
    FcPattern* pattern = FcPatternCreate();
    // The argument list is variadic, so its end needs a null of pointer type; a plain 0 could be
    // passed as an int.
    FcObjectSet* properties = FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr));
    bool found = false;
    if (pattern && properties)
    {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        if (FcFontSet* fonts = FcFontList(nullptr, pattern, properties))
        {
            found = fonts->nfont > 0;
            FcFontSetDestroy(fonts);
        }
    }
    // Both objects are released separately, because one may exist when creating the other failed.
    if (properties)
    {
        FcObjectSetDestroy(properties);
    }
    if (pattern)
    {
        FcPatternDestroy(pattern);
    }
    return found;
}
} // namespace Bootstrapper
