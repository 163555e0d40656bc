// The JSON reader's numbers against the C library's strtod, bit for bit: the edges of
// each way a number is converted (an integer as its value, a short plain decimal as
// the parser gave it, one exact multiply or divide, the full conversion), wherever the
// number stands in the text.
#include "platform/JsonReader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
struct Expected
{
    bool tooBig;  // strtod overflows: the reader must fail
    double value; // else the reader's double, bit for bit
};

Expected StrtodOf(const std::string& token)
{
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);
    EXPECT_EQ(end, token.c_str() + token.size()) << token;
    return {std::isinf(value), value};
}

std::uint64_t Bits(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The token at the root (a short text), after a long string in an array, as a member
// after blanks of every kind, and last in a long array: the number's start is found
// within short and long texts, after each separator.
std::vector<std::string> Placements(const std::string& token)
{
    return {token, " " + token + "\n", "[\"a string of some length\"," + token + "]",
            "{\"name\": \t\r\n" + token + "}", "[1.5,2,true,null,\"x\",[" + token + "]]",
            "[0.25,                       " + token + "]"};
}

double NumberIn(const json::UnknownElement& document)
{
    const json::UnknownElement* at = &document;
    while (!at->IsNumber())
    {
        if (at->IsObject())
        {
            at = &(*at)["name"];
        }
        else
        {
            const json::Array& array = at->AsArray();
            at = &array[array.Size() - 1];
        }
    }
    return at->AsNumber();
}

void ExpectReadsAsStrtod(const std::string& token)
{
    for (const char* sign : {"", "-"})
    {
        const std::string signedToken = sign + token;
        const Expected expected = StrtodOf(signedToken);
        for (const std::string& text : Placements(signedToken))
        {
            if (expected.tooBig)
            {
                try
                {
                    (void)json::Read(text);
                    ADD_FAILURE() << text << " read, but strtod overflows";
                }
                catch (const json::ParseException& error)
                {
                    EXPECT_NE(error.Reason().find("too big"), std::string::npos) << text << ": " << error.what();
                }
                continue;
            }
            const double read = NumberIn(json::Read(text));
            EXPECT_EQ(Bits(read), Bits(expected.value))
                << text << " read as " << read << ", strtod gives " << expected.value;
        }
    }
}

TEST(JsonReaderNumbers, TheEdgesOfEachConversionReadAsStrtod)
{
    const char* const tokens[] = {
        // Integers: 32 and 64 bits, 2^53 +-1, beyond 2^64.
        "0", "7", "4294967295", "4294967296", "2147483648", "2147483649", "9007199254740991", "9007199254740992",
        "9007199254740993", "9007199254740995", "9223372036854775807", "9223372036854775808",
        "9223372036854775809", "18446744073709551615", "18446744073709551616", "18446744073709551617",
        "123456789012345678901234567890",
        // Short plain decimals, up to 15 digits.
        "0.0", "0.1", "0.5", "1.5", "12345.123456", "99999.999999", "0.999999999999999", "12345678901234.5",
        "1234567890123.45", "0.00000000000001", "100000000000000.0", "0.30000000000000",
        // 16 to 19 digits: one exact multiply or divide up to a significand of 2^53.
        "123456789012345.6", "9007199254740.991", "9007199254740.992", "9007199254740.993",
        "9007199254740.995", "0.9007199254740992", "0.9007199254740993", "900719925474099.2e-7",
        "1234567890123456.7", "0.000000000000001", "1844674407370955.1615",
        // 17-digit decimals, shortest forms of doubles.
        "0.30000000000000004", "1.0000000000000002", "3.1415926535897931", "2.7182818284590451",
        "123456789.12345678", "0.10000000000000001", "4.3499999999999996", "8.0000000000000018",
        "2.2250738585072014e-308", "2.2250738585072011e-308", "2.2250738585072012e-308",
        // Halfway between two doubles: ties to even, and just either side.
        "9007199254740993.0", "9007199254740995.0", "9007199254740993.0000000000000001",
        "9007199254740992.9999999999999999", "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124",
        "1.00000000000000011102230246251565404236316680908203126", "0.5000000000000000555111512312578270211815834045410156",
        "2.4703282292062327208828439643411068618252990130716238221279284125033775364e-324",
        "2.4703282292062327208828439643411068618252990130716238221279284125033775363e-324",
        "2.4703282292062327208828439643411068618252990130716238221279284125033775365e-324",
        // Powers of ten at the edges of the exact ones, and of the range.
        "1e22", "1e23", "1e-22", "1e-23", "1.5e21", "15e21", "15e22", "0.1e-21", "0.1e-22", "1E+22", "1e+0",
        "9007199254740992e22", "9007199254740992e-22", "9007199254740993e22", "9007199254740992e23",
        "123456e-28", "4.5e-17", "1.234e-09", "5e-324", "4.9406564584124654e-324", "2.4e-324", "1e-400",
        "1e308", "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "1e309",
        "179769313486231580793728971405301e276", "0.0001e313", "1e-99999", "0e400", "0.0e-400",
        "1e99999999999999999999", "1e-99999999999999999999",
    };
    for (const char* token : tokens)
    {
        SCOPED_TRACE(token);
        ExpectReadsAsStrtod(token);
    }
}

// Random decimals of 1 to 20 digits, the point anywhere, an exponent or none: across
// every edge of the quick conversions at once.
TEST(JsonReaderNumbers, RandomShortDecimalsReadAsStrtod)
{
    std::mt19937_64 engine(2053);
    std::string array = "[";
    std::vector<std::string> tokens;
    for (int k = 0; k < 20000; ++k)
    {
        const std::size_t digits = 1 + engine() % 20;
        std::string token = std::to_string(1 + engine() % 9);
        while (token.size() < digits)
        {
            token += static_cast<char>('0' + engine() % 10);
        }
        const std::size_t point = engine() % (digits + 1);
        if (point > 0 && point < digits)
        {
            token.insert(point, ".");
        }
        else if (point == 0)
        {
            token = "0." + token;
        }
        if (engine() % 3 == 0)
        {
            const int exponent = static_cast<int>(engine() % 61) - 30;
            token += (engine() % 2 ? "e" : "E") + std::to_string(exponent);
        }
        if (engine() % 2)
        {
            token = "-" + token;
        }
        array += (k == 0 ? "" : k % 7 == 0 ? ",\n  " : ",") + token;
        tokens.push_back(token);
    }
    array += "]";
    const json::UnknownElement document = json::Read(array);
    ASSERT_EQ(document.AsArray().Size(), tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        const double expected = StrtodOf(tokens[i]).value;
        const double read = document[i].AsNumber();
        ASSERT_EQ(Bits(read), Bits(expected)) << tokens[i] << " read as " << read << ", strtod gives " << expected;
        if (i % 50 == 0)
        {
            EXPECT_EQ(Bits(json::Read(tokens[i]).AsNumber()), Bits(expected)) << tokens[i] << " at the root";
        }
    }
}
} // namespace
