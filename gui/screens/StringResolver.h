#pragma once
// The controller's text and image resolver, and the web pages its links open.

#include <string>

namespace Bootstrapper
{
// "{key}" (three characters or more) is a reference: a key the settings' "resource_map"
// has is replaced by its value, resolved again (so a value may be a reference itself,
// with a bound on the depth for a map that refers back to itself); any other key gives
// its localized text ("{key}" again for a key the string table lacks). Any other text
// comes back unchanged. Texts and image asset names go through it alike.
[[nodiscard]] std::string ResolveString(const std::string& text);

// "https://<redirect host>/<uid>/<locale>/installer/eula" (uid in lower case).
[[nodiscard]] std::string GetEulaUrl(const std::string& uid, const std::string& locale);
// "https://<redirect host>/App/<locale>/setup/app".
[[nodiscard]] std::string GetAppPageUrl(const std::string& locale);
} // namespace Bootstrapper
