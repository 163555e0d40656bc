/*
 * Copies a text into a caller's buffer while swapping each match of one string for another,
 * cutting the result to the buffer's size. The loop alternates between copying the stretch before
 * a match and copying the replacement, and the tail follows once no match is left. The return
 * value tells whether anything was replaced: out if so, otherwise the original text, although out
 * holds a copy by then.
 */
#include "core/text/String.h"
#include "core/text/StringSearchDetail.h"

#include <cstring>

namespace Halvorne::String
{
namespace
{
u32 ClampCount(size_t length)
{
    return length > UINT32_MAX ? UINT32_MAX : static_cast<u32>(length);
}
} // namespace

// out must not overlap text.
const char* Replace(const char* text, char* out, u32 size, const char* find, const char* with,
                    bool caseSensitive, bool wholeWord)
{
    if (!text || !out || size == 0)
    {
        return text;
    }
    if (!with)
    {
        with = "";
    }
    const size_t textLength = std::strlen(text);
    const size_t findLength = find ? std::strlen(find) : 0;
    const size_t withLength = std::strlen(with);
    const size_t room = size - 1;
    size_t used = 0;
    bool replaced = false;
    const char* rest = text;

    // An empty find would match everywhere without ever moving on: it replaces nothing.
    while (findLength > 0)
    {
        const u32 n = ClampCount(textLength - (rest - text));
        // The whole-word search also gets the start of the text, so that the character before rest
        // still counts as a neighbour.
        const char* found = wholeWord ? Detail::FindWordFrom(text, rest, find, n, !caseSensitive)
                            : caseSensitive ? Find(rest, find, n)
                                            : FindNoCase(rest, find, n);
        if (!found)
        {
            break;
        }
        const size_t before = found - rest;
        const size_t left = room - used;
        // With 5 bytes left, 3 before the match and a replacement of 4, all 3 and the first 2 of
        // the replacement go in.
        if (before + withLength > left)
        {
            // Out of room: as much as fits, then stop.
            const size_t kept = before < left ? before : left;
            std::memcpy(out + used, rest, kept);
            used += kept;
            const size_t part = left - kept;
            std::memcpy(out + used, with, part);
            used += part;
            // When the text before the match already fills the buffer, part is 0 and this match
            // does not count as replaced.
            replaced = replaced || part > 0;
            out[used] = '\0';
            return replaced ? out : text;
        }
        std::memcpy(out + used, rest, before);
        used += before;
        std::memcpy(out + used, with, withLength);
        used += withLength;
        replaced = true;
        rest = found + findLength;
    }

    const size_t tail = strnlen(rest, room - used);
    std::memcpy(out + used, rest, tail);
    used += tail;
    out[used] = '\0';
    return replaced ? out : text;
}
} // namespace Halvorne::String
