#pragma once
// The stateless facade over the settings (SettingsData.h).

#include <string>

namespace Bootstrapper
{
class Settings
{
public:
    [[nodiscard]] static Settings* Instance();
    static void DestroyInstance();

    [[nodiscard]] std::string GetProductUid() const;
    [[nodiscard]] std::string GetSetupProductCode() const;
    // BaseSetupName + ".app".
    [[nodiscard]] std::string GetSetupAppName() const;
    [[nodiscard]] bool HasLocaleSpecificUid() const;
    [[nodiscard]] bool IsSolvaneTool() const;
    [[nodiscard]] bool HasInterstitial() const;
    // False when the resource map is empty or has no entry for key; else key becomes
    // the entry's value.
    [[nodiscard]] bool ResolveResource(std::string& key) const;
    // The installed game's locale in installFolder, by the method the settings name.
    [[nodiscard]] bool DetectInstalledLocale(const std::string& installFolder, std::string& locale) const;
};
} // namespace Bootstrapper
