// Reading JSON text: what is accepted and how it reads, and every way of failing with
// the byte offset of the fault.
#include "platform/JsonReader.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using json::Array;
using json::Object;
using json::UnknownElement;

namespace
{
// The exception a text raises; fails the test when it reads.
json::ParseException ParseFailure(std::string_view text)
{
    try
    {
        (void)json::Read(text);
    }
    catch (const json::ParseException& error)
    {
        return error;
    }
    // ADD_FAILURE records the fault and carries on. FAIL would not compile here, because it
    // returns no value and this function must return one.
    ADD_FAILURE() << "read without error: " << testing::PrintToString(std::string(text));
    return json::ParseException("none", 0);
}

double ReadNumber(const std::string& text)
{
    return json::Read(text).AsNumber();
}

// Writes every opening piece first and then every closing piece, with nothing between them: depth
// 2 with brackets gives "[[]]". With an opening piece that ends in a colon, the innermost object
// is left without a value, and the caller has to insert one.
std::string Nested(std::size_t depth, const char* open, const char* close)
{
    std::string text;
    for (std::size_t level = 0; level < depth; ++level)
    {
        text += open;
    }
    for (std::size_t level = 0; level < depth; ++level)
    {
        text += close;
    }
    return text;
}
} // namespace

TEST(JsonReader, ReadsEachKind)
{
    EXPECT_TRUE(json::Read("null").IsNull());
    EXPECT_EQ(json::Read("true").AsBoolean(), true);
    EXPECT_EQ(json::Read(" false ").AsBoolean(), false);
    EXPECT_EQ(json::Read("\"text\"").AsString(), "text");
    EXPECT_EQ(json::Read("-12.5").AsNumber(), -12.5);
    EXPECT_TRUE(json::Read("[]").AsArray().Empty());
    // The two blanks inside the braces and the control characters around them must not count as
    // content.
    EXPECT_TRUE(json::Read("\r\n\t{ }\n").AsObject().Empty());

    const UnknownElement document = json::Read(R"({"list":[1,"two",[true,null],{"k":{}}],"":"empty name"})");
    const Array& list = document["list"].AsArray();
    ASSERT_EQ(list.Size(), 4u);
    EXPECT_EQ(list[0].AsNumber(), 1.0);
    EXPECT_EQ(list[1].AsString(), "two");
    EXPECT_TRUE(list[2][0].AsBoolean());
    EXPECT_TRUE(list[2][1].IsNull());
    EXPECT_TRUE(list[3]["k"].AsObject().Empty());
    EXPECT_EQ(document[""].AsString(), "empty name");
}

TEST(JsonReader, KeepsMembersInDocumentOrderWithDuplicates)
{
    const Object object = json::ReadObject(R"({"z":1,"a":"first","m":null,"a":2,"a":true})");
    std::vector<std::string> names;
    for (const json::Member& member : object)
    {
        names.push_back(member.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "m", "a", "a"}));
    EXPECT_EQ(object["a"].AsString(), "first");
    // A lookup by name answers with the first "a" only, so the later duplicates can be reached
    // just by position: index 3 holds 2 and index 4 holds true.
    EXPECT_EQ((object.begin() + 3)->element.AsNumber(), 2.0);
    EXPECT_TRUE((object.begin() + 4)->element.AsBoolean());
}

TEST(JsonReader, DecodesEscapes)
{
    const struct
    {
        const char* text;
        std::string value;
    } cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("a\u0000b")", std::string("a\0b", 3)},
        {"\"\xE2\x82\xAC \xF0\x9F\x98\x80\"", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json::Read(c.text).AsString(), c.value);
    }
    EXPECT_TRUE(json::ReadObject(R"({"\u006b":1})").Contains("k")) << "names are decoded too";
}

