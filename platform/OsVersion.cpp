// The operating system's version: the kernel's from uname, the distribution's name
// and build from os-release.
#include "platform/MachineInfo.h"

#include "platform/TextFields.h"
#include "platform/TextFile.h"

#include <sys/utsname.h>

namespace Halvorne::Platform
{
namespace
{
using Detail::NextLine;
using Detail::Trim;

// Fills KernelVersion from uname's release text and OsRelease from the distribution's os-release
// file. The readers fetch the text and leave its meaning to the parsers, which report no errors:
// what they cannot find stays 0 or empty. A reader returns false only when its source cannot be
// had, and then resets the result.
constexpr std::size_t kOsReleaseLimit = 64u << 10;

// A value of os-release: shell-style, in double quotes (with \ escaping $ " \ and `),
// in single quotes, or bare.
std::string UnquoteValue(std::string_view value)
{
    std::string result;
    // A bare value is taken as it stands, backslashes included.
    if (value.empty() || (value.front() != '"' && value.front() != '\''))
    {
        result = value;
        return result;
    }
    const char quote = value.front();
    value.remove_prefix(1);
    for (std::size_t i = 0; i < value.size(); ++i)
    {
        const char c = value[i];
        if (c == quote)
        {
            // Whatever follows the closing quote is ignored; a value that is never closed runs to
            // its end.
            break;
        }
        // Single quotes know no escapes. In double quotes a\"b gives a"b, while a backslash before
        // another character, as in \n, is kept along with it.
        if (quote == '"' && c == '\\' && i + 1 < value.size())
        {
            const char next = value[i + 1];
            if (next == '$' || next == '"' || next == '\\' || next == '`')
            {
                result += next;
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}
} // namespace

// Each round reads one number and goes on only past a dot. In "6.1.0-18-amd64" the third number
// stops at the '-'; "6.1-rc2" stops after the second, and patch keeps its initial 0.
KernelVersion ParseKernelRelease(std::string_view release)
{
    KernelVersion version;
    std::uint32_t* const parts[3] = {&version.major, &version.minor, &version.patch};
    for (std::uint32_t* part : parts)
    {
        const char* const begin = release.data();
        const auto [end, error] = std::from_chars(begin, begin + release.size(), *part);
        if (error != std::errc{})
        {
            *part = 0;
            break;
        }
        release.remove_prefix(static_cast<std::size_t>(end - begin));
        if (release.empty() || release.front() != '.')
        {
            break;
        }
        release.remove_prefix(1);
    }
    return version;
}

bool ReadKernelVersion(KernelVersion* out)
{
    utsname names{};
    if (uname(&names) != 0)
    {
        *out = KernelVersion{};
        return false;
    }
    *out = ParseKernelRelease(names.release);
    return true;
}

// The four values are gathered before any choice is made, so the order of the lines does not
// matter. When a key is repeated, its last line wins.
void ParseOsRelease(std::string_view text, OsRelease* out)
{
    std::string prettyName;
    std::string name;
    std::string versionId;
    std::string buildId;
    while (!text.empty())
    {
        const std::string_view line = Trim(NextLine(&text));
        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos)
        {
            continue;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "PRETTY_NAME")
        {
            prettyName = UnquoteValue(value);
        }
        else if (key == "NAME")
        {
            name = UnquoteValue(value);
        }
        else if (key == "VERSION_ID")
        {
            versionId = UnquoteValue(value);
        }
        else if (key == "BUILD_ID")
        {
            buildId = UnquoteValue(value);
        }
    }
    // An empty preferred value counts as missing and gives way to the second choice.
    out->name = !prettyName.empty() ? prettyName : name;
    out->build = !versionId.empty() ? versionId : buildId;
}

bool ReadOsRelease(OsRelease* out)
{
    std::string text;
    // The second path is tried only when the first cannot be read, not when the first lacks the
    // wanted keys.
    if (!ReadTextFile("/etc/os-release", &text, kOsReleaseLimit) &&
        !ReadTextFile("/usr/lib/os-release", &text, kOsReleaseLimit))
    {
        *out = OsRelease{};
        return false;
    }
    ParseOsRelease(text, out);
    return true;
}
} // namespace Halvorne::Platform
