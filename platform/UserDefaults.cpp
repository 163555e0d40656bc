/*
 * Reads a boolean from the preferences domain of the running program, working the domain out again
 * at each call, since nothing is cached here.
 */
#include "platform/UserDefaults.h"

#include "platform/Bundle.h"
#include "platform/BundleResources.h"
#include "platform/Preferences.h"


namespace Halvorne::Platform
{
std::string StandardUserDefaultsDomain()
{
    std::string bundle;
    PlistValue info;
    if (GetRunningBundlePath(&bundle) && IsBundlePath(bundle) && ReadBundleInfo(bundle, &info))
    {
        const PlistValue* identifier = info.Find("CFBundleIdentifier");
        if (identifier && identifier->GetIfString() && !identifier->Text().empty())
        {
            return identifier->Text();
        }
    }
    // Also reached when the bundle's identifier is missing, not a string, or empty.
    std::string executable;
    if (!ReadSelfExecutable(&executable))
    {
        return {};
    }
    // Without a '/', rfind gives npos and npos + 1 wraps to 0, keeping the whole name.
    return executable.substr(executable.rfind('/') + 1);
}

bool ReadUserDefaultBool(const std::string& key, bool* out)
{
    PlistValue value;
    const std::string domain = StandardUserDefaultsDomain();
    if (!out || domain.empty() || !ReadPreference(domain, key, &value))
    {
        return false;
    }
    return ReadPlistBoolean(value, out);
}
} // namespace Halvorne::Platform
