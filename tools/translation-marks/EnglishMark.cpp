/*
 * Ties a translation to the exact English text behind it by a hash written in front. EnglishMark
 * computes the mark, SplitMark checks only its form, and ReadMarkedTranslation uses both and
 * compares the marks as strings. Any changed byte in the English text, even a blank, goes into the
 * hash.
 */
#include "tools/translation-marks/EnglishMark.h"

#include "core/hash/HashFNV.h"

#include <cstdio>

namespace TranslationMarks
{
namespace
{
constexpr std::size_t kMarkLength = 9; // '#' and 8 digits

// Capitals are refused because EnglishMark writes lowercase and the comparison is by characters.
bool IsLowerHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
} // namespace

std::string EnglishMark(const std::string& english)
{
    char mark[kMarkLength + 1];
    std::snprintf(mark, sizeof mark, "#%08x",
                  static_cast<unsigned>(Halvorne::Hash::FNV1a32Buffer(english.data(), english.size(),
                                                                      Halvorne::Hash::kFNV32OffsetBasis)));
    return mark;
}

bool SplitMark(const std::string& marked, std::string& mark, std::string& text)
{
    if (marked.size() < kMarkLength || marked[0] != '#')
    {
        return false;
    }
    for (std::size_t i = 1; i < kMarkLength; ++i)
    {
        if (!IsLowerHexDigit(marked[i]))
        {
            return false;
        }
    }
    // After the mark comes either nothing or a blank, so "#1c2b3a49x" is refused. One blank is
    // dropped; further ones stay in the text.
    if (marked.size() > kMarkLength && marked[kMarkLength] != ' ')
    {
        return false;
    }
    mark = marked.substr(0, kMarkLength);
    text = marked.size() > kMarkLength ? marked.substr(kMarkLength + 1) : std::string();
    return true;
}

bool ReadMarkedTranslation(const std::string& what, const std::string& marked, const std::string& english,
                           std::string& text, std::string& reason)
{
    const std::string expected = EnglishMark(english);
    std::string mark;
    // SplitMark fills text before the marks are compared, so text counts only when the result is
    // true.
    if (!SplitMark(marked, mark, text))
    {
        reason = what + " does not say which English text it translates: write the mark " + expected +
                 " of \"" + english + "\" before it";
        return false;
    }
    if (mark != expected)
    {
        reason = what + " was made from another English text (" + mark + "); the English text is now \"" +
                 english + "\": translate it anew and mark it " + expected;
        return false;
    }
    return true;
}
} // namespace TranslationMarks