TEST(JsonReader, NumbersAreCorrectlyRoundedDoubles)
{
    EXPECT_EQ(ReadNumber("0"), 0.0);
    // The sign needs signbit, since -0.0 == 0.0 holds and a plain comparison would accept a lost
    // sign.
    EXPECT_TRUE(std::signbit(ReadNumber("-0")));
    EXPECT_EQ(ReadNumber("1E+2"), 100.0);
    EXPECT_EQ(ReadNumber("1e-2"), 0.01);
    EXPECT_EQ(ReadNumber("0.1"), 0.1);
    EXPECT_EQ(ReadNumber("0.30000000000000004"), 0.30000000000000004);
    // 0.30000000000000004 and 0.3 are different doubles, so a reader that drops the last digits of
    // a long fraction is caught here.
    EXPECT_NE(ReadNumber("0.30000000000000004"), 0.3);
    EXPECT_EQ(ReadNumber("2.2250738585072011e-308"), 2.2250738585072011e-308);
    // This is 2^53 + 1, exactly halfway between the doubles 2^53 and 2^53 + 2. The tie goes to the
    // one with the even significand, 2^53.
    EXPECT_EQ(ReadNumber("9007199254740993"), 9007199254740992.0) << "ties round to even";
    // One below the smallest signed 64-bit integer, and the next line is one above the largest
    // unsigned one. Neither may wrap or be clamped by integer arithmetic on the way to a double.
    EXPECT_EQ(ReadNumber("-9223372036854775809"), -9223372036854775808.0);
    EXPECT_EQ(ReadNumber("18446744073709551616"), 18446744073709551616.0);
    EXPECT_EQ(ReadNumber("123456789012345678901234567890"), 123456789012345678901234567890.0);
    EXPECT_EQ(ReadNumber("1.7976931348623157e308"), std::numeric_limits<double>::max());
    EXPECT_EQ(ReadNumber("4.9406564584124654e-324"), std::numeric_limits<double>::denorm_min());
    // The zeros after the point add to the exponent: 1e-21 times 1e-300 is 1e-321, a subnormal
    // that still has to come out nonzero.
    EXPECT_EQ(ReadNumber("0.000000000000000000001e-300"), 1e-321);
}

