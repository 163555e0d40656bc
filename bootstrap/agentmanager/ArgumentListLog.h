#pragma once
// The log form of argument lists: "{[0]=a, [1]=b}", "{}" when empty. Session metadata
// never reaches a log in clear: the value of "--metadata=" and of
// "Client.ExternalMetadata=" is written as "<redacted>"; the lists themselves stay whole.

#include <ostream>
#include <string>
#include <vector>

namespace Bootstrapper
{
constexpr const char* kRedactedValue = "<redacted>";

// The argument with a secret value replaced, or the argument itself.
[[nodiscard]] std::string RedactArgument(const std::string& argument);
void LogStringVector(std::ostream& out, const std::vector<std::string>& list);
} // namespace Bootstrapper
