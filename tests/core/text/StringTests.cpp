/*
 * Checks a family of bounded C-string functions: copying, appending, pattern filling, comparing,
 * searching and a few character tests. Most tests loop over a table of cases and name the failing
 * row through SCOPED_TRACE. Destinations are mostly created with the very size passed to the
 * function, so the rows work right up to the last usable byte. Searches return pointers, which
 * IndexIn turns into offsets that a table can hold. Null arguments, a zero size and a limit larger
 * than the text are tested beside the ordinary cases.
 */
#include "core/text/String.h"

#include "tests/support/ExactBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Halvorne;
using namespace Halvorne::String;
using TestSupport::ExactBuffer;
using TestSupport::ExactText;

namespace
{
// The index of a found position, -1 for null.
long IndexIn(const char* text, const char* found)
{
    // The found pointer must be null or point into the same text, as subtracting pointers into
    // different arrays is undefined. A match at the very start gives 0, so null needs a value of
    // its own.
    return found ? found - text : -1;
}
} // namespace

// The result counts the characters copied, without the terminator, and is not the length of the
// source: "abcdef" into 4 bytes gives "abc" and 3. With size 1 only the terminator fits. A null
// source acts like an empty text.
TEST(StringCopy, CopiesWithinTheSizeAndAlwaysTerminates)
{
    struct Case
    {
        const char* src;
        u32 size;
        const char* expected;
        u32 result;
    };
    const Case cases[] = {
        {"abcdef", 4, "abc", 3},
        {"ab", 4, "ab", 2},
        {"abc", 4, "abc", 3},
        {"abc", 1, "", 0},
        {nullptr, 4, "", 0},
    };
    for (const Case& c : cases)
    {
        // A std::string must not be built from a null pointer, so the null row gets a printable
        // name.
        SCOPED_TRACE(std::string(c.src ? c.src : "(null)") + " size " + std::to_string(c.size));
        ExactBuffer dst(c.size);
        EXPECT_EQ(Copy(dst.Data(), c.src, c.size), c.result);
        EXPECT_STREQ(dst.Data(), c.expected);
    }
}

TEST(StringCopy, NeitherReadsPastTheSourceNorWritesWithoutRoom)
{
    auto src = ExactText("abc"); // a large size must not read beyond the terminator
    char dst[100];
    EXPECT_EQ(Copy(dst, src.Data(), sizeof dst), 3u);
    EXPECT_STREQ(dst, "abc");

    // With size 0 there is no room even for a terminator, so the result is 0 and nothing can be
    // checked in the buffer. A null destination also gives 0, whatever size is claimed for it.
    ExactBuffer none(0);
    EXPECT_EQ(Copy(none.Data(), "abc", 0), 0u);
    EXPECT_EQ(Copy(nullptr, "abc", 10), 0u);
}

// The size is that of the whole destination, not the room left in it. "ab" plus "xyz" in 4 bytes
// has room for one more character and the terminator, giving "abx". The result is the new total
// length, 3 here, and stays at the old length when nothing fits or the source is null.
TEST(StringAppend, AppendsWithinTheSize)
{
    struct Case
    {
        const char* dst;
        const char* src;
        u32 size;
        const char* expected;
        u32 result;
    };
    const Case cases[] = {
        {"ab", "xyz", 4, "abx", 3},
        {"ab", "cd", 10, "abcd", 4},
        {"", "abc", 3, "ab", 2},
        {"abc", "d", 4, "abc", 3},
        {"ab", nullptr, 4, "ab", 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.dst) + " + " + (c.src ? c.src : "(null)"));
        ExactBuffer dst(c.size);
        // Each starting text fits its buffer with its terminator, so Copy does not shorten it and
        // Append meets a proper string.
        Copy(dst.Data(), c.dst, c.size);
        EXPECT_EQ(Append(dst.Data(), c.src, c.size), c.result);
        EXPECT_STREQ(dst.Data(), c.expected);
    }
}

TEST(StringAppend, LeavesABufferWithoutTerminatorAlone)
{
    // All four bytes are taken and none is a terminator, so Append finds no end to write at. It
    // reports the full size, 4, as the length and changes nothing.
    ExactBuffer<char> dst{'a', 'b', 'c', 'd'};
    EXPECT_EQ(Append(dst.Data(), "xyz", 4), 4u);
    // The length is given explicitly because a read up to the terminator would run off the end of
    // this buffer.
    EXPECT_EQ(std::string(dst.Data(), 4), "abcd");

    ExactBuffer none(0);
    EXPECT_EQ(Append(none.Data(), "x", 0), 0u);
    EXPECT_EQ(Append(nullptr, "x", 8), 0u);
}

