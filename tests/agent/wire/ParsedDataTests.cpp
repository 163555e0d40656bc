// The Agent client's JSON document: parsing, the reading rules of its member readers,
// and the setters with the name list.

#include "agent/wire/ParsedData.h"

#include <gtest/gtest.h>

#include <string>

using namespace Agent;

namespace
{
// A parse failure is reported with its text but does not end the test, because a fatal gtest
// assertion cannot be used in a function that returns a value. The caller then goes on with
// whatever ParseJson left in the document.
ParsedData Parse(const std::string& text)
{
    ParsedData data;
    EXPECT_TRUE(ParseJson(text, data)) << text;
    return data;
}
} // namespace

TEST(ParsedDataParse, EmptyBodyIsAnEmptyObjectAndAnythingElseMustBeOneObject)
{
    // Starting from a filled document shows that parsing empty text clears the old member instead
    // of merely adding nothing.
    ParsedData data = Parse(R"({"a": 1})");
    EXPECT_TRUE(ParseJson("", data));
    EXPECT_TRUE(data.Object().Empty());
    EXPECT_TRUE(data.Names().empty());
    // A single space is refused although the empty text is accepted, and text after a complete
    // object is refused too.
    for (const char* bad : {"[]", "1", "\"x\"", "{", "{\"a\": 1} x", "not json", "{\"a\":}", " "})
    {
        // Refilled on each pass, since the failed parse before it left the document empty and the
        // check below would then prove nothing.
        data = Parse(R"({"a": 1})");
        EXPECT_FALSE(ParseJson(bad, data)) << bad;
        EXPECT_TRUE(data.Object().Empty()) << "a failed parse leaves an empty document";
        EXPECT_TRUE(data.Names().empty());
    }
    // A body with a byte 0 inside is read by its length.
    EXPECT_FALSE(ParseJson(std::string("{}\0", 3), data));
    // The zero is written here as a JSON escape of six plain characters, so the text holds no raw
    // zero byte and parses.
    EXPECT_TRUE(ParseJson(std::string("{\"a\": \"x\\u0000y\"}"), data));
}

TEST(ParsedDataParse, NamesFollowTheDocumentOnceEach)
{
    const ParsedData data = Parse(R"({"b": 1, "a": 2, "b": 3})");
    EXPECT_EQ(data.Names(), (std::vector<std::string>{"b", "a"}));
    int b = 0;
    EXPECT_TRUE(data.GetInt("b", b));
    EXPECT_EQ(b, 1) << "the first member of a name counts";
}