// Every number reads as the correctly rounded double of its own text, bit for bit,
// wherever it stands: the document's root, an array, a member, after any blank.
TEST(JsonReader, NumbersReadAsTheDoubleOfTheirText)
{
    // Hand-picked edges: signed zeros, the limits of 32-bit and 64-bit integers, the border
    // between normal and subnormal, and ties. The long fraction ending in 125 is 1 + 2^-53,
    // halfway between 1 and the next double, and the one ending in 124 lies just under that tie.
    std::vector<std::string> tokens = {
        "-0", "-0.0", "-0e0", "-0E-5", "0", "0.0", "4294967295", "4294967296", "-2147483648", "-2147483649",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "18446744073709551615", "18446744073709551616", "18446744073709551617", "9007199254740993",
        "9007199254740995", "-9007199254740993", "1e22", "1e23", "8.98846567431158e307", "2.2250738585072014e-308",
        "2.2250738585072012e-308", "4.9e-324", "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124", "0.1e1", "123.456e-2", "1E0"};
    // The seed is fixed, so a given build meets the same tokens on each run and a failure can be
    // repeated.
    std::mt19937_64 engine(1147);
    char text[64];
    for (int k = 0; k < 3000; ++k)
    {
        double value;
        const std::uint64_t bits = engine();
        // Random bits taken as a double spread the values over the whole range of exponents, which
        // random decimal values would not do. memcpy makes the reinterpretation well defined.
        std::memcpy(&value, &bits, sizeof value);
        // Infinities and NaNs have no spelling in JSON. The round is dropped whole, including its
        // random-digit token.
        if (!std::isfinite(value))
        {
            continue;
        }
        const char* formats[] = {"%.17g", "%.15g", "%.3e", "%.20e", "%.1f"};
        std::snprintf(text, sizeof text, formats[k % 5], value);
        // "%.1f" writes a large value out in full, up to more than 300 digits, and snprintf then
        // cuts it to 63 characters. Such a text no longer stands for the value, and the length
        // test keeps it out. The other formats stay below 40 characters.
        if (std::strlen(text) < 40)
        {
            tokens.push_back(text);
        }
        // Random digits: long integers, fractions and exponents of either sign.
        std::string digits = engine() % 2 ? "-" : "";
        // The first digit is 1 to 9, because JSON allows no leading zero before further digits.
        digits += std::to_string(1 + engine() % 9);
        for (std::uint64_t n = engine() % 25; n > 0; --n)
        {
            digits += static_cast<char>('0' + engine() % 10);
        }
        if (engine() % 2)
        {
            digits += "." + std::to_string(engine() % 1000000);
        }
        if (engine() % 2)
        {
            // The exponent stays below 280. With at most 25 digits before the point, a token is
            // under 1e25 * 1e279 = 1e304, so it fits a double, and the smallest is near 1e-279,
            // still a normal number.
            digits += (engine() % 2 ? "e-" : "E+") + std::to_string(engine() % 280);
        }
        tokens.push_back(digits);
    }
    std::string array = "[";
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        // Every third separator carries a newline and a tab, so numbers are met both directly
        // after a comma and after blanks.
        array += (i == 0 ? "" : i % 3 == 0 ? ",\n\t" : ",") + tokens[i];
    }
    array += "]";
    const UnknownElement document = json::Read(array);
    // ASSERT rather than EXPECT, because the loop below pairs tokens and elements by index.
    ASSERT_EQ(document.AsArray().Size(), tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        double expected = 0;
        const std::string& token = tokens[i];
        // The standard library's own conversion gives the expected double. It ignores the locale,
        // and the check of its error code stops the test on a token outside the range of a double.
        const auto result = std::from_chars(token.data(), token.data() + token.size(), expected);
        ASSERT_EQ(result.ec, std::errc()) << token;
        const double inArray = document[i].AsNumber();
        const double atRoot = ReadNumber(" " + token + " ");
        const double inMember = json::Read("{\"a\":\n" + token + "}")["a"].AsNumber();
        for (const double read : {inArray, atRoot, inMember})
        {
            // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
            EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0)
                << token << " read as " << read << ", its text says " << expected;
        }
    }
}

TEST(JsonReader, NumbersTooSmallForADoubleReadAsZero)
{
    EXPECT_EQ(ReadNumber("1e-400"), 0.0);
    EXPECT_TRUE(std::signbit(ReadNumber("-1e-400")));
    // The smallest subnormal is about 4.94e-324, so anything under half of it, about 2.47e-324,
    // rounds to zero.
    EXPECT_EQ(ReadNumber("2.4e-324"), 0.0);
    // The exponent itself is larger than a signed 64-bit integer holds. It must not wrap round
    // into a small or positive one.
    EXPECT_EQ(ReadNumber("1e-99999999999999999999"), 0.0);
    EXPECT_EQ(ReadNumber("0." + std::string(400, '0') + "1"), 0.0);
}

TEST(JsonReader, NumbersTooBigForADoubleFail)
{
    // Size is judged on the whole number, not on the exponent alone: 10e308 and 0.0001e313 both
    // equal 1e309, while 1.8e308 has an allowed exponent but lies just past the largest double,
    // about 1.797e308.
    const char* cases[] = {"1e309",     "-1e400", "[1e400]", "10e308", "1.8e308", "1e99999999999999999999",
                           "0.0001e313"};
    for (const char* text : cases)
    {
        SCOPED_TRACE(text);
        const json::ParseException error = ParseFailure(text);
        EXPECT_NE(error.Reason().find("too big"), std::string::npos) << error.what();
    }
    EXPECT_EQ(ParseFailure("[0, 2e308]").Offset(), 4u) << "the offset is the number's start";
    // 401 digits without any exponent, so the digits alone carry the value to 1e400.
    EXPECT_NE(ParseFailure("1" + std::string(400, '0')).Reason().find("too big"), std::string::npos);
}

