#pragma once
// Every translation in a text source carries the mark of the English text it was made
// from: "#" and the 32-bit FNV-1a hash of that text as 8 lowercase hexadecimal digits,
// written before the translation ("2400 #1c2b3a49 Der Wyndmoor Agent ..."). When the
// English text changes, the marks of its translations no longer match it, and the
// generators refuse the source until each translation is made anew from the new English
// text and marked with its mark (the refusal says which).

#include <string>

namespace TranslationMarks
{
// The mark of an English text: "#1c2b3a49".
[[nodiscard]] std::string EnglishMark(const std::string& english);

// Splits a translation "#1c2b3a49 text" (or "#1c2b3a49" alone: an empty text) into its
// mark and its text; false when it does not start with a mark.
[[nodiscard]] bool SplitMark(const std::string& marked, std::string& mark, std::string& text);

// Checks a marked translation of what (a name for messages: "deDE 2400") against the
// English text: true with the translation in text when its mark is the English text's;
// false with the reason otherwise.
[[nodiscard]] bool ReadMarkedTranslation(const std::string& what, const std::string& marked,
                                         const std::string& english, std::string& text, std::string& reason);
} // namespace TranslationMarks
