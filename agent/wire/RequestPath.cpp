/*
 * Checks how a path opens, then tests each of its bytes.
 */
#include "agent/wire/RequestPath.h"

namespace Agent
{
bool IsSafeRequestPath(std::string_view path)
{
    if (path.size() < 1 || path[0] != '/' || (path.size() > 1 && (path[1] == '/' || path[1] == '\\')))
    {
        return false;
    }
    for (const char c : path)
    {
        // Where char is signed, bytes from 0x80 up would otherwise be negative and count as
        // blanks.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '@')
        {
            return false;
        }
    }
    return true;
}
} // namespace Agent
