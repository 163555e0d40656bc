#include "core/text/String.h"

#include "tests/support/ExactBuffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvorne;
using namespace Halvorne::String;
using TestSupport::ExactBuffer;

TEST(StringReplace, ReplacesEveryOccurrence)
{
    struct Case
    {
        const char* text;
        const char* find;
        const char* with;
        bool caseSensitive;
        bool wholeWord;
        u32 size;
        const char* expected;
        bool givesOut; // else the input text comes back
    };
    const Case cases[] = {
        {"x%I64dy", "%I64", "%ll", true, false, 64, "x%lldy", true},
        {"%I64d%I64u", "%I64", "%ll", true, false, 64, "%lld%llu", true},
        {"plain %d", "%I64", "%ll", true, false, 64, "plain %d", false},
        {"aXbxc", "x", "-", false, false, 64, "a-b-c", true},
        {"aXbxc", "x", "-", true, false, 64, "aXb-c", true},
        {"a-b-c", "-", nullptr, true, false, 64, "abc", true},
        {"key keys akey key", "key", "K", true, true, 64, "K keys akey K", true},
        {"Key KEYS", "key", "k", false, true, 64, "k KEYS", true},
        // After a replacement the text before it still bounds the next word.
        {"-a-a", "-a", "X", true, true, 64, "X-a", true},
        // Out of room: the part before and as much of the replacement as fits.
        {"abcXdef", "X", "123", true, false, 6, "abc12", true},
        // Out of room before the occurrence: only the part before, nothing replaced.
        {"abcdefX", "X", "1", true, false, 4, "abc", false},
        {"aXbcdef", "X", "Y", true, false, 5, "aYbc", true},
        // An empty find would match without moving on.
        {"abc", "", "x", true, false, 64, "abc", false},
        {"abc", nullptr, "x", true, true, 64, "abc", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " find " + (c.find ? c.find : "(null)"));
        ExactBuffer out(c.size);
        const char* result = Replace(c.text, out.Data(), c.size, c.find, c.with, c.caseSensitive, c.wholeWord);
        EXPECT_STREQ(out.Data(), c.expected);
        EXPECT_EQ(result, c.givesOut ? out.Data() : c.text);
    }
}

TEST(StringReplace, NoOutputOrNoTextGivesTheText)
{
    const char* text = "abc";
    EXPECT_EQ(Replace(text, nullptr, 10, "a", "b", true, false), text);
    char out[4] = "zzz";
    EXPECT_EQ(Replace(nullptr, out, sizeof out, "a", "b", true, false), nullptr);
    ExactBuffer none(0);
    EXPECT_EQ(Replace(text, none.Data(), 0, "a", "b", true, false), text);
}
