/*
 * Checks json::String against std::string, which serves as the reference for every expected value.
 * One table of texts, with lengths on both sides of the in-place limit, feeds the tests of
 * holding, copying, moving and self-assignment. The remaining tests cover comparison and
 * conversion, and fix the sizes that elements and members get from this string at compile time.
 */
#include "platform/Json.h"
#include "platform/JsonString.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace
{
// Texts on both sides of the in-place limit, with NULs inside.
const std::string kTexts[] = {
    "",
    "a",
    std::string("n\0l", 3),
    "fourteen chars",
    "fifteen chars!!",
    "sixteen chars!!!",
    std::string("long with a NUL \0 inside, on the heap", 38),
    std::string(1000, 'x'),
};

TEST(JsonString, HoldsEveryTextWithItsTerminator)
{
    static_assert(sizeof(json::String) == 16);
    for (const std::string& text : kTexts)
    {
        const json::String held(text);
        EXPECT_EQ(held.size(), text.size());
        EXPECT_EQ(held.View(), text);
        EXPECT_EQ(held.str(), text);
        EXPECT_EQ(held.c_str()[held.size()], '\0') << "terminated: " << text.size();
        EXPECT_EQ(held.empty(), text.empty());
    }
}

TEST(JsonString, CopiesMovesAndAssignsAcrossTheLimit)
{
    for (const std::string& from : kTexts)
    {
        for (const std::string& to : kTexts)
        {
            json::String a(from);
            json::String b(to);
            // b already holds a text, so each assignment also has to replace old contents. The two
            // loops cover every pairing of short and long.
            b = a;
            EXPECT_EQ(b, from);
            EXPECT_EQ(a, from) << "a copy leaves its source";
            json::String c(std::move(a));
            EXPECT_EQ(c, from);
            // This is a firmer promise than std::string gives, whose moved-from value is
            // unspecified.
            EXPECT_TRUE(a.empty()) << "a moved-from string is empty";
            b = std::move(c);
            EXPECT_EQ(b, from);
            b = to;
            EXPECT_EQ(b, to);
        }
    }
}

TEST(JsonString, AssignsFromItsOwnText)
{
    for (const std::string& text : kTexts)
    {
        json::String held(text);
        const json::String& self = held;
        held = self;
        EXPECT_EQ(held, text);
        // The view points into the storage of the string being assigned, so that text must not be
        // released or overwritten before it is copied. The 1000-character text ends up as its own
        // last 500 characters.
        held = held.View().substr(held.size() / 2);
        EXPECT_EQ(held, text.substr(text.size() / 2)) << "a part of its own text";
    }
}

TEST(JsonString, ComparesAndConvertsLikeText)
{
    const json::String name("bravo");
    EXPECT_TRUE(name == "bravo");
    EXPECT_TRUE(name == std::string("bravo"));
    EXPECT_TRUE(std::string("bravo") == name);
    EXPECT_FALSE(name == "brav");
    EXPECT_LT(json::String("alpha"), name);
    EXPECT_GT(json::String("bravo2"), name);
    const std::string copied = name;
    EXPECT_EQ(copied, "bravo");
    EXPECT_EQ("[" + name + "]", "[bravo]");
    std::map<std::string, int> keyed;
    // The map's key type is std::string, so the name converts implicitly.
    keyed[name] = 1;
    EXPECT_EQ(keyed.at("bravo"), 1);
}

TEST(JsonString, ElementsAndMembersStayCompact)
{
    // What a document costs per value: a name and an element of 16 + 16 bytes.
    static_assert(sizeof(json::UnknownElement) == 16);
    static_assert(sizeof(json::Member) == 32);
    json::Object object;
    object.Append(std::string(40, 'k'), json::UnknownElement(std::string(40, 'v')));
    object["short"] = "value";
    EXPECT_EQ(object.begin()->name, std::string(40, 'k'));
    EXPECT_EQ(object["short"].AsString(), "value");
    json::UnknownElement copy = json::UnknownElement(object);
    EXPECT_EQ(copy.AsObject().begin()->element.AsString(), std::string(40, 'v'));
}
} // namespace
