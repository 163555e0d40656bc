/*
 * Writes a 16-byte digest as 32 upper-case hex digits, high half first (0x3A becomes "3A"), and a
 * terminator, hence the minimum size of 33.
 */
#include "core/text/TextEncoding.h"

namespace Halvorne::String
{
bool DigestToHex(const u8 digest[16], char* out, int outSize)
{
    if (!digest || !out || outSize < 33)
    {
        return false;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i)
    {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    out[32] = '\0';
    return true;
}
} // namespace Halvorne::String
