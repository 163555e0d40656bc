/*
 * Checks how command line options are split, parsed into typed fields and written back as
 * arguments. CollectArguments cleans and cuts the raw strings, Parse fills the fields and keeps
 * what it does not know, and GetArguments returns the given options in name order followed by the
 * unknown arguments. SetArgument changes a field and the written form together. The installer's
 * and the client's option sets are both tested.
 */
#include "bootstrap/commandline/AppCommandLine.h"
#include "bootstrap/commandline/InstallerCommandLine.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Bootstrapper;

namespace
{
std::vector<std::string> Formatted(const CommandLine& line)
{
    std::vector<std::string> out;
    line.GetArguments(out);
    return out;
}

// Runs the two steps in the order they need: quotes and blanks around '=' are removed by
// CollectArguments before Parse sees the values.
InstallerCommandLine Parsed(const std::vector<std::string>& arguments)
{
    InstallerCommandLine line;
    line.Parse(CommandLine::CollectArguments(arguments));
    return line;
}
} // namespace

// The quotes around a value are dropped on reading and not put back on writing, even though the
// value holds a blank.
TEST(CommandLine, QuotedValuesAndBooleansFormatBackInNameOrder)
{
    const InstallerCommandLine line = Parsed({"--agentdir=\"/x y\"", "--elevated"});
    EXPECT_EQ(line.OwnValues().agentdir, "/x y");
    EXPECT_TRUE(line.OwnValues().elevated);
    EXPECT_EQ(Formatted(line), (std::vector<std::string>{"--agentdir=/x y", "--elevated"}));
}

// A value that does not parse leaves the field as it was, here the default 2 or false, and the
// option is not written back. Booleans are given by name alone, so even "--elevated=true" fails.
// Arguments that match no option are passed on unchanged.
TEST(CommandLine, ValueRulesPerType)
{
    struct Case
    {
        std::vector<std::string> arguments;
        int transport;
        bool elevated;
        std::vector<std::string> formatted;
    };
    const Case cases[] = {
        {{"--transport=abc"}, 2, false, {}},
        {{"--transport=3"}, 3, false, {"--transport=3"}},
        {{"--transport= 3"}, 3, false, {"--transport=3"}}, // blanks around '=' go before parsing
        {{"--transport=-7"}, -7, false, {"--transport=-7"}},
        {{"--transport=99999999999"}, 2, false, {}},       // beyond int32
        {{"--transport=3x"}, 2, false, {}},
        {{"--elevated=1"}, 2, false, {}},
        {{"--elevated=true"}, 2, false, {}},
        {{"--transport=4", "--transport=bad"}, 4, false, {"--transport=4"}}, // the last value that parsed
        {{"--MODE=x"}, 2, false, {"--MODE=x"}},            // names are looked up as written
        {{"plain", "--unknown=1"}, 2, false, {"plain", "--unknown=1"}},
        {{"--gamepath="}, 2, false, {}},                    // an empty text fails
        {{"--elevated --agentdir=/a --region=EU"}, 2, true, {"--agentdir=/a", "--elevated", "--region=EU"}},
        {{"--elevated"}, 2, true, {"--elevated"}},
        {{"--region=EU\nx"}, 2, false, {"--region=EU\nx"}}, // a line break inside: no match
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments[0]);
        const InstallerCommandLine line = Parsed(c.arguments);
        EXPECT_EQ(line.OwnValues().transport, c.transport);
        EXPECT_EQ(line.OwnValues().elevated, c.elevated);
        EXPECT_EQ(Formatted(line), c.formatted);
    }
}

TEST(CommandLine, LangAndLocaleFillOneFieldAndTheLaterWins)
{
    EXPECT_EQ(Parsed({"--lang=deDE", "--locale=frFR"}).OwnValues().locale, "frFR");
    EXPECT_EQ(Parsed({"--locale=frFR", "--lang=deDE"}).OwnValues().locale, "deDE");
    EXPECT_EQ(Parsed({"--mode=Launcher"}).OwnValues().mode, "Launcher");
}

