// A string setting as the desktop's settings tool prints it: a value that reads holds
// no zero byte, and printed again (quoted, with escapes) it reads back the same.
#include "core/net/DesktopProxySettings.h"
#include "fuzz/FuzzInput.h"

#include <cstdio>
#include <string>

using namespace Halvorne::Proxy;

namespace
{
std::string Print(const std::string& value)
{
    std::string printed = "'";
    for (char c : value)
    {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\'' || c == '\\')
        {
            printed += '\\';
            printed += c;
        }
        else if (u < 0x20 || u == 0x7F)
        {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            printed += escape;
        }
        else
        {
            printed += c;
        }
    }
    return printed + "'";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string printed(reinterpret_cast<const char*>(data), size);
    std::string value;
    if (!ReadSettingText(printed, &value))
    {
        return 0;
    }
    FUZZ_CHECK(value.find('\0') == std::string::npos);
    std::string again;
    FUZZ_CHECK(ReadSettingText(Print(value), &again));
    FUZZ_CHECK(again == value);
    return 0;
}
