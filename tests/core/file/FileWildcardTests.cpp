/*
 * Checks the wildcard matcher with a table of names and patterns, then with null arguments, and
 * last with a pattern whose many stars would swamp a matcher that retries every split.
 */
#include "core/file/FileApi.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvorne;

namespace
{
TEST(FileWildcard, Table)
{
    const struct
    {
        const char* name;
        const char* pattern;
        bool match;
    } rows[] = {
        {"Data.BIN", "*.bin", true}, // letters compare without case
        {"abc", "a?c", true},
        {"ac", "a?c", false},   // '?' needs a character
        {"x*y", "x\\*y", true}, // an escaped star is literal
        {"xay", "x\\*y", false},
        {"xa", "*A", false}, // after a star the name moves to exactly that character
        {"xAa", "*A", true}, // ... and from there tries without case
        {"Aa", "*A", true},
        {"", "", true},
        {"", "*", true},
        {"abc", "*", true},
        {"abc", "**c", true},
        {"abc", "abc*", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"a\\", "a\\", true}, // a trailing backslash is literal
        {"ab", "a\\", false},
        {"readme.txt", "*.t?t", true},
        {"readme.txt", "*e*e*", true},
        {"readme.txt", "*e*e*e*", false},
        {"readme.ee", "*e*e*", true},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*x", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*c", false},
        {"file.tar.gz", "*.gz", true},
        {"file.tar.gz", "*.tar", false},
        {"abc", "?*", true},
        {"", "?", false},
    };
    for (const auto& row : rows)
    {
        // The pair is printed on failure because the rows have no names of their own.
        EXPECT_EQ(File::WildcardMatch(row.name, row.pattern), row.match) << row.name << " / " << row.pattern;
    }
    // Null on either side is no match, even against a star that accepts the empty name.
    EXPECT_FALSE(File::WildcardMatch(nullptr, "*"));
    EXPECT_FALSE(File::WildcardMatch("a", nullptr));
}

TEST(FileWildcard, ManyStarsOnALongNameStayFast)
{
    // No time is measured: a matcher that backtracks through every star would simply not finish
    // here.
    const std::string name(5000, 'a');
    std::string pattern;
    for (int i = 0; i < 200; ++i)
    {
        pattern += "*a";
    }
    // The name holds no 'b', so failure is certain, but trying each way to share 5000 letters
    // among 200 stars would take exponential time.
    EXPECT_FALSE(File::WildcardMatch(name.c_str(), (pattern + "b").c_str()));
    // The 200 literal letters use 200 of the 5000, and the stars absorb the other 4800.
    EXPECT_TRUE(File::WildcardMatch(name.c_str(), pattern.c_str()));
}
} // namespace
