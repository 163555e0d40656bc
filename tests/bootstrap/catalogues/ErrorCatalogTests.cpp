/*
 * Checks error texts from their source form through to the sentence a user reads. ParseSource
 * turns catalogue text into a CatalogueSource, BuildBlob and BuildStandIns turn that into byte
 * tables, and ErrorCatalog looks texts up in them by id and locale. Later tests use the compiled
 * tables and the catalogue text files instead, and go through GetErrorMessage and
 * GetAgentErrorMessage, which put the details into a text. Those functions share state across
 * calls: the loaded catalogues, the current language and the redirect host. A test that changes
 * this state therefore frees or restores it at its end.
 */
#include "bootstrap/catalogues/ErrorCatalog.h"
#include "bootstrap/catalogues/ErrorCatalogs.h"
#include "bootstrap/catalogues/ErrorCodeText.h"
#include "bootstrap/catalogues/ErrorPageUrl.h"
#include "bootstrap/catalogues/MessagePlaceholders.h"
#include "bootstrap/neighbours/GuiInterface.h"
#include "tools/catalogue-gen/CatalogueSource.h"
#include "tools/translation-marks/EnglishMark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>

using namespace Bootstrapper;

namespace
{
using TranslationMarks::EnglishMark;

// Each translation marked with its English text's mark.
const std::string kSource = "# a test catalogue\n"
                            "catalogue TST\n"
                            "[enUS]\n"
                            "5 five {file}\n"
                            "7 seven\\nlines\n"
                            "900 nine hundred\n"
                            "{file} (no name)\n"
                            "[deDE]\n"
                            "5 " + EnglishMark("five {file}") + " fuenf {file}\n"
                            "{file} " + EnglishMark("(no name)") + " (kein Name)\n"
                            "[ptBR]\n"
                            "7 " + EnglishMark("seven\\nlines") + " sete\n";

// Uses EXPECT_TRUE because ASSERT_TRUE returns without a value and would not compile in a function
// that returns one. On a parse error the test is marked as failed but goes on with whatever was
// parsed.
CatalogueGen::CatalogueSource Source(const std::string& text)
{
    CatalogueGen::CatalogueSource source;
    std::string error;
    EXPECT_TRUE(CatalogueGen::ParseSource(text, source, error)) << error;
    return source;
}

std::vector<std::uint8_t> Blob(const std::string& text)
{
    return CatalogueGen::BuildBlob(Source(text));
}

// Reads a little-endian number, so the bytes 98 00 00 00 give 152. The top byte is cast before its
// shift because a promoted int could not hold a value such as 0xFF << 24. There is no bounds
// check: the caller must make sure that four bytes follow.
std::uint32_t U32At(const std::vector<std::uint8_t>& blob, std::size_t at)
{
    return blob[at] | blob[at + 1] << 8 | blob[at + 2] << 16 | static_cast<std::uint32_t>(blob[at + 3]) << 24;
}
} // namespace

// Covers the ways a locale finds its text: its own section (deDE 5), a shared block (enGB uses
// enUS, ptPT uses ptBR), and English where its section lacks the id (deDE 7) or where it has no
// section (zhTW 900). An unknown id, an unknown locale and a code of three letters give null, not
// English.
TEST(ErrorCatalog, TextsRoundTripThroughTheGeneratorPerLocale)
{
    const auto blob = Blob(kSource);
    ErrorCatalog catalog(blob.data(), blob.size());
    struct Case
    {
        const char* locale;
        std::uint32_t id;
        const char* text; // null: no text
    };
    // The "\\n" in these texts is a backslash and an n in the catalogue. It comes back as the same
    // two characters, not as a line break.
    const Case cases[] = {
        {"enUS", 5, "five {file}"},  {"enUS", 7, "seven\\nlines"}, {"enUS", 900, "nine hundred"},
        {"enGB", 5, "five {file}"},  {"deDE", 5, "fuenf {file}"},  {"deDE", 7, "seven\\nlines"},
        {"ptBR", 7, "sete"},         {"ptPT", 7, "sete"},          {"zhTW", 900, "nine hundred"},
        {"enUS", 6, nullptr},        {"xxXX", 5, nullptr},         {"enU", 5, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.id));
        const char* text = catalog.GetMessage(c.id, c.locale);
        if (c.text)
        {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.text);
        }
        else
        {
            EXPECT_EQ(text, nullptr);
        }
    }
}