TEST(StringDuplicate, GivesAnIndependentHeapCopy)
{
    const char text[] = "hello";
    char* copy = Duplicate(text);
    ASSERT_NE(copy, nullptr);
    // This compares addresses, not characters: the copy must live in its own memory.
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, "hello");
    // The caller owns the copy and must release it with free, not delete.
    std::free(copy);
    EXPECT_EQ(Duplicate(nullptr), nullptr);
    EXPECT_EQ(Length(nullptr), 0u);
    EXPECT_EQ(Length("four"), 4u);
}

// The fill puts down whole repeats and then as much of the pattern as still fits: "abc" over 7
// bytes gives "abc", "abc", "a". It returns the position just past the last byte written and adds
// no terminator.
TEST(StringFillPattern, RepeatsThePatternFromTheStart)
{
    struct Case
    {
        const char* pattern;
        int size;
        const char* expected;
    };
    const Case cases[] = {
        {"abc", 7, "abcabca"},
        {"abc", 2, "ab"},
        {"ab", 8, "abababab"},
        {"z", 5, "zzzzz"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.pattern) + " over " + std::to_string(c.size));
        ExactBuffer buffer(static_cast<size_t>(c.size));
        void* end = FillPattern(buffer.Data(), c.size, c.pattern, static_cast<u32>(std::string(c.pattern).size()));
        EXPECT_EQ(end, buffer.Data() + c.size);
        // The string is built from the byte count, since the filled buffer has no terminator to
        // stop at.
        EXPECT_EQ(std::string(buffer.Data(), buffer.Count()), c.expected);
    }
}

TEST(StringFillPattern, WritesNothingForNoRoomOrNoPattern)
{
    ExactBuffer none(0);
    EXPECT_EQ(FillPattern(none.Data(), 0, "ab", 2), none.Data());
    ExactBuffer buffer(4);
    // The size is signed, so a negative one can arrive; it counts as no room, and the start of the
    // buffer comes back.
    EXPECT_EQ(FillPattern(buffer.Data(), -3, "ab", 2), buffer.Data());
    // An empty pattern can never fill anything: it must neither loop nor divide by zero.
    EXPECT_EQ(FillPattern(buffer.Data(), 4, "", 0), buffer.Data());
    EXPECT_EQ(FillPattern(buffer.Data(), 4, nullptr, 3), buffer.Data());
    // A fresh buffer holds 'x' in each byte, so four of them left over prove that none of the
    // calls above wrote to it.
    EXPECT_EQ(std::string(buffer.Data(), 4), "xxxx");
}

// A null makes these forms false, even against another null and even for a prefix of 0 characters.
// The ordering functions differ: CompareN gives 0 for two nulls.
TEST(StringCompare, EqualFormsAreFalseForNull)
{
    EXPECT_TRUE(Equal("abc", "abc"));
    EXPECT_FALSE(Equal("abc", "ABC"));
    EXPECT_FALSE(Equal(nullptr, nullptr));
    EXPECT_TRUE(EqualNoCase("abc", "ABC"));
    EXPECT_FALSE(EqualNoCase("abc", nullptr));
    EXPECT_TRUE(EqualPrefix("abcX", "abcY", 3));
    EXPECT_FALSE(EqualPrefix("abcX", "abcY", 4));
    EXPECT_FALSE(EqualPrefix(nullptr, "abc", 0));
    EXPECT_TRUE(EqualPrefixNoCase("ABCx", "abcy", 3));
    EXPECT_FALSE(EqualPrefixNoCase("ABCx", "abdy", 3));
}

// Null sorts before a text, and two nulls are equal. The limit hides later differences: "abc" and
// "abd" are equal over 2 characters but ordered over 3. "ABC" comes before "abc" in CompareN
// because 'A' is 65 and 'a' is 97.
TEST(StringCompare, NullRulesAndBoundedOrder)
{
    struct Case
    {
        const char* a;
        const char* b;
        u32 n;
        int sign; // of CompareN
        int noCaseSign;
    };
    const char* same = "same";
    const Case cases[] = {
        {same, same, 4, 0, 0},
        {nullptr, nullptr, 4, 0, 0},
        {nullptr, "a", 4, -1, -1},
        {"a", nullptr, 4, 1, 1},
        {"abc", "abd", 2, 0, 0},
        {"abc", "abd", 3, -1, -1},
        {"ABC", "abc", 3, -1, 0},
        {"abc", "ab", 3, 1, 1},
    };
    // Only the direction of the result is checked, so it is reduced to -1, 0 or 1. A result of 5
    // becomes 1 - 0 = 1.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)"));
        EXPECT_EQ(sign(CompareN(c.a, c.b, c.n)), c.sign);
        EXPECT_EQ(sign(CompareNoCaseN(c.a, c.b, c.n)), c.noCaseSign);
    }
}

