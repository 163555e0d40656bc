// The status reply's text scan: values found by their quoted keys, the two skipped
// characters, compact JSON giving wrong values, and bodies that end early.

#include "agent/wire/StatusScan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace Agent;

namespace
{
// The value found, or "<absent>".
std::string Value(std::string_view body, std::string_view key)
{
    // The "<absent>" text keeps a missing key apart from a value that was found but is empty, as
    // "session" is in the first test.
    std::string_view value;
    return FindJsonValue(body, key, value) ? std::string(value) : std::string("<absent>");
}
} // namespace

TEST(StatusScan, ValuesOfTheAgentsLayout)
{
    // The blank after each colon matters: the scan steps over two characters behind the key's
    // closing quote, here the colon and the blank, and then looks for the opening quote.
    const std::string body = R"({"version": "1.2.3.4", "pid": 4242, "user_id": "1000", "authorization": "tok\"en", "session": ""})";
    EXPECT_EQ(Value(body, "version"), "1.2.3.4");
    EXPECT_EQ(Value(body, "user_id"), "1000");
    EXPECT_EQ(Value(body, "authorization"), "tok\\\"en") << "escapes are not decoded";
    EXPECT_EQ(Value(body, "session"), "");
    EXPECT_EQ(Value(body, "missing"), "<absent>");
    int pid = 0;
    EXPECT_TRUE(FindJsonInt(body, "pid", pid));
    EXPECT_EQ(pid, 4242);
}

TEST(StatusScan, CompactJsonYieldsWrongValuesAsTheScanReadsIt)
{
    // Without blanks the two skipped characters are the colon and the value's opening quote. For
    // "version" the next quote found is the one that closes 1.2, so the value read is the comma
    // before "user_id".
    const std::string body = R"({"version":"1.2","user_id":"7","authorization":"abc"})";
    // Each value runs from its own closing quote to the next quote.
    EXPECT_EQ(Value(body, "version"), ",");
    EXPECT_EQ(Value(body, "user_id"), ",");
    EXPECT_EQ(Value(body, "authorization"), "<absent>") << "the last value has no quote after its own";
}

TEST(StatusScan, BodiesEndingEarlyHaveNoValueAndAreNeverReadPast)
{
    // Each body stops one step further along the scan. In the last one the only quote after the
    // value is escaped, so it does not close the value and the text runs out.
    const struct
    {
        const char* name;
        std::string body;
    } cases[] = {
        {"ends at the key", R"({"version")"},
        {"one after the key", R"({"version":)"},
        {"two after the key", R"({"version": )"},
        {"no opening quote", R"({"version": 5})"},
        {"no closing quote", R"({"version": "1.2)"},
        {"closing quote escaped", R"({"version": "1.2\")"},
    };
    for (const auto& c : cases)
    {
        // A copy of exactly the body's size, so reading past it is an AddressSanitizer finding.
        const std::unique_ptr<char[]> exact(new char[c.body.size()]);
        // Just the body's bytes are copied, with no terminating zero, so a scan that relied on one
        // would run past the block.
        std::memcpy(exact.get(), c.body.data(), c.body.size());
        EXPECT_EQ(Value(std::string_view(exact.get(), c.body.size()), "version"), "<absent>") << c.name;
    }
}

TEST(StatusScan, ExtractCopiesOnlyWhatFits)
{
    // 31 characters and the terminating zero fill the 32 bytes exactly. 32 characters would need
    // 33, so that value is refused whole, not cut, and the buffer keeps "old".
    const std::string body = R"({"version": ")" + std::string(31, 'v') + R"(", "session": ")" + std::string(32, 's') + R"("})";
    char version[32] = "old";
    EXPECT_TRUE(ExtractJsonString(body, "version", version));
    EXPECT_EQ(std::string(version), std::string(31, 'v'));
    char session[32] = "old";
    EXPECT_FALSE(ExtractJsonString(body, "session", session));
    EXPECT_STREQ(session, "old");
}

TEST(StatusScan, NumbersAfterTheKey)
{
    // The number may directly follow the colon or stand in quotes, but it needs a digit first, so
    // ".5" fails. Both ends of the int range are accepted, and one above the top is a failure, not
    // a clamped value. The lowest value is written as a subtraction because 2147483648 is no int
    // literal.
    const struct
    {
        const char* body;
        bool ok;
        int value;
    } cases[] = {
        {R"({"pid": 12})", true, 12},
        {R"({"pid": -7})", true, -7},
        {R"({"pid":5})", true, 5},
        {R"({"pid": "33"})", true, 33},
        {R"({"pid": abc})", false, 99},
        {R"({"pid": .5})", false, 99},
        {R"({"pid": 2147483647})", true, 2147483647},
        {R"({"pid": -2147483648})", true, -2147483647 - 1},
        {R"({"pid": 2147483648})", false, 99},
        {R"({"pid": 99999999999999999999})", false, 99},
        {R"({"other": 1})", false, 99},
    };
    for (const auto& c : cases)
    {
        // 99 occurs in no body, so finding it afterwards proves that a failed call left the output
        // alone.
        int value = 99;
        EXPECT_EQ(FindJsonInt(c.body, "pid", value), c.ok) << c.body;
        EXPECT_EQ(value, c.value) << c.body;
    }
}