TEST(JsonReader, NumbersWithLongDigitsOrExponentsThatFitADoubleRead)
{
    // A zero stays zero under any exponent, so a large exponent is no reason to reject the number.
    EXPECT_EQ(ReadNumber("0e400"), 0.0);
    EXPECT_TRUE(std::signbit(ReadNumber("-0.0E+99999")));
    // Digits and exponent have to be weighed together: the digits alone are 1e400, too big for a
    // double, but 1e400 * 1e-300 is 1e100.
    EXPECT_EQ(ReadNumber("1" + std::string(400, '0') + "e-300"), 1e100);
    EXPECT_EQ(ReadNumber("1" + std::string(400, '0') + "e-30000"), 0.0) << "too small: zero";
    EXPECT_TRUE(std::signbit(ReadNumber("-1" + std::string(400, '0') + "e-30000")));
    // The reverse case: an exponent of 309 is out of range by itself, but the fraction 1e-63
    // brings the number down to 1e246.
    EXPECT_EQ(ReadNumber("0.000000000000000000000000000000000000000000000000000000000000001e309"), 1e246);
    const UnknownElement array = json::Read("[0e309, \"0e999\", {\"a\": 1e308}]");
    EXPECT_EQ(array[0].AsNumber(), 0.0);
    EXPECT_EQ(array[1].AsString(), "0e999") << "strings are left alone";
    EXPECT_EQ(array[2]["a"].AsNumber(), 1e308);
    // Offsets of a later fault still count in the text as given.
    EXPECT_EQ(ParseFailure("[0e400, 1e400]").Offset(), 8u);
    // Bytes 1 to 5 hold 0e400, the comma is byte 6 and two blanks follow, so the x is byte 9. In
    // the next case byte 9 is the digit after the leading zero.
    EXPECT_EQ(ParseFailure("[0e400,  x]").Offset(), 9u);
    EXPECT_EQ(ParseFailure("[0e400, 01]").Offset(), 9u);
}

TEST(JsonReader, MalformedTextFailsAtTheFault)
{
    // The offsets follow a few rules. A byte that cannot stand where it is gives its own position,
    // as the bracket in "[1,]" does at 3. Text that ends too soon gives its length, so "tru" fails
    // at 3. A bad escape gives the position of its backslash, not of the wrong digit. After a
    // leading zero the number is over, so "01" fails at its second digit.
    const struct
    {
        std::string text;
        std::size_t offset;
    } cases[] = {
        {"", 0},
        {"   ", 3},
        {"[1,]", 3},
        {R"({"a":1,})", 7},
        {"[1 2]", 3},
        {R"({"a" 1})", 5},
        {"{a:1}", 1},
        {R"({"a":})", 5},
        {"tru", 3},
        {"nul", 3},
        {"01", 1},
        {"1.", 2},
        {".5", 0},
        {"+1", 0},
        {"-", 1},
        {"1e", 2},
        {"1e+", 3},
        {"NaN", 0},
        {"Infinity", 0},
        {"-Infinity", 1},
        {"'x'", 0},
        {"\"abc", 4},
        {"[1,2", 4},
        {R"({"a":)", 5},
        {R"({"a")", 4},
        {"[", 1},
        {"{", 1},
        {"]", 0},
        {R"("\x")", 1},
        {R"("\u12")", 1},
        {R"("\u12G4")", 1},
        {"\"tab\there\"", 4},
        {"\"line\nbreak\"", 5},
        {"[1]x", 3},
        {"[1] [2]", 4},
        {"1 2", 2},
        {"/* comment */ 1", 0},
        {"[1] // comment", 4},
        {"\xEF\xBB\xBF[1]", 0},
    };
    for (const auto& c : cases)
    {
        // PrintToString escapes control characters and stray bytes, so the trace of a failing case
        // stays readable.
        SCOPED_TRACE(testing::PrintToString(c.text));
        const json::ParseException error = ParseFailure(c.text);
        EXPECT_EQ(error.Offset(), c.offset) << error.what();
        EXPECT_FALSE(error.Reason().empty());
    }
}

