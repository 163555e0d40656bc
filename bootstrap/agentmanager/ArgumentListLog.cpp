/*
 * Formats argument lists for the log, passing each element through RedactArgument on its way out.
 */
#include "bootstrap/agentmanager/ArgumentListLog.h"

namespace Bootstrapper
{
namespace
{
constexpr const char* kSecretPrefixes[] = {"--metadata=", "Client.ExternalMetadata="};
} // namespace

std::string RedactArgument(const std::string& argument)
{
    for (const char* prefix : kSecretPrefixes)
    {
        const std::string text = prefix;
        // Only a match at the start counts, and a shorter argument cannot match: "--metadata=abc"
        // keeps its prefix and loses "abc".
        if (argument.compare(0, text.size(), text) == 0)
        {
            return text + kRedactedValue;
        }
    }
    return argument;
}

void LogStringVector(std::ostream& out, const std::vector<std::string>& list)
{
    out << "{";
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        out << (i == 0 ? "" : ", ") << "[" << i << "]=" << RedactArgument(list[i]);
    }
    out << "}";
}
} // namespace Bootstrapper