// Letters are first compared without case, and only a tie falls back to the raw characters. "ABC"
// against "abd" is settled by c before d, whatever the case. "abc" against "ABC" ties, and then
// lower case wins, the reverse of the plain byte order.
TEST(StringCompare, StableOrderPutsLowerCaseFirst)
{
    struct Case
    {
        const char* a;
        const char* b;
        u32 n;
        int result;
    };
    const Case cases[] = {
        {"abc", "ABC", 3, -1},
        {"ABC", "abc", 3, 1},
        {"ABC", "abd", 3, -1},
        {"abd", "ABC", 3, 1},
        {"abc", "abc", 3, 0},
        {"aBc", "Abc", 3, -1}, // the first raw difference decides the tie, not the later one
        {"ab", "abc", 5, -1},
        {"abc", "ab", 5, 1},
        {"abX", "ABY", 2, -1}, // only n characters are looked at
        {"", "", 3, 0},
        {nullptr, "a", 3, -1},
        {"a", nullptr, 3, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)"));
        // No sign reduction here: the function is held to exactly -1, 0 and 1.
        EXPECT_EQ(CompareNoCaseStable(c.a, c.b, c.n), c.result);
    }
}

TEST(StringSearch, CharacterSearchesStopAtNAndTheTerminator)
{
    const char* text = "abcABC";
    EXPECT_EQ(IndexIn(text, FindChar(text, 'c', 6)), 2);
    // The c sits at index 2, and a limit of 2 covers only indexes 0 and 1.
    EXPECT_EQ(IndexIn(text, FindChar(text, 'c', 2)), -1);
    EXPECT_EQ(IndexIn(text, FindLastChar(text, 'b', 6)), 1);
    EXPECT_EQ(IndexIn(text, FindCharNoCase(text, 'C', 6)), 2);
    EXPECT_EQ(IndexIn(text, FindLastCharNoCase(text, 'c', 6)), 5);
    EXPECT_EQ(IndexIn(text, FindLastCharNoCase(text, 'c', 5)), 2);
    // Unlike strchr, the search does not find the terminator itself.
    EXPECT_EQ(FindChar(text, '\0', 6), nullptr);
    EXPECT_EQ(FindLastChar(nullptr, 'a', 6), nullptr);

    auto exact = ExactText("ab"); // a generous n must not read past the terminator
    EXPECT_EQ(FindChar(exact.Data(), 'z', 100), nullptr);
    EXPECT_EQ(FindLastCharNoCase(exact.Data(), 'z', 100), nullptr);

    // The text has five characters, with '/' at 1 and the backslash at 3, and both count as
    // separators. A limit of 3 leaves the backslash out, so the last separator is then the one at
    // 1.
    const char* path = "a/b\\c";
    EXPECT_EQ(IndexIn(path, FindPathSeparator(path, 10)), 1);
    EXPECT_EQ(IndexIn(path, FindLastPathSeparator(path, 10)), 3);
    EXPECT_EQ(IndexIn(path, FindLastPathSeparator(path, 3)), 1);
}

// The two searches report failure differently. FindFirstOf gives null, while FindFirstNotOf gives
// the text itself, so its 0 can mean a hit on the first character, as for the h of "hello", or no
// hit at all, as for three spaces. Only a null text makes it return null.
TEST(StringSearch, SetSearches)
{
    struct Case
    {
        const char* text;
        const char* set;
        u32 n;
        long firstOf;    // -1: null
        long firstNotOf; // -1: null
    };
    const Case cases[] = {
        {"hello", "ol", 5, 2, 0},
        {"  x", " ", 3, 0, 2},
        {"   ", " ", 3, 0, 0},  // none outside the set: the text itself
        {"aab", "a", 2, 0, 0},  // n stops before the b
        {"abc", "xyz", 3, -1, 0},
        {"abc", "", 3, -1, 0},
        {"abc", "c", 0, -1, 0},
        {"", "a", 3, -1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("\"") + c.text + "\" in \"" + c.set + "\"");
        EXPECT_EQ(IndexIn(c.text, FindFirstOf(c.text, c.set, c.n)), c.firstOf);
        EXPECT_EQ(IndexIn(c.text, FindFirstNotOf(c.text, c.set, c.n)), c.firstNotOf);
    }
    EXPECT_EQ(FindFirstOf(nullptr, "a", 3), nullptr);
    EXPECT_EQ(FindFirstNotOf(nullptr, "a", 3), nullptr);
}

