// Relative names from outside: which may be joined to a base folder at all, and which
// name their entry one way only.
#include "core/text/RelativeName.h"

#include <gtest/gtest.h>

#include <string>

using Halvorne::File::HasOnlyPlainComponents;
using Halvorne::File::IsSafeRelativeName;

namespace
{
TEST(RelativeName, SafeAndPlainNames)
{
    struct Case
    {
        // A std::string keeps the zero byte inside "a\0b"; a plain C string would end at "a".
        std::string name;
        bool safe;
        bool plain;
    };
    // Neither answer implies the other: "a/../b" is plain but not safe, "a//b" is safe but not
    // plain. A caller that needs both properties has to ask both. Dots matter only as a whole
    // component, so "..a/b.." passes both, and a trailing separator counts as an empty last
    // component.
    const Case cases[] = {
        {"a", true, true},
        {"dir/sub/f", true, true},
        {"dir\\sub\\f", true, true},
        {"..a/b..", true, true},
        {".hidden", true, true},
        {"", false, false},
        {"/abs", false, false},
        {"\\abs", false, false},
        {"..", false, true},
        {"a/../b", false, true},
        {"a\\..\\b", false, true},
        {"a/..", false, true},
        {std::string("a\0b", 3), false, true},
        {".", true, false},
        {"./x", true, false},
        {"a/./b", true, false},
        {"a\\.\\b", true, false},
        {"a//b", true, false},
        {"a/", true, false},
        {"a\\", true, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(IsSafeRelativeName(c.name), c.safe) << c.name;
        EXPECT_EQ(HasOnlyPlainComponents(c.name), c.plain) << c.name;
    }
}
} // namespace
