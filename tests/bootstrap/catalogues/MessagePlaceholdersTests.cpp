/*
 * Checks how values replace "{key}" marks in a message. FillPlaceholder handles one key in place,
 * FillMessagePlaceholders applies a set of details one after the other, and PlaceholderKeys lists
 * the keys that a text still asks for.
 */
#include "bootstrap/catalogues/MessagePlaceholders.h"

#include <gtest/gtest.h>

using namespace Bootstrapper;

TEST(MessagePlaceholders, FillPlaceholderCases)
{
    struct Case
    {
        const char* text;
        const char* key;
        const char* value;
        const char* expected;
    };
    // The suffixes "bytes" and "bps" are accepted and vanish with the braces; the value itself
    // goes in unchanged. An empty value removes the placeholder.
    const Case cases[] = {
        {"open {file} now", "file", "a", "open a now"},
        {"{filename} and {file}", "file", "a", "{filename} and a"},   // a longer name is no placeholder
        {"{size:bytes} left", "size", "10", "10 left"},
        {"{size:bps} rate", "size", "10", "10 rate"},
        {"{size:kb} x", "size", "10", "{size:kb} x"},                // an unknown suffix stays
        {"{file} {file}", "file", "{file}", "{file} {file}"},         // inserted once each, never re-expanded
        {"{file}{file}", "file", "x", "xx"},
        {"end {file", "file", "x", "end {file"},                     // needle at the very end
        {"none here", "file", "x", "none here"},
        {"{file}", "file", "", ""},
    };
    for (const Case& c : cases)
    {
        std::string text = c.text;
        FillPlaceholder(text, c.key, c.value);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(MessagePlaceholders, DetailsFillInKeyOrderAndUnusedKeysAreIgnored)
{
    std::string text = "{a} {b} {c}";
    // Filling "a" gives "1 {b} {c}", then "b" gives "1 {a} {c}". The order of the keys decides,
    // not the order in this list, and "{c}" stays because it has no value.
    FillMessagePlaceholders(text, {{"b", "{a}"}, {"a", "1"}, {"unused", "z"}});
    // "a" fills first, so the "{a}" that "b" brings stays as it is.
    EXPECT_EQ(text, "1 {a} {c}");
}

TEST(MessagePlaceholders, PlaceholderKeysFindWhatFillPlaceholderWouldFill)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> keys;
    };
    // Keys come in the order of the text, without their suffix. Empty, unclosed or blank-holding
    // braces and unknown suffixes yield none.
    const Case cases[] = {
        {"none here", {}},
        {"{game_name} needs {min_spec}", {"game_name", "min_spec"}},
        {"{size:bytes} at {rate:bps}", {"size", "rate"}},
        {"{size:kb} {} { x} {open", {}},
        {"{{file}}", {"file"}},
        {"end {", {}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(PlaceholderKeys(c.text), c.keys) << c.text;
    }
}