// A match counts only if it lies wholly within the first n characters. "ca" in "abcabc" covers
// indexes 2 and 3, so n = 3 misses it and n = 4 finds it. In the same way n = 5 cuts off the
// second "bc", and the last match falls back to index 1. An empty sub matches at the start even
// with n = 0.
TEST(StringSearch, SubstringSearches)
{
    struct Case
    {
        const char* text;
        const char* sub;
        u32 n;
        long find;
        long findNoCase;
        long findLast;
        long findLastNoCase;
    };
    const Case cases[] = {
        {"abcabc", "ca", 3, -1, -1, -1, -1}, // that occurrence would end after the third character
        {"abcabc", "ca", 4, 2, 2, 2, 2},
        {"abcabc", "bc", 6, 1, 1, 4, 4},
        {"abcabc", "bc", 5, 1, 1, 1, 1},
        {"xABcy", "abc", 5, -1, 1, -1, 1},
        {"abab", "ab", 100, 0, 0, 2, 2},
        {"ab", "b", 1, -1, -1, -1, -1},
        {"abc", "abcd", 100, -1, -1, -1, -1},
        {"abc", "", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.sub) + " in " + c.text + " n " + std::to_string(c.n));
        EXPECT_EQ(IndexIn(c.text, Find(c.text, c.sub, c.n)), c.find);
        EXPECT_EQ(IndexIn(c.text, FindNoCase(c.text, c.sub, c.n)), c.findNoCase);
        EXPECT_EQ(IndexIn(c.text, FindLast(c.text, c.sub, c.n)), c.findLast);
        EXPECT_EQ(IndexIn(c.text, FindLastNoCase(c.text, c.sub, c.n)), c.findLastNoCase);
    }
    EXPECT_EQ(Find(nullptr, "a", 5), nullptr);
    EXPECT_EQ(Find("abc", nullptr, 5), nullptr);
    EXPECT_EQ(FindLast(nullptr, "a", 5), nullptr);

    auto exact = ExactText("abcab"); // the sub runs past the text's end: no read beyond it
    EXPECT_EQ(Find(exact.Data(), "abx", 100), nullptr);
    EXPECT_EQ(FindNoCase(exact.Data(), "ABX", 100), nullptr);
}

// An occurrence counts only when no word character touches it on either side. Letters, digits and
// the underscore are word characters, so "a_key" and "key9" are skipped, while a parenthesis, a
// space and both ends of the text are boundaries.
TEST(StringSearch, WordSearchSkipsOccurrencesInsideWords)
{
    struct Case
    {
        const char* text;
        const char* word;
        u32 n;
        long found;
        bool noCase;
    };
    const Case cases[] = {
        {"a_key key", "key", 100, 6, false},
        {"keys key", "key", 100, 5, false},
        {"key", "key", 3, 0, false},
        {"xkey", "key", 100, -1, false},
        {"key9 (key)", "key", 100, 6, false},
        {"akey key", "key", 6, -1, false}, // the real word ends after n
        {"a KEY", "key", 100, 2, true},
        {"a KEY", "key", 100, -1, false},
        {"abc", "", 100, -1, false}, // an empty word has no boundaries
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.word) + " in " + c.text);
        const char* found = c.noCase ? FindWordNoCase(c.text, c.word, c.n) : FindWord(c.text, c.word, c.n);
        EXPECT_EQ(IndexIn(c.text, found), c.found);
    }
}

TEST(StringCharacters, UpperCaseAndInvalidFileNameCharacters)
{
    char text[] = "abC1-z";
    ToUpper(text);
    EXPECT_STREQ(text, "ABC1-Z");
    // Passing null must simply return, so there is no result to check.
    ToUpper(nullptr);

    EXPECT_TRUE(HasInvalidFileNameChar("a:b"));
    EXPECT_FALSE(HasInvalidFileNameChar("a.b"));
    EXPECT_FALSE(HasInvalidFileNameChar("a\\b")); // the backslash is not among them
    EXPECT_FALSE(HasInvalidFileNameChar(nullptr));
    for (const char* bad : {"*", "/", ":", ">", "<", "|", "?", "\""})
    {
        // The bad character comes last, after a valid name, so a check of the first character
        // alone would miss it.
        EXPECT_TRUE(HasInvalidFileNameChar((std::string("name") + bad).c_str())) << bad;
    }
}