// Pins the byte layout, which the generator and ErrorCatalog must agree on: prefix, locale count,
// id count, the ids, a table of locale codes with block offsets, then the blocks. A change to one
// side must be matched in the other and in the offsets used here.
TEST(ErrorCatalog, TheLayoutHasSixteenLocalesInFourteenBlocks)
{
    const auto blob = Blob(kSource);
    // Comparing four bytes takes in the literal's terminator, so the prefix field is three
    // characters and a zero.
    EXPECT_EQ(std::memcmp(blob.data(), "TST", 4), 0);
    EXPECT_EQ(U32At(blob, 4), 16u);
    EXPECT_EQ(U32At(blob, 8), 3u);
    // The header takes 12 bytes and the three ids 4 each, so the locale table starts at 24.
    const std::size_t table = 12 + 4 * 3;
    std::set<std::uint32_t> blocks;
    // A table row is 8 bytes: four characters of locale code without a terminator, hence the
    // explicit length 4, then the block's offset from the start of the blob.
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&blob[table + 8 * i]), 4), CatalogueGen::kLocales[i]);
        blocks.insert(U32At(blob, table + 8 * i + 4));
    }
    // enGB shares a block with enUS and ptPT with ptBR, so 16 rows name 14 offsets. Locales
    // without a section still get blocks of their own, filled with the English texts.
    EXPECT_EQ(blocks.size(), 14u);
    // The first block follows the table, and its first text offset is 4 N.
    EXPECT_EQ(*blocks.begin(), table + 16 * 8);
    // The first block starts at 24 + 128 = 152. Text offsets count from the start of their block,
    // and three of them take 12 bytes, so the first text lies at 12.
    EXPECT_EQ(U32At(blob, table + 16 * 8), 12u);
    EXPECT_EQ(blob.back(), 0);
}

// GetMessage without a locale answers from the current block, which is English until SetLocale
// succeeds. A failed SetLocale must change nothing, so the German text is expected again after
// "xxXX".
TEST(ErrorCatalog, SetLocaleKeepsTheBlockForAnUnknownCode)
{
    const auto blob = Blob(kSource);
    ErrorCatalog catalog(blob.data(), blob.size());
    EXPECT_STREQ(catalog.GetMessage(5), "five {file}");
    EXPECT_TRUE(catalog.SetLocale("deDE"));
    EXPECT_STREQ(catalog.GetMessage(5), "fuenf {file}");
    EXPECT_FALSE(catalog.SetLocale("xxXX"));
    EXPECT_STREQ(catalog.GetMessage(5), "fuenf {file}");
    EXPECT_TRUE(catalog.SetLocale("enGB"));
    EXPECT_STREQ(catalog.GetMessage(5), "five {file}");
}

