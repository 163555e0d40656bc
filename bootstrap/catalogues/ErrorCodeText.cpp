/*
 * Formats error codes as fixed-width texts; the string and stream helpers all end in
 * FormatErrorCode.
 */
#include "bootstrap/catalogues/ErrorCodeText.h"

#include <cstdio>

namespace Bootstrapper
{
bool FormatErrorCode(const char* product, const char* prefix, int code, char* buffer, unsigned size)
{
    // 18 is three 3-character fields, 8 digits and the terminator.
    if (!buffer || size < 18 || !product || !prefix)
    {
        return false;
    }
    // %3s pads a shorter prefix with blanks on the left but does not cut a longer one. A negative
    // code prints as its unsigned pattern: -1 gives FFFFFFFF.
    std::snprintf(buffer, size, "HVN%3s%3s%08X", product, prefix, static_cast<unsigned>(code));
    return true;
}

std::string MakeErrorCodeText(const std::string& prefix, int code)
{
    char buffer[18];
    if (!FormatErrorCode("WDM", prefix.c_str(), code, buffer, sizeof buffer))
    {
        return {};
    }
    return buffer;
}

std::string GetErrorCodeText(int code)
{
    return MakeErrorCodeText("BTS", code);
}

std::string GetAgentErrorCodeText(int code)
{
    return MakeErrorCodeText("AGT", code);
}

void WriteErrorCode(std::ostream& out, int code)
{
    out << GetErrorCodeText(code);
}

void WriteAgentErrorCode(std::ostream& out, int code)
{
    out << GetAgentErrorCodeText(code);
}
} // namespace Bootstrapper
