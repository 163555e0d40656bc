/*
 * Checks the text handling on both sides of the agent version query: building the request body,
 * splitting a reply value at its semicolons, fetching one of the parts by index and reading a
 * number from it. The log is captured where a warning is part of the expected behaviour.
 */
#include "bootstrap/versionquery/AgentVersionQuery.h"
#include "bootstrap/versionquery/VersionQueryBody.h"
#include "bootstrap/versionquery/Versioner.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <climits>

using namespace Bootstrapper;

TEST(Versioner, SplitsValuesAtSemicolons)
{
    // Each semicolon starts another value, so n of them give n + 1, and empty text gives one empty
    // value. Blanks and tabs are dropped in front of a value but kept behind it: "a ;b" gives "a "
    // and "b".
    const std::pair<std::string, VersionValues> cases[] = {
        {" a; b", {"a", "b"}},
        {"", {""}},
        {"a;", {"a", ""}},
        {"a ;b", {"a ", "b"}},
        {" ;;x", {"", "", "x"}},
        {"\ta;\t b ; c", {"a", "b ", "c"}},
        {" a;b;c;d; 2876;http://h/m", {"a", "b", "c", "d", "2876", "http://h/m"}},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(SplitVersionValues(text), expected) << '"' << text << '"';
    }
}

TEST(Versioner, GetStringWarnsOnlyForAnIndexPastTheEnd)
{
    TestSupport::LogRecord record;
    TestSupport::StartCapturedLogging(0, &record);
    const VersionValues values{"a", "b", "c", "d"};
    std::string out = "kept";
    // Missing values are refused without a log line, which is why exactly one line is expected at
    // the end.
    EXPECT_FALSE(Versioner::GetString(nullptr, out, 0));
    EXPECT_TRUE(Versioner::GetString(&values, out, 3));
    EXPECT_EQ(out, "d");
    // A failed call leaves the output as it was, here "d" from the call before. The warning names
    // the index asked for and the last valid one, 5 and 3.
    EXPECT_FALSE(Versioner::GetString(&values, out, 5));
    EXPECT_EQ(out, "d");
    TestSupport::StopCapturedLogging();
    ASSERT_EQ(record.lines.size(), 1u);
    EXPECT_NE(record.lines[0].find("Versioner called GetString with index out of range: 5 > 3"), std::string::npos)
        << record.lines[0];
}

TEST(Versioner, TheAgentQueryBody)
{
    EXPECT_EQ(BuildVersionQueryBody(kClientProgramCode, AgentVersionRecords()),
              "<version program=\"CLNT\"><record program=\"Agnt\" component=\"cdn\" version=\"1\" />"
              "<record program=\"Agnt\" component=\"Mac\" version=\"1\" /></version>");
    EXPECT_EQ(BuildVersionQueryBody("CLNT", {}), "<version program=\"CLNT\"></version>");
}

TEST(Versioner, VersionNumbersReadAsDecimalPrefixes)
{
    struct Case
    {
        const char* text;
        bool fits;
        std::int32_t value;
    };
    // Text without leading digits reads as 0 and still counts as fitting; only a number outside
    // the int32 range fails. In "- 1" the blank parts the sign from the digit, so no number is
    // read.
    const Case cases[] = {
        {"2876", true, 2876},     {" +12x", true, 12},         {"abc", true, 0},
        {"", true, 0},            {"-5", true, -5},            {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN}, {"2147483648", false, 0}, {"99999999999999999999", false, 0},
        {"- 1", true, 0},
    };
    for (const Case& test : cases)
    {
        // 77 is no expected result, so finding it afterwards shows that a number that does not fit
        // leaves the output alone.
        std::int32_t value = 77;
        EXPECT_EQ(ReadDecimalPrefix(test.text, value), test.fits) << test.text;
        EXPECT_EQ(value, test.fits ? test.value : 77) << test.text;
    }
}