// One broken spot makes the catalogue refuse the whole blob: id 5 stays without an answer even if
// just the final terminator is gone, and SetLocale fails too. A null blob of size 0 is treated the
// same way.
TEST(ErrorCatalog, ADamagedBlobAnswersNothing)
{
    auto blob = Blob(kSource);
    const std::size_t table = 12 + 4 * 3;
    std::vector<std::vector<std::uint8_t>> damaged;
    damaged.push_back({blob.begin(), blob.begin() + 20});   // cut inside the id list
    damaged.push_back({blob.begin(), blob.end() - 1});      // the last text lost its terminator
    auto pastEnd = blob;
    // The offset 152 is stored as 98 00 00 00. Setting its lowest and highest bytes makes it
    // 0x7F0000FF.
    pastEnd[table + 4] = 0xFF; // the first locale's block lies far past the end
    pastEnd[table + 7] = 0x7F;
    damaged.push_back(pastEnd);
    auto hugeCount = blob;
    // Byte 11 is the highest byte of the id count, so 3 becomes 0xFF000003.
    hugeCount[11] = 0xFF; // 4 billion ids
    damaged.push_back(hugeCount);
    for (const auto& bytes : damaged)
    {
        ErrorCatalog catalog(bytes.data(), bytes.size());
        EXPECT_EQ(catalog.GetMessage(5), nullptr);
        EXPECT_EQ(catalog.GetMessage(5, "enUS"), nullptr);
        EXPECT_FALSE(catalog.SetLocale("enUS"));
    }
    ErrorCatalog none(nullptr, 0);
    EXPECT_EQ(none.GetMessage(5), nullptr);
}

