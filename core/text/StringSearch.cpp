/*
 * Finds characters, strings and whole words in texts bounded both by a terminator and by a count
 * n. The public functions check for null and choose a predicate or a case rule, then leave the
 * scan to FirstWhere, LastWhere, FindFirst or FindFinal. Whole-word search repeats FindFirst and
 * tests the neighbours of each hit. Results point into the caller's text, so they last only as
 * long as it does.
 */
#include "core/text/String.h"
#include "core/text/StringSearchDetail.h"

#include <array>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace Halvorne::String
{
namespace
{
// toupper is undefined for negative values other than EOF, so bytes above 0x7F must pass through
// unsigned char.
char Upper(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool IsWordChar(char c)
{
    return c == '_' || std::isalnum(static_cast<unsigned char>(c));
}

// Every character test below stops at the terminator as well as at n.
template <typename Match>
const char* FirstWhere(const char* text, u32 n, Match match)
{
    for (u32 i = 0; i < n && text[i]; ++i)
    {
        if (match(text[i]))
        {
            return text + i;
        }
    }
    return nullptr;
}

// Runs forward and keeps the latest hit, because the text's end is not known beforehand.
template <typename Match>
const char* LastWhere(const char* text, u32 n, Match match)
{
    const char* last = nullptr;
    for (u32 i = 0; i < n && text[i]; ++i)
    {
        if (match(text[i]))
        {
            last = text + i;
        }
    }
    return last;
}

// Membership as a table of 256 flags, so a test costs one lookup however long the set is. The
// set's own terminator is not entered.
class ByteSet
{
public:
    explicit ByteSet(const char* set)
    {
        for (; *set; ++set)
        {
            m_bits[static_cast<unsigned char>(*set)] = true;
        }
    }
    bool Has(char c) const { return m_bits[static_cast<unsigned char>(c)]; }

private:
    std::array<bool, 256> m_bits{};
};

// Both comparisons stop at a terminator, so a text that ends before sub does is a mismatch and is
// not read further.
bool MatchesAt(const char* at, const char* sub, size_t length, bool noCase)
{
    return noCase ? strncasecmp(at, sub, length) == 0 : std::strncmp(at, sub, length) == 0;
}

const char* FindFirst(const char* text, const char* sub, u32 n, bool noCase)
{
    if (!text || !sub)
    {
        return nullptr;
    }
    const size_t length = std::strlen(sub);
    if (length == 0)
    {
        return text;
    }
    // Also keeps the subtraction below from wrapping.
    if (length > n)
    {
        return nullptr;
    }
    // The match must end within the first n characters; strncmp stops at the text's end.
    const u64 tries = u64{n} - length + 1;
    // For n = 5 and a length of 3 there are 3 tries, at positions 0 to 2.
    for (u64 p = 0; p < tries && text[p]; ++p)
    {
        if (MatchesAt(text + p, sub, length, noCase))
        {
            return text + p;
        }
    }
    return nullptr;
}

// Measures the text first, unlike FindFirst, since it starts from the end. An empty sub matches at
// that end, not at the start.
const char* FindFinal(const char* text, const char* sub, u32 n, bool noCase)
{
    if (!text || !sub)
    {
        return nullptr;
    }
    const size_t limit = strnlen(text, n);
    const size_t length = std::strlen(sub);
    if (length > limit)
    {
        return nullptr;
    }
    // The decrement follows the test, so the unsigned p stops after 0 without wrapping. With limit
    // 5 and length 3, p starts at 3 and the first position tried is 2.
    for (size_t p = limit - length + 1; p-- > 0;)
    {
        if (MatchesAt(text + p, sub, length, noCase))
        {
            return text + p;
        }
    }
    return nullptr;
}
} // namespace

namespace Detail
{
const char* FindWordFrom(const char* start, const char* from, const char* word, u32 n, bool noCase)
{
    if (!start || !from || !word || !*word)
    {
        return nullptr; // an empty word has no boundaries to test
    }
    const size_t length = std::strlen(word);
    u32 offset = 0;
    // For "cat" in "concat cat" the hit at 3 is refused because of the 'n' before it; the search
    // resumes at 4 and accepts the hit at 7. Taking offset from n keeps the window's end in place.
    while (const char* found = FindFirst(from + offset, word, n - offset, noCase))
    {
        const bool startsWord = found == start || !IsWordChar(found[-1]);
        // Reads at worst the terminator, but it may look one character past n: "cat" in "cats"
        // with n = 3 is refused because of the 's'.
        const bool endsWord = !IsWordChar(found[length]);
        if (startsWord && endsWord)
        {
            return found;
        }
        // found + length ends within n, so this never passes n nor the terminator.
        offset = static_cast<u32>(found - from) + 1;
    }
    return nullptr;
}
} // namespace Detail

const char* FindChar(const char* text, char ch, u32 n)
{
    // The scan stops before testing the terminator, so a search for NUL, unlike with strchr, finds
    // nothing.
    if (!text || ch == '\0')
    {
        return nullptr;
    }
    return FirstWhere(text, n, [ch](char c) { return c == ch; });
}

const char* FindLastChar(const char* text, char ch, u32 n)
{
    if (!text || ch == '\0')
    {
        return nullptr;
    }
    return LastWhere(text, n, [ch](char c) { return c == ch; });
}

const char* FindCharNoCase(const char* text, char ch, u32 n)
{
    if (!text || ch == '\0')
    {
        return nullptr;
    }
    const char upper = Upper(ch);
    return FirstWhere(text, n, [upper](char c) { return Upper(c) == upper; });
}

const char* FindLastCharNoCase(const char* text, char ch, u32 n)
{
    if (!text || ch == '\0')
    {
        return nullptr;
    }
    const char upper = Upper(ch);
    return LastWhere(text, n, [upper](char c) { return Upper(c) == upper; });
}

const char* FindPathSeparator(const char* text, u32 n)
{
    return text ? FirstWhere(text, n, IsSeparator) : nullptr;
}

const char* FindLastPathSeparator(const char* text, u32 n)
{
    return text ? LastWhere(text, n, IsSeparator) : nullptr;
}

const char* FindFirstOf(const char* text, const char* set, u32 n)
{
    if (!text || !set || !*set || n == 0)
    {
        return nullptr;
    }
    const ByteSet members(set);
    return FirstWhere(text, n, [&members](char c) { return members.Has(c); });
}

// Gives text itself, not null, when all the characters scanned are in the set. With the set "a",
// "aab" gives the position of 'b' and "aaa" gives its own start.
const char* FindFirstNotOf(const char* text, const char* set, u32 n)
{
    if (!text || !set || !*set)
    {
        return text;
    }
    const ByteSet members(set);
    const char* found = FirstWhere(text, n, [&members](char c) { return !members.Has(c); });
    return found ? found : text;
}

const char* Find(const char* text, const char* sub, u32 n)
{
    return FindFirst(text, sub, n, false);
}

const char* FindNoCase(const char* text, const char* sub, u32 n)
{
    return FindFirst(text, sub, n, true);
}

const char* FindLast(const char* text, const char* sub, u32 n)
{
    return FindFinal(text, sub, n, false);
}

const char* FindLastNoCase(const char* text, const char* sub, u32 n)
{
    return FindFinal(text, sub, n, true);
}

// Passing text as both start and from makes its first character count as the start of a word,
// whatever lies before it in memory.
const char* FindWord(const char* text, const char* word, u32 n)
{
    return Detail::FindWordFrom(text, text, word, n, false);
}

const char* FindWordNoCase(const char* text, const char* word, u32 n)
{
    return Detail::FindWordFrom(text, text, word, n, true);
}
} // namespace Halvorne::String
