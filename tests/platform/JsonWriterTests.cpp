// Writing JSON text: escapes, number forms that read back exactly, and documents of
// any depth.
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>

using json::Array;
using json::Object;
using json::UnknownElement;

TEST(JsonWriter, EscapesWhatJsonRequiresAndNothingElse)
{
    const struct
    {
        // A std::string rather than a char pointer, so that the NUL case keeps all 8 of its bytes;
        // a pointer would end it after "nul".
        std::string value;
        const char* text;
    } cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"a/b", R"("a/b")"},
        {"line\nbreak\ttab\r", R"("line\u000abreak\u0009tab\u000d")"},
        {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"", R"("")"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.value));
        EXPECT_EQ(json::Write(UnknownElement(c.value)), c.text);
        EXPECT_EQ(json::Read(c.text).AsString(), c.value) << "reads back";
    }
    Object object;
    object.Append("quote\"name", 1);
    EXPECT_EQ(json::Write(object), R"({"quote\"name":1})") << "names are escaped too";
}

// Whole numbers up to 2^53 are written as plain digits, while 1e21 takes an exponent. Negative
// zero keeps its sign. JSON has no form for NaN or the infinities, so they become null and do not
// read back as numbers.
TEST(JsonWriter, NumberForms)
{
    const struct
    {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {-5.0, "-5"},
        {1e15, "1000000000000000"},
        {9007199254740992.0, "9007199254740992"},
        {-9007199254740992.0, "-9007199254740992"},
        {1e21, "1e+21"},
        {0.1, "0.1"},
        {-1.5, "-1.5"},
        {1e-7, "1e-07"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json::Write(UnknownElement(c.value)), c.text);
    }
}

// Random 64-bit patterns reach all magnitudes, subnormal numbers included, which a uniform range
// of values would hardly touch. Every fourth round draws a whole number instead, since random
// patterns seldom give one of moderate size.
TEST(JsonWriter, EveryFiniteDoubleReadsBackBitForBit)
{
    // The fixed seed gives the same patterns on each run, so a failure can be repeated.
    std::mt19937_64 random(20240611);
    // Within 2^53 either way every integer has an exact double, so the cast below rounds nothing.
    std::uniform_int_distribution<std::int64_t> integers(-(std::int64_t{1} << 53), std::int64_t{1} << 53);
    for (int round = 0; round < 20'000; ++round)
    {
        double value = std::bit_cast<double>(random());
        // An exponent field of all ones means NaN or infinity, about one pattern in 2048. These
        // are written as null and have no number to read back.
        if (!std::isfinite(value))
        {
            continue;
        }
        if (round % 4 == 0)
        {
            value = static_cast<double>(integers(random));
        }
        const std::string text = json::Write(UnknownElement(value));
        // The bits are compared because == takes 0.0 and -0.0 as equal and would miss a lost sign.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(json::Read(text).AsNumber()),
                  std::bit_cast<std::uint64_t>(value))
            << text;
        if (round % 4 == 0)
        {
            // Whole numbers in this range must be plain digits, with neither a fraction nor an
            // exponent.
            ASSERT_EQ(text.find_first_of(".e"), std::string::npos) << text;
        }
    }
}

TEST(JsonWriter, DocumentsRoundTrip)
{
    // The samples are already in the writer's own form, without blanks and with numbers as it
    // prints them, so the output can be compared with the input itself. The name "z" given twice
    // shows that duplicates and the order of members survive both reading and writing.
    const char* texts[] = {
        "[]",
        "{}",
        R"({"a":[],"b":{},"c":[{}],"d":[[]]})",
        R"({"z":1,"a":2,"z":"dup","m":[true,false,null,"x",-0.5,[1,[2,[3]]]]})",
        R"([{"uid":"game","launch_arguments":["-a","b c"],"run64bit":true}])",
    };
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        const UnknownElement document = json::Read(text);
        EXPECT_EQ(json::Write(document), text);
        EXPECT_EQ(json::Read(json::Write(document)), document);
    }
}

TEST(JsonWriter, BuildsRequestBodies)
{
    Object body;
    body.Append("uid", "game");
    body.Append("title", "The \"Best\" Game");
    Array dataset;
    dataset.Append("torrent");
    dataset.Append("mac");
    body.Append("instructions_dataset", std::move(dataset));
    // Set replaces the value where the name already stands: "uid" stays first in the expected text
    // and does not appear a second time.
    body.Set("uid", "other");
    EXPECT_EQ(json::Write(body),
              R"({"uid":"other","title":"The \"Best\" Game","instructions_dataset":["torrent","mac"]})");

    std::string out = "prefix:";
    json::Write(body["instructions_dataset"].AsArray(), out);
    EXPECT_EQ(out, R"(prefix:["torrent","mac"])") << "the string form appends";
}

TEST(JsonWriter, StreamsGiveTheSameText)
{
    UnknownElement document = Array();
    // Each item takes at least 26 characters with its comma, so the text passes 780,000 and the
    // stream form has to write it in many pieces.
    for (int index = 0; index < 30'000; ++index)
    {
        Object item;
        item.Append("index", index);
        item.Append("name", "item");
        document.AsArray().Append(std::move(item));
    }
    const std::string text = json::Write(document);
    // Guards the premise of the test: a text that fitted one chunk would not show whether the
    // pieces join correctly.
    ASSERT_GT(text.size(), 200'000u) << "larger than the stream chunk";
    std::ostringstream stream;
    json::Write(document, stream);
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(stream.str(), text);

    std::ostringstream objectStream;
    json::Write(document[0].AsObject(), objectStream);
    EXPECT_EQ(objectStream.str(), R"({"index":0,"name":"item"})");
}

TEST(JsonWriter, WritesDocumentsOfAnyDepth)
{
    constexpr std::size_t kDepth = 100'000;
    UnknownElement root = Array();
    UnknownElement* current = &root;
    // Starts at 1 because root is already the first array, which makes kDepth arrays in all.
    for (std::size_t level = 1; level < kDepth; ++level)
    {
        // Append returns the element as it now lies in its parent. The pointer stays good because
        // nothing more is added to that parent afterwards.
        current = &current->AsArray().Append(Array());
    }
    current->AsArray().Append("bottom");
    const std::string text = json::Write(root);
    // Each array gives two brackets, and "bottom" with its quotes gives 8 characters.
    EXPECT_EQ(text.size(), 2 * kDepth + 8);
    // The window starts two characters before the end of the opening brackets: 2 brackets, 8
    // characters of text and 2 closing brackets make 12.
    EXPECT_EQ(text.substr(kDepth - 2, 12), "[[\"bottom\"]]");
    // The reader bounds its depth and the writer does not, so this document cannot be checked by a
    // round trip; the size and the middle of the text stand in for that.
    EXPECT_THROW((void)json::Read(text), json::ParseException) << "too deep to read back";
}