TEST(ParsedDataRead, ScalarReadersTakeOnlyTheirTypeAndLeaveTheTargetOtherwise)
{
    // Whole-number reads cut toward zero, so 3.9 gives 3 and -2.5 gives -2, not -3. 3e9 is too
    // large for a 32-bit int but fits 64 bits; 1e19 fits neither.
    const ParsedData data = Parse(R"({"i": 3.9, "n": -2.5, "big": 3e9, "huge": 1e19, "s": "7", "t": true,)"
                                  R"( "z": null, "d": 0.25, "neg64": -9007199254740993})");
    struct IntCase
    {
        const char* name;
        bool ok;
        int value;
    } ints[] = {{"i", true, 3}, {"n", true, -2}, {"big", false, 42}, {"s", false, 42},
                {"t", false, 42}, {"z", false, 42}, {"missing", false, 42}};
    for (const IntCase& c : ints)
    {
        // 42 marks an untouched target: a refused read must return false and leave it there.
        int value = 42;
        EXPECT_EQ(data.GetInt(c.name, value), c.ok) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    struct Int64Case
    {
        const char* name;
        bool ok;
        // The neg64 member ends in 3 but is expected to read as 2: its size is 2^53 + 1, which a
        // double cannot hold, so it rounds to -2^53.
        long long value;
    } int64s[] = {{"i", true, 3}, {"n", true, -2}, {"big", true, 3000000000LL}, {"huge", false, 42},
                  {"s", false, 42}, {"neg64", true, -9007199254740992LL}};
    for (const Int64Case& c : int64s)
    {
        long long value = 42;
        EXPECT_EQ(data.GetInt64(c.name, value), c.ok) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    double d = 1;
    EXPECT_TRUE(data.GetDouble("d", d));
    EXPECT_EQ(d, 0.25);
    EXPECT_FALSE(data.GetDouble("s", d));
    bool flag = false;
    EXPECT_TRUE(data.GetBool("t", flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(data.GetBool("i", flag));
    std::string text = "keep";
    EXPECT_FALSE(data.GetString("i", text));
    EXPECT_EQ(text, "keep");
    EXPECT_TRUE(data.GetString("s", text));
    EXPECT_EQ(text, "7");
}

TEST(ParsedDataRead, ArrayReadersFollowTheArrayRules)
{
    const ParsedData data = Parse(R"({"mixed": ["enUS", 5], "numbers": [5], "empty": [], "no": "x",)"
                                  R"( "values": [1.5, "a", -2.7, 1e30], "texts": ["a", "b"]})");
    // Three outcomes are told apart. An array with at least one fitting element, or none at all,
    // succeeds, and misfits are skipped. An array of misfits only fails and empties the target. A
    // missing member or a non-array fails and leaves "old" in place.
    struct Case
    {
        const char* name;
        bool ok;
        std::vector<std::string> texts;
    } cases[] = {
        {"mixed", true, {"enUS"}},
        {"numbers", false, {}},
        {"empty", true, {}},
        {"no", false, {"old"}},
        {"missing", false, {"old"}},
        {"texts", true, {"a", "b"}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> texts = {"old"};
        EXPECT_EQ(data.GetStringArray(c.name, texts), c.ok) << c.name;
        EXPECT_EQ(texts, c.texts) << c.name;
    }
    std::vector<double> doubles;
    EXPECT_TRUE(data.GetDoubleArray("values", doubles));
    EXPECT_EQ(doubles, (std::vector<double>{1.5, -2.7, 1e30}));
    std::vector<long long> int64s;
    EXPECT_TRUE(data.GetInt64Array("values", int64s));
    EXPECT_EQ(int64s, (std::vector<long long>{1, -2})) << "a number outside int64 is no element";
    // The vector still holds 1 and -2 here, so finding it empty afterwards shows that the failed
    // read cleared it.
    EXPECT_FALSE(data.GetInt64Array("texts", int64s));
    EXPECT_TRUE(int64s.empty());
}

TEST(ParsedDataRead, StringMapStopsAtTheFirstMemberThatIsNoText)
{
    const ParsedData data = Parse(R"({"ok": {"a": "1", "b": "2"}, "bad": {"a": "1", "b": 2, "c": "3"}, "no": []})");
    std::map<std::string, std::string> map = {{"old", "x"}};
    EXPECT_TRUE(data.GetStringMap("ok", map));
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    // The map still holds both entries of "ok". The read drops them, stores a, then stops at the
    // number in b, so c is not reached and the false result comes with a partly filled map.
    EXPECT_FALSE(data.GetStringMap("bad", map));
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "1"}}));
    map = {{"old", "x"}};
    // An array is not an object, so the map is not even cleared.
    EXPECT_FALSE(data.GetStringMap("no", map));
    EXPECT_EQ(map.size(), 1u);
}

TEST(ParsedDataWrite, SettersReplaceOrAddAndTheNameListGrows)
{
    ParsedData data = Parse(R"({"a": 1})");
    data.SetBool("b", true);
    // Replacing a keeps its first place in both the name list and the written text, while new
    // names are appended in call order.
    data.SetInt("a", 2);
    data.SetString("s", "quote \" and \\ and \n");
    data.SetInt64("big", 3000000000LL);
    EXPECT_EQ(data.Names(), (std::vector<std::string>{"a", "b", "s", "big"}));
    EXPECT_EQ(data.Write(), R"({"a":2,"b":true,"s":"quote \" and \\ and \u000a","big":3000000000})");
    ParsedData back;
    ASSERT_TRUE(ParseJson(data.Write(), back));
    std::string s;
    EXPECT_TRUE(back.GetString("s", s));
    EXPECT_EQ(s, "quote \" and \\ and \n");
}