TEST(JsonReader, TheMessageNamesTheOffsetAndTheReason)
{
    const json::ParseException error = ParseFailure("[1,]");
    EXPECT_STREQ(error.what(), ("JSON parse error at byte 3: " + error.Reason()).c_str());
    // A handler that knows only json::Exception still sees the offset, since what() is virtual.
    const json::Exception& asBase = error;
    EXPECT_NE(std::string(asBase.what()).find("byte 3"), std::string::npos);
}

TEST(JsonReader, NulBytesEndNothingSilently)
{
    // The lengths are spelled out because a std::string made from a bare literal would stop at the
    // first NUL, and the case would then test a shorter text.
    const struct
    {
        std::string text;
        std::size_t offset;
    } cases[] = {
        {std::string("[1]\0", 4), 3}, {std::string("[1]\0garbage", 11), 3}, {std::string("\0", 1), 0},
        {std::string("[\0]", 3), 1},  {std::string("\"a\0b\"", 5), 2},      {std::string("  \0 1", 5), 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const json::ParseException error = ParseFailure(c.text);
        EXPECT_EQ(error.Offset(), c.offset) << error.what();
    }
    // Taking the NUL for the end of the text would make this read as a plain [1], so the reason is
    // checked as well as the offset.
    EXPECT_EQ(ParseFailure(std::string("[1]\0", 4)).Reason(), "Unexpected NUL byte.");
}

TEST(JsonReader, InvalidUtf8AndLoneSurrogatesFail)
{
    const struct
    {
        std::string text;
        std::size_t offset;
    } cases[] = {
        {"\"\xC3\"", 1},             // cut short
        {"\"\xC0\x80\"", 1},         // overlong NUL
        {"\"\xED\xA0\x80\"", 1},     // a surrogate encoded directly
        {"\"\xF4\x90\x80\x80\"", 1}, // beyond U+10FFFF
        {"\"\xFF\"", 1},             // never valid
        {"\"\x80\"", 1},             // continuation without a lead byte
        {"{\"\xFE\":1}", 2},         // in a name too
        {R"("\ud800")", 1},          // high surrogate alone
        {R"("\ud800\u0041")", 1},    // followed by no low surrogate
        {R"("\udc00")", 8},          // low surrogate alone
        {R"({"\ude00":1})", 9},      // in a name too
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const json::ParseException error = ParseFailure(c.text);
        EXPECT_EQ(error.Offset(), c.offset) << error.what();
    }
}

TEST(JsonReader, NestingIsBoundedAtMaxDepth)
{
    // Exactly kMaxDepth levels must still read; the cases below go one level or more beyond.
    EXPECT_NO_THROW((void)json::Read(Nested(json::kMaxDepth, "[", "]")));
    std::string objects = Nested(json::kMaxDepth, "{\"a\":", "}");
    // Nested leaves the innermost object without a value, and the first closing brace marks that
    // spot. At depth 2, {"a":{"a":}} becomes {"a":{"a":1}}.
    objects.insert(objects.find('}'), "1");
    EXPECT_NO_THROW((void)json::Read(objects));

    // The offset is that of the first bracket or brace beyond the limit. Objects and arrays share
    // one count: an outer {"a": uses one level and 5 bytes, so the bracket at 5 + kMaxDepth - 1 is
    // the one too many. In the last case each 6-byte piece opens two levels, so kMaxDepth / 2
    // pieces fill the limit.
    const struct
    {
        std::string text;
        std::size_t offset;
    } cases[] = {
        {Nested(json::kMaxDepth + 1, "[", "]"), json::kMaxDepth},
        {"{\"a\":" + Nested(json::kMaxDepth, "[", "]") + "}", 5 + json::kMaxDepth - 1},
        {std::string(1'000'000, '['), json::kMaxDepth},
        {Nested(100'000, "{\"k\":[", "]}"), json::kMaxDepth / 2 * 6},
    };
    for (const auto& c : cases)
    {
        // Only the first 20 characters go into the trace, as the texts run up to a million bytes.
        SCOPED_TRACE(c.text.substr(0, 20));
        const json::ParseException error = ParseFailure(c.text);
        EXPECT_EQ(error.Offset(), c.offset) << error.what();
        // The message spells the limit out as a number, so a change to kMaxDepth has to be
        // followed here.
        EXPECT_NE(error.Reason().find("512"), std::string::npos) << error.what();
    }
}

TEST(JsonReader, ReadObjectWantsAnObject)
{
    EXPECT_EQ(json::ReadObject(R"( {"a":1} )")["a"].AsNumber(), 1.0);
    const struct
    {
        const char* text;
        std::size_t offset;
    } cases[] = {{"[1]", 0}, {"  \"text\"", 2}, {"null", 0}, {"5", 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // ParseFailure cannot serve here, because it calls json::Read, which accepts these texts.
        // Only ReadObject rejects them, at the start of the value after any blanks.
        try
        {
            (void)json::ReadObject(c.text);
            ADD_FAILURE() << "no exception";
        }
        catch (const json::ParseException& error)
        {
            EXPECT_EQ(error.Offset(), c.offset);
            EXPECT_NE(error.Reason().find("not an object"), std::string::npos) << error.what();
        }
    }
}

namespace
{
// Gives its text, then fails the way a broken device does.
class FailingBuffer : public std::streambuf
{
public:
    // The get area points into m_text, so it is set only after the text has been moved in, and the
    // buffer must stay in place while a stream reads from it.
    explicit FailingBuffer(std::string text) : m_text(std::move(text))
    {
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
    }

protected:
    // Runs once the get area is used up. The read functions of std::istream catch the exception
    // and set badbit, so by default their caller sees a failed stream rather than this exception.
    int_type underflow() override { throw std::runtime_error("device error"); }

private:
    std::string m_text;
};
} // namespace

TEST(JsonReader, ReadsStreamsToTheirEnd)
{
    std::istringstream stream(R"({"a":[1,2,3]} )");
    EXPECT_EQ(json::Read(stream)["a"][2].AsNumber(), 3.0);

    // 50,000 strings of 5 bytes with their commas and brackets make 300,001 bytes of text.
    std::string big = "[";
    for (int index = 0; index < 50'000; ++index)
    {
        big += index ? ",\"abc\"" : "\"abc\"";
    }
    big += "]";
    std::istringstream bigStream(big);
    EXPECT_EQ(json::Read(bigStream).AsArray().Size(), 50'000u) << "more than one read chunk";

    // The reader takes the stream to its end and does not stop after the first complete value, so
    // what follows that value is an error.
    std::istringstream trailing("[1] x");
    EXPECT_THROW((void)json::Read(trailing), json::ParseException);

    std::istringstream notObject("[1]");
    EXPECT_THROW((void)json::ReadObject(notObject), json::ParseException);
}

TEST(JsonReader, AStreamThatFailsIsAnError)
{
    // The text is also incomplete JSON, so it would fail even if the broken stream went unnoticed.
    // That is why the check below looks for the word "stream" in the reason.
    FailingBuffer buffer("[1,");
    std::istream stream(&buffer);
    try
    {
        (void)json::Read(stream);
        FAIL() << "no exception";
    }
    catch (const json::ParseException& error)
    {
        EXPECT_NE(error.Reason().find("stream"), std::string::npos) << error.what();
    }
}

TEST(JsonReader, NamesHoldAcrossNestedContainers)
{
    const UnknownElement document =
        json::Read(R"({"a":{"b":[{"c":1},[]],"d":2},"e":[[],{"f":{"g":[3]}}],"h":{"i":{}},"j":4})");
    // The expected tree is built by hand in the order of the text, because equality also compares
    // member order. Indexing a null element by name turns it into an object, and Append returns
    // the element it has just added, which allows the chained calls.
    UnknownElement expected;
    expected["a"]["b"] = Array();
    expected["a"]["b"].AsArray().Append(Object()).AsObject().Append("c", 1);
    expected["a"]["b"].AsArray().Append(Array());
    expected["a"]["d"] = 2;
    expected["e"] = Array();
    expected["e"].AsArray().Append(Array());
    expected["e"].AsArray().Append(Object())["f"]["g"] = Array();
    expected["e"][1]["f"]["g"].AsArray().Append(3);
    expected["h"]["i"] = Object();
    expected["j"] = 4;
    EXPECT_TRUE(document == expected);
}

TEST(JsonReader, LoneSurrogatesFailInStringsOfAnyLength)
{
    // The padding grows from 0 to 69 characters in steps of three, which moves the escape from
    // byte 2 to byte 71 of the text and lengthens the rest of the string equally.
    for (std::size_t before = 0; before < 70; before += 3)
    {
        const std::string padding(before, 'x');
        SCOPED_TRACE(before);
        const std::string lone = "[\"" + padding + "\\udc00" + padding + "\"]";
        EXPECT_NE(ParseFailure(lone).Reason().find("surrogate"), std::string::npos);
        // The valid pair at the same position shows that the rejection above comes from the
        // missing partner and not from the padding.
        const std::string pair = "[\"" + padding + "\\ud83d\\ude00" + padding + "\"]";
        EXPECT_EQ(json::Read(pair)[0].AsString(), padding + "\xF0\x9F\x98\x80" + padding);
    }
}

// The edges of each UTF-8 sequence class, in names and in values, and just beyond them.
TEST(JsonReader, Utf8IsCheckedAtEveryEdge)
{
    // These are the first and last characters of each range, such as U+0080 and U+07FF for two
    // bytes. ED 9F BF is U+D7FF and EE 80 80 is U+E000, the neighbours of the surrogate range, and
    // F4 8F BF BF is U+10FFFF, the last code point.
    const char* const wellFormed[] = {
        "\xC2\x80",         "\xDF\xBF",         "\xE0\xA0\x80",     "\xE0\xBF\xBF",
        "\xE1\x80\x80",     "\xEC\xBF\xBF",     "\xED\x80\x80",     "\xED\x9F\xBF",
        "\xEE\x80\x80",     "\xEF\xBF\xBF",     "\xF0\x90\x80\x80", "\xF0\xBF\xBF\xBF",
        "\xF1\x80\x80\x80", "\xF3\xBF\xBF\xBF", "\xF4\x80\x80\x80", "\xF4\x8F\xBF\xBF",
    };
    for (const char* bytes : wellFormed)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        const std::string text = std::string("{\"") + bytes + "\":\"a" + bytes + "\"}";
        const Object object = json::ReadObject(text);
        ASSERT_EQ(object.Size(), 1u);
        EXPECT_EQ(object.begin()->name, bytes);
        EXPECT_EQ(object.begin()->element.AsString(), std::string("a") + bytes);
    }
    // Some are overlong forms, such as C1 BF for U+007F, some are surrogates or values past
    // U+10FFFF, and some have a wrong or missing continuation byte. E2 82 is cut short, so the
    // closing quote stands where its third byte belongs.
    const char* const illFormed[] = {
        "\xC1\xBF",     "\xC2\x7F",         "\xC2\xC0",         "\xE0\x9F\xBF",     "\xED\xA0\x80",
        "\xED\xBF\xBF", "\xEF\xBF\x7F",     "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
        "\xF8",         "\xE2\x82",         "\xF0\x9F\x98",     "\x80",             "\xBF",
    };
    for (const char* bytes : illFormed)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        EXPECT_EQ(ParseFailure(std::string("[\"") + bytes + "\"]").Offset(), 2u);
        // Without the closing quote the text has two faults, and the bad bytes are the one
        // reported: offset 2, not the length of the text.
        EXPECT_EQ(ParseFailure(std::string("[\"") + bytes).Offset(), 2u) << "cut off at the end of the text";
    }
}
