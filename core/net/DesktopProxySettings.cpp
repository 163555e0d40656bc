/*
 * Finds the desktop's proxy script URL by running the settings tool up to twice and parsing the
 * quoted text it prints. The tool is looked up first, then the mode is asked, and the URL is asked
 * only when the mode is "auto". Both questions go through AskSetting, which hands the child's
 * output to ReadSettingText. A failure at any step ends in an empty string, so a caller cannot
 * tell it from a desktop that names no script. Nothing is kept between calls.
 */
#include "core/net/DesktopProxySettings.h"

#include "core/net/BoundedChild.h"

#include "platform/Elevation.h"

namespace Halvorne::Proxy
{
namespace
{
constexpr const char* kSettingsTool = "gsettings";
constexpr const char* kProxySchema = "org.gnome.system.proxy";
// A setting's answer is one line; anything longer is not a setting we read.
constexpr std::size_t kMaxAnswer = 64 * 1024;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The -1 lets ReadSettingText refuse the whole text at the first character that is no hex digit.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

// Appends the code point as UTF-8; false for NUL, surrogates and values past Unicode.
bool AppendCodePoint(unsigned long code, std::string* out)
{
    // Checked before the first push, so a refused code point leaves out as it was.
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
    {
        return false;
    }
    if (code < 0x80)
    {
        out->push_back(static_cast<char>(code));
    }
    else if (code < 0x800)
    {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    else if (code < 0x10000)
    {
        // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    else
    {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    return true;
}

// The value of one string setting; false when it cannot be read.
bool AskSetting(const std::string& tool, const char* key, std::chrono::steady_clock::time_point deadline,
                const std::atomic<long long>* abortAfter, std::string* value)
{
    // The tool's path also heads the argument list, as the program's own name.
    const std::optional<ChildOutcome> outcome =
        RunProgram(tool, {tool, "get", kProxySchema, key}, deadline, kMaxAnswer, -1, abortAfter);
    // The order matters: output is parsed only after the child has run and succeeded.
    return outcome && outcome->Succeeded() && ReadSettingText(outcome->output, value);
}
} // namespace

bool ReadSettingText(std::string_view printed, std::string* value)
{
    while (!printed.empty() && IsBlank(printed.front()))
    {
        printed.remove_prefix(1);
    }
    while (!printed.empty() && IsBlank(printed.back()))
    {
        printed.remove_suffix(1);
    }
    // A lone quote would count as both the first and the last character, hence the minimum of two.
    // Two quotes with nothing between them are a valid empty string.
    if (printed.size() < 2 || (printed.front() != '\'' && printed.front() != '"') ||
        printed.back() != printed.front())
    {
        return false;
    }
    const char quote = printed.front();
    const std::string_view inner = printed.substr(1, printed.size() - 2);
    std::string text;
    for (std::size_t i = 0; i < inner.size(); ++i)
    {
        const char c = inner[i];
        if (c == quote || c == '\0')
        {
            return false; // the string ended before the last character
        }
        if (c != '\\')
        {
            text.push_back(c);
            continue;
        }
        // A backslash in last place has escaped the closing quote, so the string never ended:
        // 'abc\' is refused.
        if (++i == inner.size())
        {
            return false;
        }
        switch (inner[i])
        {
        case '\\':
            text.push_back('\\');
            break;
        case '\'':
            text.push_back('\'');
            break;
        case '"':
            text.push_back('"');
            break;
        case 'a':
            text.push_back('\a');
            break;
        case 'b':
            text.push_back('\b');
            break;
        case 'f':
            text.push_back('\f');
            break;
        case 'n':
            text.push_back('\n');
            break;
        case 'r':
            text.push_back('\r');
            break;
        case 't':
            text.push_back('\t');
            break;
        case 'v':
            text.push_back('\v');
            break;
        case 'u':
        case 'U':
        {
            const std::size_t digits = inner[i] == 'u' ? 4 : 8;
            // i is a valid index here, so the subtraction cannot wrap; it gives the number of
            // characters after the u.
            if (inner.size() - i - 1 < digits)
            {
                return false;
            }
            unsigned long code = 0;
            for (std::size_t d = 0; d < digits; ++d)
            {
                const int hex = HexValue(inner[i + 1 + d]);
                if (hex < 0)
                {
                    return false;
                }
                // Eight digits give at most 0xFFFFFFFF, which fits the 32 bits an unsigned long
                // has at least.
                code = code * 16 + static_cast<unsigned long>(hex);
            }
            if (!AppendCodePoint(code, &text))
            {
                return false;
            }
            i += digits;
            break;
        }
        default:
            return false;
        }
    }
    *value = std::move(text);
    return true;
}

std::string DesktopAutoConfigurationUrl(std::chrono::milliseconds bound, const std::atomic<long long>* abortAfter)
{
    std::string tool;
    if (!Halvorne::Platform::FindProgramOnPath(kSettingsTool, &tool))
    {
        return {};
    }
    // Taken once, so the second question gets only the time the first one left.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string mode;
    std::string url;
    if (!AskSetting(tool, "mode", deadline, abortAfter, &mode) || mode != "auto" ||
        !AskSetting(tool, "autoconfig-url", deadline, abortAfter, &url))
    {
        return {};
    }
    return url;
}
} // namespace Halvorne::Proxy
