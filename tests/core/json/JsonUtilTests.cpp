// The typed member readers: which members count as the wanted kind, what is stored,
// and that out is left alone whenever the answer is false.
#include "core/json/JsonUtil.h"

#include "platform/JsonReader.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace
{
json::Object Members()
{
    // Names given twice are kept apart on purpose: "dup" is a string first and a number later,
    // "dup2" the other way round, which shows that the first one decides. The near values have
    // whole parts that just fit an int, while "over" and "under" are one step outside. "floatMax"
    // is the largest float written as a double.
    json::Object object = json::ReadObject(R"({
        "text": "hello", "empty": "", "five": 5, "plus": 2.9, "minus": -2.9, "yes": true, "no": false,
        "numeric": "5", "truth": "true", "null": null, "object": {}, "array": [],
        "dup": "first", "dup": 7, "dup2": 1, "dup2": "second", "Case": 1,
        "intMax": 2147483647, "intMin": -2147483648, "nearMax": 2147483647.9, "nearMin": -2147483648.9,
        "over": 2147483648, "under": -2147483649, "huge": 3e300,
        "floatMax": 3.4028234663852886e38, "floatOver": 3.5e38, "floatUnder": -1e39, "tiny": 1e-300,
        "mix": [1, "x", 2.5], "strings": ["x", "y"], "bools": [true, 1, false, "true", null],
        "numbers": [1, 2], "floats": [1e39, 1, -1e39], "floatsOver": [1e39]
    })");
    // JSON text has no way to write NaN or an infinity, so these three members are added after
    // parsing.
    object.Append("nan", std::numeric_limits<double>::quiet_NaN());
    object.Append("inf", std::numeric_limits<double>::infinity());
    object.Append("minusInf", -std::numeric_limits<double>::infinity());
    return object;
}

// Runs a reader with out preset to a sentinel; gives the stored value, or nothing
// when the reader said false, after checking that out kept the sentinel then.
template <typename T, typename Reader>
std::optional<T> ReadMember(Reader reader, const std::string& name, const T& sentinel)
{
    // Parsed once for each combination of T and Reader and then shared by the calls. It is const,
    // so no case can affect the next.
    static const json::Object object = Members();
    T out = sentinel;
    if (!reader(object, name, out))
    {
        EXPECT_EQ(out, sentinel) << name << ": out changed although the reader said false";
        return std::nullopt;
    }
    return out;
}
} // namespace

TEST(JsonUtil, GetInt)
{
    // The fraction is dropped toward zero, so 2.9 gives 2 and -2.9 gives -2. The range applies to
    // what is left: 2147483647.9 becomes 2147483647 and is taken, while 2147483648 is refused.
    // Strings, booleans and null are not converted, and names are matched with their case.
    const struct
    {
        const char* name;
        // No value means that the reader must answer false. The smallest int is written as
        // -2147483647 - 1 in the rows because 2147483648 does not fit an int, so negating it would
        // give a wider type.
        std::optional<int> value;
    } cases[] = {
        {"five", 5},
        {"plus", 2},
        {"minus", -2},
        {"intMax", 2147483647},
        {"intMin", -2147483647 - 1},
        {"nearMax", 2147483647},
        {"nearMin", -2147483647 - 1},
        {"dup2", 1},
        {"over", std::nullopt},
        {"under", std::nullopt},
        {"huge", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"minusInf", std::nullopt},
        {"yes", std::nullopt},
        {"numeric", std::nullopt},
        {"null", std::nullopt},
        {"array", std::nullopt},
        {"dup", std::nullopt}, // the first "dup" is a string
        {"case", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases)
    {
        // The sentinel differs from every expected number, so a reader that says true without
        // storing anything fails as well.
        EXPECT_EQ(ReadMember<int>(JsonUtil::GetInt, c.name, 12345), c.value) << c.name;
    }
}

TEST(JsonUtil, GetFloat)
{
    // A finite number beyond the float range is refused, such as 3.5e38 against a largest float of
    // about 3.4028e38, but an infinity passes as it is. A number too small for a float is no
    // failure: 1e-300 is stored as 0.
    const struct
    {
        const char* name;
        std::optional<float> value;
    } cases[] = {
        {"five", 5.0f},
        {"plus", 2.9f},
        {"floatMax", FLT_MAX},
        {"tiny", 0.0f},
        {"inf", std::numeric_limits<float>::infinity()},
        {"minusInf", -std::numeric_limits<float>::infinity()},
        {"floatOver", std::nullopt},
        {"floatUnder", std::nullopt},
        {"huge", std::nullopt},
        {"yes", std::nullopt},
        {"numeric", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ReadMember<float>(JsonUtil::GetFloat, c.name, 123.0f), c.value) << c.name;
    }
    // NaN is unequal even to itself, so it cannot stand in the table and is read here directly.
    float out = 0;
    EXPECT_TRUE(JsonUtil::GetFloat(Members(), "nan", out));
    EXPECT_TRUE(std::isnan(out));
}

TEST(JsonUtil, GetDouble)
{
    // 3e300 is accepted here although the int and float readers refuse it. Whole numbers count
    // too, so 5 is read as 5.0.
    const struct
    {
        const char* name;
        std::optional<double> value;
    } cases[] = {
        {"plus", 2.9},
        {"huge", 3e300},
        {"five", 5.0},
        {"yes", std::nullopt},
        {"null", std::nullopt},
        {"numeric", std::nullopt},
        {"object", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ReadMember<double>(JsonUtil::GetDouble, c.name, -1.0), c.value) << c.name;
    }
}

TEST(JsonUtil, GetString)
{
    // Nothing is converted to text, so the number 5 is refused while "5" is taken. An empty string
    // is a success and so can be told from a missing member. For "dup2" the first entry is a
    // number, and the string after it is not looked for.
    const struct
    {
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"text", "hello"},       {"empty", ""},          {"numeric", "5"},          {"dup", "first"},
        {"five", std::nullopt},  {"yes", std::nullopt},  {"null", std::nullopt},    {"dup2", std::nullopt},
        {"array", std::nullopt}, {"Text", std::nullopt}, {"missing", std::nullopt},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ReadMember<std::string>(JsonUtil::GetString, c.name, "unchanged"), c.value) << c.name;
    }
}

