/*
 * Gives callers access to the loaded settings without holding any of them: each getter asks
 * GetSettingsData anew, which may itself trigger the load, and returns its result by value. The
 * single instance is only a handle, and locale detection picks among the probing functions by the
 * settings' values.
 */
#include "bootstrap/settings/Settings.h"

#include "bootstrap/settings/InstalledLocale.h"
#include "bootstrap/settings/SettingsData.h"

namespace Bootstrapper
{
namespace
{
Settings* g_instance = nullptr;
} // namespace

Settings* Settings::Instance()
{
    if (!g_instance)
    {
        g_instance = new Settings();
    }
    return g_instance;
}

// Loses no settings, since they live outside this object. A later Instance call makes a new one,
// but pointers handed out before must not be used again.
void Settings::DestroyInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

std::string Settings::GetProductUid() const
{
    return GetSettingsData().ProductUid;
}

std::string Settings::GetSetupProductCode() const
{
    return GetSettingsData().SetupProductCode;
}

std::string Settings::GetSetupAppName() const
{
    return GetSettingsData().BaseSetupName + ".app";
}

bool Settings::HasLocaleSpecificUid() const
{
    return GetSettingsData().HasLocaleSpecificUid;
}

bool Settings::IsSolvaneTool() const
{
    return GetSettingsData().IsSolvaneTool;
}

bool Settings::HasInterstitial() const
{
    return GetSettingsData().hasInterstitial;
}

bool Settings::ResolveResource(std::string& key) const
{
    const auto& map = GetSettingsData().resourceMap;
    if (map.empty())
    {
        return false;
    }
    const auto found = map.find(key);
    if (found == map.end())
    {
        return false;
    }
    key = found->second;
    return true;
}

// DetermineLocaleType decides first, and its branches return whatever their probes gave, so the
// ProductUid tests run only for other types. Within a branch the probes run left to right and stop
// at the first success.
bool Settings::DetectInstalledLocale(const std::string& installFolder, std::string& locale) const
{
    const SettingsData& data = GetSettingsData();
    if (data.DetermineLocaleType == "vr2")
    {
        return ReadVr2ProductLocale(installFolder, locale) || FindVr2AssetsLocale(installFolder, locale);
    }
    if (data.DetermineLocaleType == "ehx")
    {
        return ScanQcfFiles(installFolder, "RunOnce*.qcf", locale, true) ||
               ScanQcfFiles(installFolder, "Config*.qcf", locale, false) ||
               FindDataLocaleFolder(installFolder, locale);
    }
    if (data.ProductUid == "v1")
    {
        return ReadGamePreferenceLocale("Voidrunner", locale);
    }
    if (data.ProductUid == "g2")
    {
        return ReadGamePreferenceLocale("Gravemire II", locale);
    }
    if (data.ProductUid == "i3")
    {
        return ReadGamePreferenceLocale("Ironvale III", locale);
    }
    return false;
}
} // namespace Bootstrapper
