#pragma once
// Percent-encoding for measurement-protocol parameters: every byte but A-Z, a-z, 0-9 and
// "-", ".", "_", "~" becomes "%" and two upper-case hexadecimal digits.

#include <string>

namespace qva::analytics
{
[[nodiscard]] std::string UrlEscape(const std::string& text);
} // namespace qva::analytics