TEST(JsonUtil, GetBool)
{
    // Only true and false themselves count. The number 5 and the text "true" are refused.
    const struct
    {
        const char* name;
        std::optional<bool> value;
    } cases[] = {
        {"yes", true},
        {"no", false},
        {"five", std::nullopt},
        {"truth", std::nullopt},
        {"null", std::nullopt},
        {"object", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases)
    {
        // The sentinel is each expected value's opposite, so a stray write shows.
        const bool sentinel = c.value ? !*c.value : true;
        EXPECT_EQ(ReadMember<bool>(JsonUtil::GetBool, c.name, sentinel), c.value) << c.name;
        // A refused read is tried with both sentinels, since a bool has just two values: a stray
        // write of true would go unseen while the sentinel is true, and the same holds for false.
        if (!c.value)
        {
            EXPECT_EQ(ReadMember<bool>(JsonUtil::GetBool, c.name, false), std::nullopt) << c.name;
        }
    }
}

TEST(JsonUtil, GetFloatArray)
{
    // Not empty and unlike any result in the table, so an emptied vector can be told from an
    // untouched one.
    const std::vector<float> sentinel{42.0f, 43.0f};
    const struct
    {
        const char* name;
        // The answer is true when at least one element was taken or the array was empty from the
        // start. An array with elements of which none fits gives false and still empties out,
        // while a member that is no array gives false and leaves out alone. In "mix" the string is
        // passed over, and 1 and 2.5 are kept in order.
        bool result;
        std::vector<float> out;
    } cases[] = {
        // clang-format off
        {"mix", true, {1.0f, 2.5f}},
        {"numbers", true, {1.0f, 2.0f}},
        {"array", true, {}},
        {"floats", true, {1.0f}},    // numbers a float cannot hold are skipped
        {"strings", false, {}},      // an array, but nothing taken: emptied
        {"floatsOver", false, {}},
        {"five", false, sentinel},   // no array: untouched
        {"object", false, sentinel},
        {"missing", false, sentinel},
        // clang-format on
    };
    const json::Object object = Members();
    for (const auto& c : cases)
    {
        // Each case starts from a new copy, so what one case stored cannot pass for the result of
        // the next.
        std::vector<float> out = sentinel;
        EXPECT_EQ(JsonUtil::GetFloatArray(object, c.name, out), c.result) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(JsonUtil, GetBoolArray)
{
    // Longer than any list read below, so elements left over from before the call would show.
    const std::vector<bool> sentinel{true, true, true};
    // From [true, 1, false, "true", null] only the two booleans are taken, in their order.
    // "numbers" is an array without a boolean, so the answer is false and out is emptied. "yes" is
    // a boolean but no array, so out keeps its three elements.
    const struct
    {
        const char* name;
        bool result;
        std::vector<bool> out;
    } cases[] = {
        {"bools", true, {true, false}}, {"array", true, {}},      {"numbers", false, {}},
        {"strings", false, {}},         {"yes", false, sentinel}, {"missing", false, sentinel},
    };
    const json::Object object = Members();
    for (const auto& c : cases)
    {
        std::vector<bool> out = sentinel;
        EXPECT_EQ(JsonUtil::GetBoolArray(object, c.name, out), c.result) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
}
