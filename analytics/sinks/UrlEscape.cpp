/*
 * Encodes byte by byte, so a multi-byte UTF-8 character becomes several escapes, and a space
 * becomes %20.
 */
#include "analytics/sinks/UrlEscape.h"

namespace qva::analytics
{
std::string UrlEscape(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so bytes from 0x80 up index kHex correctly: 0xC3 gives 12 and 3, written %C3.
    for (unsigned char c : text)
    {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
        {
            out += static_cast<char>(c);
        }
        else
        {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
} // namespace qva::analytics
