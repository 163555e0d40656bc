/*
 * Checks two XML readers of the version protocol. The first reader is given the records wanted and
 * picks their values out of a reply; the second turns a component list into records that carry a
 * given label. A helper builds a new parser for each document and flattens its results into a map,
 * so cases can be compared as plain text. Other cases send a reply from the service's own writer
 * back through the parser, feed it other encodings, and confirm that malformed documents are
 * refused.
 */
#include "bootstrap/versionquery/ComponentListParser.h"
#include "bootstrap/versionquery/VersionReplyParser.h"

#include "tools/patchservice/PatchReply.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Bootstrapper;

namespace
{
const FourCC kAgnt("Agnt");
const FourCC kMac("Mac");
// Spelled out with its closing zero byte; as text the code still reads "cdn", which is the key the
// cases expect.
const FourCC kCdn('c', 'd', 'n', '\0');

// Both records share one program and differ only in component, so the component alone is enough as
// a key in the results.
std::vector<VersionRecord> Requested()
{
    return {VersionRecord(kAgnt, kCdn, "", "1"), VersionRecord(kAgnt, kMac, "", "1")};
}

// The results as (component, value) pairs of the Agnt records.
std::map<std::string, std::string> Parse(const std::string& xml, bool* parsed = nullptr)
{
    VersionReplyParser parser(Requested());
    const bool ok = parser.Parse(xml);
    if (parsed)
    {
        *parsed = ok;
    }
    // A later result for the same component would overwrite an earlier one here. The case with two
    // matches therefore expects "first": had the parser returned both, the map would hold
    // "second".
    std::map<std::string, std::string> out;
    for (const auto& [record, value] : parser.Results())
    {
        out[record.component.ToString()] = value;
    }
    return out;
}

std::string Wrap(const std::string& records)
{
    return "<version program=\"CLNT\">" + records + "</version>";
}
} // namespace

TEST(VersionReplyParser, MatchesRequestedRecordsAsTheRuleSays)
{
    struct Case
    {
        const char* what;
        std::string xml;
        std::map<std::string, std::string> expected;
    };
    // Attribute order matters: the program has to be known by the time the component is compared,
    // so a record with the component first yields nothing. In the layout case the line breaks
    // before and after the text are dropped as pieces of their own, with "\r\n" read as one break
    // as XML demands, while the three blanks stay with the text, giving "   a;b".
    const Case cases[] = {
        {"both records", Wrap("<record program=\"Agnt\" component=\"cdn\">c</record>"
                              "<record program=\"Agnt\" component=\"Mac\">m</record>"),
         {{"cdn", "c"}, {"Mac", "m"}}},
        {"component before program matches nothing",
         Wrap("<record component=\"Mac\" program=\"Agnt\">m</record>"), {}},
        {"the first of two matches wins",
         Wrap("<record program=\"Agnt\" component=\"Mac\">first</record>"
              "<record program=\"Agnt\" component=\"Mac\">second</record>"),
         {{"Mac", "first"}}},
        {"unrequested records and other elements are ignored",
         Wrap("<record program=\"Agnt\" component=\"Win\">w</record><other program=\"Agnt\" "
              "component=\"Mac\">o</other>text outside<record program=\"Gme1\" component=\"Mac\">g</record>"),
         {}},
        {"codes compare exactly", Wrap("<record program=\"agnt\" component=\"mac\">m</record>"), {}},
        {"an empty program ignores the component", Wrap("<record program=\"\" component=\"Mac\">m</record>"), {}},
        {"element names compare exactly", Wrap("<Record program=\"Agnt\" component=\"Mac\">m</Record>"), {}},
        {"other attributes are ignored",
         Wrap("<record id=\"7\" program=\"Agnt\" version=\"1\" component=\"Mac\" x=\"y\">m</record>"),
         {{"Mac", "m"}}},
        {"an empty record has an empty value", Wrap("<record program=\"Agnt\" component=\"Mac\"/>"),
         {{"Mac", ""}}},
        {"the program text ends with its record",
         Wrap("<record program=\"Agnt\"></record><record component=\"Mac\">m</record>"), {}},
        {"a value split at entity references is whole",
         Wrap("<record program=\"Agnt\" component=\"Mac\">a;b;c;d;2876;http://h/m?x=1&amp;y=2&#38;z=&lt;3&gt;"
              "</record>"),
         {{"Mac", "a;b;c;d;2876;http://h/m?x=1&y=2&z=<3>"}}},
        {"CDATA sections and text join",
         Wrap("<record program=\"Agnt\" component=\"Mac\">a;<![CDATA[b;<c>]]>;d</record>"), {{"Mac", "a;b;<c>;d"}}},
        {"pieces starting with a line break are the layout",
         Wrap("<record program=\"Agnt\" component=\"Mac\">\n   a;b\r\n</record>"), {{"Mac", "   a;b"}}},
        {"character data of child elements counts",
         Wrap("<record program=\"Agnt\" component=\"Mac\">a<b>;x</b>;c</record>"), {{"Mac", "a;x;c"}}},
    };
    for (const Case& test : cases)
    {
        // Starts false so that only a successful parse passes. A document without a single match
        // is still well formed and has to report true.
        bool parsed = false;
        EXPECT_EQ(Parse(test.xml, &parsed), test.expected) << test.what;
        EXPECT_TRUE(parsed) << test.what;
    }
}

