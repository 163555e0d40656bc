#pragma once
// The link to the error page on the maker's redirect service:
// "http://<host>/App/<locale>/setup/error/<code text>". The host is a setting of the
// deployment; the program sets it at start-up.

#include <string>

namespace Bootstrapper
{
constexpr const char* kDefaultRedirectServiceHost = "links.wyndmoor.net";

[[nodiscard]] std::string GetErrorPageUrl(const std::string& locale, const std::string& codeText);
void SetRedirectServiceHost(const std::string& host);
[[nodiscard]] std::string GetRedirectServiceHost();
} // namespace Bootstrapper
