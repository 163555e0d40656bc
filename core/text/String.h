#pragma once
// Bounded helpers for plain NUL-terminated byte texts in caller-owned buffers.
//
// A size is the byte count of the whole buffer, terminator included; a size of 0 means
// nothing may be written. Every writer leaves a terminator and cuts silently. A null
// text argument reads as the empty text unless a function says otherwise. A count n
// bounds how many characters a search or compare looks at; the terminator still ends it.
//
// The formatters read the 64-bit length modifier "%I64" as "%ll". They carry no printf
// format attribute on purpose: the compiler would reject "%I64d" in a literal format.

#include "core/base/Types.h"

#include <cstdarg>

namespace Halvorne::String
{
// Copies at most size - 1 characters of src and terminates; gives the length copied.
u32 Copy(char* dst, const char* src, u32 size);
// Appends src after dst's text within size bytes; gives the new length. When dst holds
// no terminator in its first size bytes nothing is written and the result is size.
u32 Append(char* dst, const char* src, u32 size);

// Formats within size bytes; gives the length the whole text would have had (it may
// exceed size - 1). A null buffer or size 0 writes nothing and gives 0.
int Format(char* buffer, u32 size, const char* format, ...);
int VFormat(char* buffer, u32 size, const char* format, va_list args);
// The formatter of most error texts: exactly 1024 bytes.
int FormatFixed(char (&buffer)[1024], const char* format, ...);

// A malloc'd copy (release it with free); null for null or when memory runs out.
[[nodiscard]] char* Duplicate(const char* text);
[[nodiscard]] u32 Length(const char* text);

// Copies text into out (bounded), replacing every occurrence of find with with. Gives
// out when something was replaced, else text; a null text or out gives text.
const char* Replace(const char* text, char* out, u32 size, const char* find, const char* with,
                    bool caseSensitive, bool wholeWord);

// Repeats the pattern over size bytes from the buffer's start; gives the end of the
// buffer. Nothing is written (and buffer is given) for a size below 1 or an empty pattern.
void* FillPattern(void* buffer, int size, const char* pattern, u32 patternLength);

// Compare. The Equal forms are false when either text is null.
[[nodiscard]] bool Equal(const char* a, const char* b);
[[nodiscard]] bool EqualNoCase(const char* a, const char* b);
[[nodiscard]] bool EqualPrefix(const char* a, const char* b, u32 n);
[[nodiscard]] bool EqualPrefixNoCase(const char* a, const char* b, u32 n);
// 0 for the same pointer, -1 when only a is null, 1 when only b is null.
[[nodiscard]] int CompareN(const char* a, const char* b, u32 n);
[[nodiscard]] int CompareNoCaseN(const char* a, const char* b, u32 n);
// Orders ignoring case; texts that differ only in case put the lower-case form first.
[[nodiscard]] int CompareNoCaseStable(const char* a, const char* b, u32 n);

// Search. A null text, or the character NUL, finds nothing.
[[nodiscard]] const char* FindChar(const char* text, char ch, u32 n);
[[nodiscard]] const char* FindLastChar(const char* text, char ch, u32 n);
[[nodiscard]] const char* FindCharNoCase(const char* text, char ch, u32 n);
[[nodiscard]] const char* FindLastCharNoCase(const char* text, char ch, u32 n);
[[nodiscard]] const char* FindPathSeparator(const char* text, u32 n);
[[nodiscard]] const char* FindLastPathSeparator(const char* text, u32 n);
[[nodiscard]] const char* FindFirstOf(const char* text, const char* set, u32 n);
// The text itself when every looked-at character is in the set.
[[nodiscard]] const char* FindFirstNotOf(const char* text, const char* set, u32 n);
// An occurrence counts only when it ends within the first n characters; an empty sub
// gives text.
[[nodiscard]] const char* Find(const char* text, const char* sub, u32 n);
[[nodiscard]] const char* FindNoCase(const char* text, const char* sub, u32 n);
// An empty sub gives the end of the looked-at part.
[[nodiscard]] const char* FindLast(const char* text, const char* sub, u32 n);
[[nodiscard]] const char* FindLastNoCase(const char* text, const char* sub, u32 n);
// Occurrences neither preceded nor followed by a letter, digit or '_'.
[[nodiscard]] const char* FindWord(const char* text, const char* word, u32 n);
[[nodiscard]] const char* FindWordNoCase(const char* text, const char* word, u32 n);

// Case and characters.
void ToUpper(char* text);
// True when the text holds any of * / : > < | ? and the double quote.
[[nodiscard]] bool HasInvalidFileNameChar(const char* text);
} // namespace Halvorne::String
