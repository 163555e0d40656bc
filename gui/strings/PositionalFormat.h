#pragma once
// Texts formatted by position: "%1%" is the first argument, "%2%" the second, and "%%"
// a percent sign. A placeholder without its argument stays as written and any other
// "%" is a plain character, so a translated text can never fail to format or reach
// past its arguments.

#include <string>
#include <vector>

namespace Bootstrapper
{
[[nodiscard]] std::string FormatPositional(const std::string& format, const std::vector<std::string>& arguments);
// The localized text of key, formatted.
[[nodiscard]] std::string FormatLocalizedPositional(const std::string& key, const std::vector<std::string>& arguments);
} // namespace Bootstrapper