// Each source breaks one rule of the format, named beside it, so that the refusal can be put down
// to that rule. ParseSource must return false and also give an error text.
TEST(ErrorCatalog, MalformedSourcesAreRefusedWithTheirLine)
{
    // A correct mark for the English text "a", so the translated cases that use it fail for the
    // fault they show and not for a wrong mark.
    const std::string a = EnglishMark("a");
    const std::string sources[] = {
        "[enUS]\n1 a\n",                         // no catalogue line
        "catalogue TOOLONG\n[enUS]\n1 a\n",      // prefix of 3 characters
        "catalogue T\n",                          // too short
        "catalogue TST\n[enUS]\n2 a\n1 b\n",     // ids must ascend
        "catalogue TST\n[enUS]\n1 a\n[deDE]\n2 b\n", // an id without enUS text
        "catalogue TST\n[enUS]\n1 a\n[enGB]\n1 b\n", // enGB shares enUS
        "catalogue TST\n[deDE]\n1 a\n",          // enUS first
        "catalogue TST\n1 a\n",                   // text before a section
        "catalogue TST\n[enUS]\nx a\n",           // no id
        "catalogue TST\n[enUS]\n",                 // no texts
        "catalogue TST\n[enUS]\n1 a\n[deDE]\n1 b\n",          // a translation without its English mark
        "catalogue TST\n[enUS]\n1 a\n[deDE]\n1 #e40c292 b\n", // a mark of 7 digits
        "catalogue TST\n[enUS]\n1 a\n[deDE]\n1 " + a + "b\n",  // no blank after the mark
        "catalogue TST\n[enUS]\n1 a {x}\n",                    // a placeholder without its stand-in
        "catalogue TST\n[enUS]\n1 a\n[deDE]\n1 " + a + " b {x}\n", // a translation's placeholder, no stand-in
        "catalogue TST\n[enUS]\n1 a\n{x} y\n",                // a stand-in no text needs
        "catalogue TST\n[enUS]\n1 a {x}\n{x}\n",              // a stand-in without words
        "catalogue TST\n[enUS]\n1 a {x}\n{x} y\n{x} z\n",    // a stand-in twice
        "catalogue TST\n[enUS]\n1 a {x}\n{x} y\n[deDE]\n{x} z\n", // a stand-in's translation unmarked
        "catalogue TST\n[enUS]\n1 a {x}\n{x y\n",             // no closing brace
    };
    for (const std::string& text : sources)
    {
        CatalogueGen::CatalogueSource source;
        std::string error;
        EXPECT_FALSE(CatalogueGen::ParseSource(text, source, error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

// A translation carries the hash of the English text it was made from. When the English text
// changes, the stored mark no longer fits and the parse fails, so an outdated translation cannot
// get into a catalogue unnoticed.
TEST(ErrorCatalog, ATranslationWhoseEnglishTextChangedIsRefusedUntilMadeAnew)
{
    // The mark is the 32-bit FNV-1a hash of the English text.
    EXPECT_EQ(EnglishMark("a"), "#e40c292c");
    // Id 2 stays the same throughout. The German line for id 1 is the sixth line of this source,
    // which the error text is checked for below.
    const std::string before = "catalogue TST\n[enUS]\n1 The game could not be launched.\n2 Two.\n[deDE]\n"
                               "1 " + EnglishMark("The game could not be launched.") +
                               " Das Spiel konnte nicht gestartet werden.\n"
                               "2 " + EnglishMark("Two.") + " Zwei.\n";
    CatalogueGen::CatalogueSource source;
    std::string error;
    ASSERT_TRUE(CatalogueGen::ParseSource(before, source, error)) << error;
    EXPECT_EQ(source.texts.at("deDE").at(1), "Das Spiel konnte nicht gestartet werden.");

    // The English text changes; its translation stays as it was.
    const std::string changed = std::regex_replace(before, std::regex("1 The game could not be launched\\."),
                                                   "1 The Agent did not give a usable answer.");
    // The pattern above matches the English line alone, because in the German line a mark follows
    // the "1 ". English and mark now disagree.
    ASSERT_FALSE(CatalogueGen::ParseSource(changed, source, error));
    EXPECT_NE(error.find("line 6: deDE 1 "), std::string::npos) << error;
    // The error names the mark that the new English text needs, so it can be copied into the line
    // once the translation is redone.
    EXPECT_NE(error.find(EnglishMark("The Agent did not give a usable answer.")), std::string::npos) << error;

    // Translated anew and marked with the new mark, it passes.
    const std::string mended = std::regex_replace(
        changed, std::regex("1 #[0-9a-f]{8} Das Spiel konnte nicht gestartet werden\\."),
        "1 " + EnglishMark("The Agent did not give a usable answer.") +
            " Der Agent hat keine verwertbare Antwort gegeben.");
    // The same source object is parsed into again after the failure, and the new German text must
    // replace the one from the first parse.
    ASSERT_TRUE(CatalogueGen::ParseSource(mended, source, error)) << error;
    EXPECT_EQ(source.texts.at("deDE").at(1), "Der Agent hat keine verwertbare Antwort gegeben.");
}

TEST(ErrorCatalog, StandInsFillWhatTheDetailsLackInTheCurrentLocale)
{
    const CatalogueGen::CatalogueSource source = Source(kSource);
    const auto blob = CatalogueGen::BuildBlob(source);
    const auto standIns = CatalogueGen::BuildStandIns(source);
    ErrorCatalog catalog(blob.data(), blob.size(), standIns.data(), standIns.size());
    EXPECT_STREQ(catalog.GetStandIn("file"), "(no name)");
    // The key must match as a whole: "file" is in the table, and the longer "filename" does not
    // find it.
    EXPECT_EQ(catalog.GetStandIn("filename"), nullptr);
    const std::pair<const char*, const char*> locales[] = {
        {"deDE", "(kein Name)"}, {"enGB", "(no name)"}, {"ptPT", "(no name)"}, {"zhTW", "(no name)"}};
    for (const auto& [locale, words] : locales)
    {
        ASSERT_TRUE(catalog.SetLocale(locale));
        EXPECT_STREQ(catalog.GetStandIn("file"), words) << locale;
    }
    // A table cut short holds none, and reads nothing past its end.
    const std::vector<unsigned char> cut(standIns.begin(), standIns.begin() + 12);
    ErrorCatalog damaged(blob.data(), blob.size(), cut.data(), cut.size());
    EXPECT_EQ(damaged.GetStandIn("file"), nullptr);
    EXPECT_STREQ(damaged.GetMessage(5), "five {file}");
}

// Pins the ids of the catalogues built into the program. An id that is added or removed must be
// changed in these lists too, or the count or the lookup below fails.
TEST(ErrorCatalogs, TheCompiledCataloguesHoldEveryIdInEveryLocale)
{
    const std::pair<const char*, std::vector<std::uint32_t>> catalogues[] = {
        {"BTS", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 35, 36, 37, 40, 41, 50, 51, 52, 53, 54, 55, 56, 70,
                 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 90, 91, 92, 93, 94, 100, 1001, 2000}},
        {"AGT", {1,    2,    700,  701,  702,  703,  704,  705,  800,  801,  802,  803,  804,  805,  806,  807,
                 808,  809,  810,  2100, 2101, 2102, 2110, 2111, 2112, 2113, 2115, 2116, 2117, 2118, 2120, 2121,
                 2122, 2123, 2126, 2130, 2131, 2132, 2140, 2150, 2151, 2160, 2161, 2200, 2201, 2202, 2203, 2204,
                 2205, 2206, 2207, 2210, 2211, 2212, 2213, 2214, 2220, 2221, 2222, 2230, 2231, 2300, 2310, 2311,
                 2312, 2400, 2410, 2420, 2421, 2422, 2423, 2424, 2425, 2426, 2427, 2430, 2431, 2432, 2433, 2440,
                 2441, 2500, 2501, 2510, 2511, 2512, 2513, 2601, 2602, 2700, 2800, 2801, 2999, 3000, 3001, 3002,
                 3003}},
    };
    for (const auto& [prefix, ids] : catalogues)
    {
        // The table ends with an entry whose prefix is null. The loop stops there if the prefix is
        // not found, and the check after it fails before the entry's blob is read.
        const CatalogTableEntry* entry = kErrorCatalogTable;
        while (entry->prefix && std::strcmp(entry->prefix, prefix) != 0)
        {
            ++entry;
        }
        ASSERT_NE(entry->prefix, nullptr) << prefix;
        // Copies just the 12 header bytes and compares the id count at offset 8. The loop below
        // finds ids that are missing; this count finds ones that are in the catalogue but not in
        // the list.
        EXPECT_EQ(U32At({entry->blob, entry->blob + 12}, 8), ids.size()) << prefix;
        ErrorCatalog catalog(entry->blob, entry->size);
        for (const char* locale : CatalogueGen::kLocales)
        {
            for (std::uint32_t id : ids)
            {
                const char* text = catalog.GetMessage(id, locale);
                ASSERT_NE(text, nullptr) << prefix << " " << locale << " " << id;
                EXPECT_GT(std::strlen(text), 0u);
            }
        }
    }
}

// An id without a text is handled in two ways: GetErrorMessage gives an empty string, while
// GetAgentErrorMessage falls back to text 1001 of the other catalogue with the number filled in.
TEST(ErrorCatalogs, MessagesFollowTheLanguageAndFallBackForUnknownAgentCodes)
{
    // An earlier test may have left catalogues loaded. Ids 12 and 2201 both exist, so the empty
    // answers come from nothing being loaded.
    FreeErrorCatalogs();
    EXPECT_EQ(GetErrorMessage(12, {}), "");
    EXPECT_EQ(GetAgentErrorMessage(2201, {}), "");

    SetCurrentLanguage("deDE");
    LoadErrorCatalogs();
    EXPECT_NE(GetErrorMessage(12, {}), "");
    EXPECT_EQ(GetErrorMessage(14, {{"filename", "/x"}}).find("{filename}"), std::string::npos);
    EXPECT_NE(GetErrorMessage(14, {{"filename", "/x"}}).find("/x"), std::string::npos);
    EXPECT_EQ(GetErrorMessage(4242, {}), ""); // a forced code without a text

    // The Agent's own words are not the user's language: the generic text is.
    const std::string unknown =
        GetAgentErrorMessage(12345, {{"game_name", "ignored"}, {"error_message", "the agent's own words"}});
    EXPECT_NE(unknown.find("12345"), std::string::npos);
    EXPECT_EQ(unknown, GetErrorMessage(1001, {{"error_code", "12345"}}));
    EXPECT_EQ(unknown.find("the agent's own words"), std::string::npos);

    // As with SetLocale on a single catalogue, an unknown language leaves the texts available
    // instead of emptying them.
    SetErrorCatalogLanguage("xxXX"); // unknown: the catalogues keep their block
    EXPECT_NE(GetErrorMessage(12, {}), "");
    FreeErrorCatalogs();
    SetCurrentLanguage("enUS");
}

// A code text is made of fixed letters, a three-character prefix and the number as eight
// upper-case hex digits: 2201 is 0x899 and becomes 00000899. Negative codes show their 32-bit
// pattern, so -1 gives FFFFFFFF, and a shorter prefix is padded with a blank on its left.
TEST(ErrorCodeText, CodesAndLinks)
{
    EXPECT_EQ(GetErrorCodeText(12), "HVNWDMBTS0000000C");
    EXPECT_EQ(GetErrorCodeText(-1), "HVNWDMBTSFFFFFFFF");
    EXPECT_EQ(GetAgentErrorCodeText(2201), "HVNWDMAGT00000899");
    EXPECT_EQ(MakeErrorCodeText("AB", 1), "HVNWDM AB00000001");
    // The code has 17 characters, so this buffer lacks room for the terminator and the call must
    // report failure. The buffer of 18 below is the smallest that works.
    char small[17];
    EXPECT_FALSE(FormatErrorCode("WDM", "BTS", 12, small, sizeof small));
    char exact[18];
    EXPECT_TRUE(FormatErrorCode("WDM", "BTS", 12, exact, sizeof exact));
    EXPECT_STREQ(exact, "HVNWDMBTS0000000C");

    EXPECT_EQ(GetErrorPageUrl("enUS", "HVNWDMBTS0000000C"),
              std::string("http://") + kDefaultRedirectServiceHost + "/App/enUS/setup/error/HVNWDMBTS0000000C");
    SetRedirectServiceHost("errors.example.test");
    EXPECT_EQ(GetErrorPageUrl("deDE", "X"), "http://errors.example.test/App/deDE/setup/error/X");
    // The host is kept between calls, so later tests would build their links with the test host if
    // it were not put back.
    SetRedirectServiceHost(kDefaultRedirectServiceHost);
}

namespace
{
// The placeholders of a text in order of their names: "{filename}", "{size:bytes}".
std::vector<std::string> CataloguePlaceholders(const std::string& text)
{
    static const std::regex pattern("\\{[a-z_]+(:[a-z]+)?\\}");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
    {
        found.push_back(it->str());
    }
    std::sort(found.begin(), found.end());
    return found;
}
} // namespace

// Reads the catalogue text files instead of the compiled tables, because a table fills a missing
// translation with English and the gap would no longer show.
TEST(ErrorCatalogs, EveryLocaleGivesEveryTextInItsOwnWordsWithTheEnglishPlaceholders)
{
    for (const char* prefix : {"BTS", "AGT"})
    {
        SCOPED_TRACE(prefix);
        std::ifstream in(std::string(HALVORNE_CATALOGUE_TEXTS) + "/" + prefix + ".txt", std::ios::binary);
        // The extra parentheses around the first iterator keep the compiler from reading this line
        // as the declaration of a function.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CatalogueGen::CatalogueSource source;
        std::string error;
        ASSERT_TRUE(CatalogueGen::ParseSource(text, source, error)) << error;
        const auto& english = source.texts.at("enUS");
        for (const char* locale : CatalogueGen::kLocales)
        {
            // enGB and ptPT have no sections of their own, so the texts are looked up under the
            // locale whose block they share. For enGB that is enUS, which is why the comparisons
            // with English below test the block and not the locale.
            const std::string block = CatalogueGen::BlockLocale(locale);
            SCOPED_TRACE(block);
            ASSERT_EQ(source.texts.count(block), 1u) << "no section";
            const auto& texts = source.texts.at(block);
            for (std::uint32_t id : source.ids)
            {
                const auto found = texts.find(id);
                ASSERT_NE(found, texts.end()) << id << " falls back to English";
                // Details are filled in by placeholder name, so a misspelt or missing one in a
                // translation would lose its value or stay visible in the message.
                EXPECT_EQ(CataloguePlaceholders(found->second), CataloguePlaceholders(english.at(id)))
                    << id << ": " << found->second;
                if (block != "enUS")
                {
                    EXPECT_NE(found->second, english.at(id)) << id << " is the English text";
                }
            }
            // The words for a missing value too; the game's name is the same everywhere.
            ASSERT_EQ(source.standIns.count(block), 1u) << "no stand-ins";
            for (const auto& [key, words] : source.standIns.at("enUS"))
            {
                const auto found = source.standIns.at(block).find(key);
                ASSERT_NE(found, source.standIns.at(block).end()) << "{" << key << "} falls back to English";
                if (block != "enUS" && key != "game_name")
                {
                    EXPECT_NE(found->second, words) << "{" << key << "} is the English text";
                }
            }
        }
    }
}

TEST(ErrorCatalogs, NoTextShowsAPlaceholderWhenTheDetailsLackOrEmptyItsValue)
{
    SetCurrentLanguage("enUS");
    LoadErrorCatalogs();
    // The Agent reported no details of its own.
    EXPECT_EQ(GetAgentErrorMessage(805, {}), "The Wyndmoor Agent could not complete the request: no details were given");
    EXPECT_EQ(GetAgentErrorMessage(802, {{"error_message", ""}}),
              "The Wyndmoor Agent reported an error: no details were given");
    EXPECT_EQ(GetAgentErrorMessage(805, {{"error_message", "disk full"}}),
              "The Wyndmoor Agent could not complete the request: disk full");
    EXPECT_EQ(GetAgentErrorMessage(2102, {}), "Wyndmoor is not installed.");
    // A forced error carries no details.
    EXPECT_EQ(GetErrorMessage(50, {}), "The folder (name unknown) could not be created.");
    EXPECT_EQ(GetErrorMessage(2000, {{"message", ""}}), "Something went wrong: no details were given");
    // Switches the catalogues that are already loaded; no second LoadErrorCatalogs is needed.
    SetErrorCatalogLanguage("deDE");
    EXPECT_EQ(GetAgentErrorMessage(805, {}),
              "Der Wyndmoor Agent konnte die Anfrage nicht abschließen: keine näheren Angaben");

    // Every text of both catalogues, in every locale, with no details at all.
    for (const char* prefix : {"BTS", "AGT"})
    {
        std::ifstream in(std::string(HALVORNE_CATALOGUE_TEXTS) + "/" + prefix + ".txt", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CatalogueGen::CatalogueSource source;
        std::string error;
        ASSERT_TRUE(CatalogueGen::ParseSource(text, source, error)) << error;
        for (const char* locale : CatalogueGen::kLocales)
        {
            SetErrorCatalogLanguage(locale);
            for (std::uint32_t id : source.ids)
            {
                const int code = static_cast<int>(id);
                // The two catalogues have separate lookup functions. The prefix is made a
                // std::string so that its characters are compared and not its address.
                const std::string message =
                    std::string(prefix) == "BTS" ? GetErrorMessage(code, {}) : GetAgentErrorMessage(code, {});
                EXPECT_FALSE(message.empty()) << prefix << " " << locale << " " << id;
                // PlaceholderKeys lists what FillPlaceholder could still have filled, so an empty
                // list means that no such placeholder reaches the user.
                EXPECT_TRUE(PlaceholderKeys(message).empty()) << prefix << " " << locale << " " << id << ": " << message;
            }
        }
    }
    FreeErrorCatalogs();
}