TEST(VersionReplyParser, TheServiceReplyWriterRoundTrips)
{
    // The ampersand, angle brackets and quotes have to be escaped by the writer and decoded by the
    // parser, so a slip on either side changes the text.
    const std::string manifest = "http://127.0.0.1:4000/t/x/manifest.txt?a=1&b=<2>\"'";
    for (const bool indented : {false, true})
    {
        const std::string xml =
            PatchService::WriteReply(PatchService::AgentReplyRecords(2876, manifest), {.indented = indented});
        const auto results = Parse(xml);
        // Stops the test here when the record is absent, because at() below would throw on a
        // missing key.
        ASSERT_EQ(results.count("Mac"), 1u) << xml;
        const std::string& value = results.at("Mac");
        // In the indented form the blanks before the value survive, since only the line break is
        // dropped as layout. They are cut off so that one expected text serves both forms.
        EXPECT_EQ(value.substr(value.find_first_not_of(' ')), "Agnt;Mac;1;release;2876;" + manifest) << xml;
    }
    // Written with the component first, the same records match nothing, as in the table of cases
    // above.
    EXPECT_TRUE(Parse(PatchService::WriteReply(PatchService::AgentReplyRecords(1, "m"), {.componentFirst = true}))
                    .empty());
}

TEST(VersionReplyParser, ReadsTheDocumentsOwnEncoding)
{
    const std::string utf8 = Wrap("<record program=\"Agnt\" component=\"Mac\">\xC3\xA9t\xC3\xA9</record>");
    std::string utf16 = "\xFF\xFE"; // little-endian, with its byte order mark
    for (std::size_t i = 0; i < utf8.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // 0xC3 leads the two-byte UTF-8 form of U+00C0 to U+00FF. The second byte counts up from
        // 0x80, so 0xA9 becomes 0xC0 + 0x29 = 0xE9, the low byte of the UTF-16 unit. The increment
        // inside the expression steps over that second byte; without it the byte would be written
        // again as a character.
        if (c == 0xC3)
        {
            utf16 += static_cast<char>(0xC0 + (static_cast<unsigned char>(utf8[++i]) - 0x80));
            utf16 += '\0';
            continue;
        }
        // The remaining bytes are ASCII, whose UTF-16 unit is the same byte followed by a zero
        // high byte.
        utf16 += static_cast<char>(c);
        utf16 += '\0';
    }
    // Whatever the input encoding, the value comes out as UTF-8, so this text and the Latin-1 one
    // below expect the same bytes for the accented letter.
    EXPECT_EQ(Parse(utf16), (std::map<std::string, std::string>{{"Mac", "\xC3\xA9t\xC3\xA9"}}));
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                               Wrap("<record program=\"Agnt\" component=\"Mac\">\xE9</record>");
    EXPECT_EQ(Parse(latin1), (std::map<std::string, std::string>{{"Mac", "\xC3\xA9"}}));
}

TEST(VersionReplyParser, RefusesWhatIsNotWellFormed)
{
    // The document with a zero byte is given its length, 9 + 1 + 10 = 20, because a string built
    // from the bare literal would end at that zero and test a different document.
    const std::string cases[] = {
        "",
        "not xml at all",
        Wrap("<record program=\"Agnt\" component=\"Mac\">m"),
        "<version><record program=\"Agnt\" component=\"Mac\">m</record></version><second/>",
        std::string("<version>\0</version>", 20),
        Wrap("<record program=\"Agnt\" component=\"Mac\">&undefined;</record>"),
        // An entity that grows a hundred-thousandfold is stopped by the parser.
        "<!DOCTYPE v [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
        "<v><record program=\"Agnt\" component=\"Mac\">&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;</record></v>",
    };
    for (const std::string& xml : cases)
    {
        bool parsed = true;
        (void)Parse(xml, &parsed);
        // Shows just the first 80 characters, enough to tell the cases apart without printing the
        // long entity document.
        EXPECT_FALSE(parsed) << xml.substr(0, 80);
    }
}

TEST(ComponentListParser, ReadsComponentsWithTheLabel)
{
    // The name has five characters and the code keeps four, "enUS". One version contains an entity
    // reference and the other a CDATA section, so both arrive in pieces that have to be joined:
    // "4" and ".5" give "4.5".
    const std::string xml = "<components>\n"
                            "  <component>\n"
                            "    <product>VR2</product>\n"
                            "    <name>enUSx</name>\n"
                            "    <version>1.2&amp;3</version>\n"
                            "  </component>\n"
                            "  <component><product>Gme1</product><name>Mac</name><version><![CDATA[4]]>.5</version>"
                            "</component>\n"
                            "</components>";
    std::vector<VersionRecord> out;
    ASSERT_TRUE(ParseComponentList(out, "label", xml));
    // Has to hold before the entries are indexed below.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].program.ToString(), "Y2");
    EXPECT_EQ(out[0].component.ToString(), "enUS");
    EXPECT_EQ(out[0].version, "1.2&3");
    EXPECT_EQ(out[0].label, "label");
    EXPECT_EQ(out[1].program.ToString(), "Gme1");
    EXPECT_EQ(out[1].component.ToString(), "Mac");
    EXPECT_EQ(out[1].version, "4.5");

    std::vector<VersionRecord> broken;
    // Neither element is closed, so the list is refused as a whole.
    EXPECT_FALSE(ParseComponentList(broken, "label", "<components><component>"));
}