// Compares whole log messages, so changing their wording in the parser means changing it here.
// Capture is stopped before the entries are read.
TEST(CommandLine, ParseWarningsNameTheOptionAndValue)
{
    TestSupport::LogRecord record;
    TestSupport::StartCapturedLogging(0, &record);
    (void)Parsed({"--elevated=1", "--transport=3"});
    TestSupport::StopCapturedLogging();
    ASSERT_FALSE(record.entries.empty());
    bool warned = false;
    bool found = false;
    for (const auto& entry : record.entries)
    {
        warned |= entry.message == "Failed to parse command line argument \"elevated\" with value \"1\"";
        found |= entry.message == "Found known command line argument: transport";
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(found);
}

TEST(CommandLine, ACopyHasItsOwnFieldsAndTheSameGivenOptions)
{
    InstallerCommandLine original = Parsed({"--region=EU", "--selectlang", "extra"});
    InstallerCommandLine copy(original);
    // SetArgument is handed the copy's own field. If a copy still referred to the fields of its
    // source, these calls would change the original, which is checked next.
    copy.SetArgument(copy.cmdver, 1);
    copy.SetArgument(copy.region, std::string("KR"));
    copy.SetArgument(copy.elevated, true);
    EXPECT_EQ(original.OwnValues().region, "EU");
    EXPECT_EQ(original.OwnValues().cmdver, 0);
    EXPECT_EQ(Formatted(original), (std::vector<std::string>{"--region=EU", "--selectlang", "extra"}));
    // "--cmdver=1" and "--elevated" join the options taken over from the original and are sorted
    // in among them; the unknown "extra" stays last.
    EXPECT_EQ(Formatted(copy),
              (std::vector<std::string>{"--cmdver=1", "--elevated", "--region=KR", "--selectlang", "extra"}));
    // A boolean given and then made false is dropped from the arguments.
    copy.SetArgument(copy.elevated, false);
    EXPECT_EQ(Formatted(copy), (std::vector<std::string>{"--cmdver=1", "--region=KR", "--selectlang", "extra"}));
}

// When all options arrive in one string, each "--" starts a new argument, even inside a value:
// "/a--b" becomes "/a" and "--b". A "--" with nothing after it is dropped, while an empty argument
// is kept.
TEST(CommandLine, ElevatedSingleArgumentFormIsCutAtEveryDoubleDash)
{
    EXPECT_EQ(CommandLine::CollectArguments({"--elevated --agentdir=/a--b --x"}),
              (std::vector<std::string>{"--elevated", "--agentdir=/a", "--b", "--x"}));
    EXPECT_EQ(CommandLine::CollectArguments({"--elevated -- --region=EU"}),
              (std::vector<std::string>{"--elevated", "--region=EU"}));
    EXPECT_EQ(CommandLine::CollectArguments({" --a = \"b\" ", ""}), (std::vector<std::string>{"--a=b", ""}));
}

// A token loses blanks, line ends and quotes on both sides. A value is trimmed at its end alone,
// where blanks, tabs and backslashes go in any mix, so its leading blank stays and a value made up
// of them becomes empty.
TEST(CommandLine, TrimHelpers)
{
    std::string token = "\t\"--x\" \r\n";
    TrimCommandLineToken(token);
    EXPECT_EQ(token, "--x");
    std::string value = " C:\\dir\\ \t";
    TrimArgumentValue(value);
    EXPECT_EQ(value, " C:\\dir");
    std::string all = "\\\\ ";
    TrimArgumentValue(all);
    EXPECT_EQ(all, "");
}

// Parse takes the arguments directly here, without CollectArguments. An option set afterwards is
// sorted in with the parsed ones, ahead of the unknown "--other".
TEST(AppCommandLine, ClientOptions)
{
    AppCommandLine line;
    line.Parse({"--gamepath=/games/x", "--detected-country=DE", "--install", "--other"});
    EXPECT_EQ(line.GetValues().gamepath, "/games/x");
    EXPECT_EQ(line.GetValues().detectedCountry, "DE");
    EXPECT_TRUE(line.GetValues().install);
    line.SetArgument(line.setlanguage, std::string("deDE"));
    EXPECT_EQ(Formatted(line), (std::vector<std::string>{"--detected-country=DE", "--gamepath=/games/x", "--install",
                                                         "--setlanguage=deDE", "--other"}));
}
