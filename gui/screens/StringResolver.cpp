/*
 * Resolves text references through the settings first and the string table second, and builds two
 * page addresses on the redirect service's host.
 */
#include "gui/screens/StringResolver.h"

#include "bootstrap/catalogues/ErrorPageUrl.h"
#include "bootstrap/settings/Settings.h"
#include "gui/strings/StringTable.h"
#include "gui/widgets/Resolvers.h"

#include <algorithm>
#include <cctype>

namespace Bootstrapper
{
std::string ResolveString(const std::string& text)
{
    return ui::ResolveReference(
        text,
        [](std::string& key) {
            // Without settings the lookup reports false, and the key is left to
            // GetLocalizedString.
            const Settings* settings = Settings::Instance();
            return settings && settings->ResolveResource(key);
        },
        GetLocalizedString);
}

std::string GetEulaUrl(const std::string& uid, const std::string& locale)
{
    std::string lower = uid;
    // std::tolower is undefined for negative values other than EOF, so each byte goes through
    // unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return "https://" + GetRedirectServiceHost() + "/" + lower + "/" + locale + "/installer/eula";
}

std::string GetAppPageUrl(const std::string& locale)
{
    return "https://" + GetRedirectServiceHost() + "/App/" + locale + "/setup/app";
}
} // namespace Bootstrapper
