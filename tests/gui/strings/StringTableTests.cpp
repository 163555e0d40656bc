/*
 * Exercises string lookup from source text to finished text. A small source in the generator's
 * format is parsed and built into table bytes, and a StringTable made from those bytes and a list
 * of locales picks a language, resolves aliases, falls back to enUS and hides filtered languages.
 * Damaged copies of the same bytes must give a usable table with no languages. The text formatter,
 * the byte sizes, the locales read from the environment and the sources the parser must refuse are
 * checked beside it.
 */
#include "gui/strings/StringTable.h"

#include "tests/support/ScopedEnvironment.h"
#include "tools/strings-gen/StringsSource.h"
#include "tools/translation-marks/EnglishMark.h"

#include <gtest/gtest.h>

using namespace Bootstrapper;

namespace
{
using TranslationMarks::EnglishMark;

// The expectations below depend on these details: deDE has the comma flag set, koKR is declared
// but named by the filter, and frFR has no section, so its texts come from enUS. Each deDE text
// carries the mark of its current enUS text, so changing "Hello" or "Megabytes" in enUS means
// changing the mark too, or parsing fails.
const std::string kSource = "language deDE EU 1 Deutsch de_DE,de\n"
                            "language enUS US 0 English en_US,en\n"
                            "language frFR EU 1 Français fr_FR,fr\n"
                            "language koKR KR 0 Korean ko_KR\n"
                            "alias enGB enUS\n"
                            "alias frCA frFR\n"
                            "fonts koKR No Such Family|Another Missing One\n"
                            "[enUS]\n"
                            "Filtered_Languages koKR|xxXX\n"
                            "Bytes %s B\n"
                            "Kilobytes %s KB\n"
                            "Megabytes %s MB\n"
                            "Gigabytes %s GB\n"
                            "Terabytes %s TB\n"
                            "Hello Hello\n"
                            "Percent 100%% of %s and %d\n"
                            "[deDE]\n"
                            "Hello " + EnglishMark("Hello") + " Hallo\n"
                            "Megabytes " + EnglishMark("%s MB") + " %s MB.\n";

// A failed step is reported but does not stop the caller, which then gets whatever bytes were
// made. The string is built from a range because table bytes may include zeros.
std::string Table(const std::string& text = kSource)
{
    StringsGen::StringsSource source;
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(StringsGen::ParseSource(text, source, error)) << error;
    EXPECT_TRUE(StringsGen::BuildTable(source, bytes, error)) << error;
    return std::string(bytes.begin(), bytes.end());
}
} // namespace

TEST(StringTable, TheSystemsLocaleChoosesTheLanguage)
{
    // Locales are tried in order: xx_YY matches nothing, so fr_CA decides.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"de_DE"}, "deDE"},
        {{"de_AT"}, "deDE"},        // the language part
        {{"xx_YY", "fr_CA"}, "frFR"},
        {{"ko_KR"}, "enUS"},        // filtered: redirected to enUS
        {{}, "enUS"},
    };
    for (const auto& [locales, expected] : cases)
    {
        StringTable table(Table(), locales);
        EXPECT_EQ(table.CurrentLanguage(), expected) << (locales.empty() ? "" : locales[0]);
    }
}

TEST(StringTable, LookupsAliasesAndTheFilter)
{
    StringTable table(Table(), {"en_US"});
    EXPECT_EQ(table.GetString("Hello"), "Hello");
    EXPECT_EQ(table.GetString("hello"), "{hello}"); // keys are exact
    table.SetLanguage("DEDE");                      // codes are not
    EXPECT_EQ(table.CurrentLanguage(), "deDE");
    EXPECT_EQ(table.GetString("Hello"), "Hallo");
    EXPECT_EQ(table.GetString("Bytes"), "%s B"); // from enUS where deDE has none
    table.SetLanguage("koKR");
    EXPECT_EQ(table.CurrentLanguage(), "enUS");
    // An alias answers with its target's data: frCA leads to frFR, whose region is EU.
    EXPECT_EQ(table.GetDefaultRegion("frCA"), "EU");
    EXPECT_EQ(table.GetLanguageCode("enGB"), "enUS");
    EXPECT_EQ(table.GetLanguageCode("zzZZ"), "enUS"); // the preferred language
    // Neither the filtered koKR nor the aliases enGB and frCA are listed.
    EXPECT_EQ(table.LanguageList(), (std::vector<std::string>{"deDE", "enUS", "frFR"}));
    EXPECT_EQ(table.DisplayNames().at("frFR"), "Français");
    EXPECT_EQ(table.GetFontFamily("koKR"), ""); // no family of its list is installed
    EXPECT_EQ(table.GetFontFamily("deDE"), "");
}

TEST(StringTable, ADamagedOrMissingTableIsATableWithoutLanguages)
{
    std::string table = Table();
    // Cuts at several depths, down to a single missing byte, must all be noticed.
    std::vector<std::string> damaged = {
        "", table.substr(0, 20), table.substr(0, table.size() - 1), table.substr(0, table.size() / 2),
    };
    std::string badOffset = table;
    badOffset[28] = '\xFF'; // the first language's value block far outside the file
    badOffset[31] = '\x7F';
    damaged.push_back(badOffset);
    std::string noEnglish = table;
    // The index is 51, the last letter of a code held in bytes 48 to 51. It holds only while enUS
    // is the second language declared in kSource.
    noEnglish[28 + 16 + 4 + 3] = 'X'; // the second record, enUS, becomes enUX
    damaged.push_back(noEnglish);
    for (const std::string& bytes : damaged)
    {
        StringTable broken(bytes, {"de_DE"});
        EXPECT_EQ(broken.CurrentLanguage(), "enUS");
        EXPECT_EQ(broken.GetString("Hello"), "{Hello}");
        EXPECT_TRUE(broken.LanguageList().empty());
        EXPECT_EQ(broken.GetLanguageCode("deDE"), "enUS");
    }
}

TEST(StringTable, TheFormatterSubstitutesOnlyItsOwnPlaceholders)
{
    // A %s without an argument becomes empty, while %d and %n stay as written.
    EXPECT_EQ(FormatLocalizedText("100%% of %s and %d %n %s", {"a"}), "100% of a and %d %n ");
    EXPECT_EQ(FormatLocalizedText("%s%s", {"x", "y", "z"}), "xy");
    EXPECT_EQ(FormatLocalizedText("trailing %", {}), "trailing %");
    // The input is 1020 + 4 = 1024 bytes. The first é ends at byte 1022 and the second would need
    // bytes 1023 and 1024, so it is dropped whole.
    const std::string longText = FormatLocalizedText("%s", {std::string(1020, 'a') + "\xC3\xA9\xC3\xA9"});
    EXPECT_EQ(longText.size(), 1022u); // cut before the character that would cross byte 1023
}

TEST(StringTable, ByteSizes)
{
    StringTable table(Table(), {"en_US"});
    // Units step by 1000 and show three digits. The unit is chosen before rounding, so 999999 is
    // 999.999 KB and prints as 1000 KB, not 1.00 MB. Terabytes are the last unit, so larger sizes
    // just grow in digits.
    const std::pair<unsigned long long, const char*> cases[] = {
        {0, "0.00 B"},          {1500000, "1.50 MB"}, {999999, "1000 KB"},   {12345, "12.3 KB"},
        {123456, "123 KB"},     {999, "999 B"},       {5000000000000000ull, "5000 TB"},
    };
    for (const auto& [bytes, expected] : cases)
    {
        EXPECT_EQ(FormatByteSizeIn(table, bytes, false), expected) << bytes;
    }
    EXPECT_EQ(FormatByteSizeIn(table, 0, true), "--");
    table.SetLanguage("deDE"); // a decimal comma, in the unit text too
    // The deDE unit text is "%s MB.", so its own full stop turns into a comma as well.
    EXPECT_EQ(FormatByteSizeIn(table, 1500000, false), "1,50 MB,");
}

TEST(StringTable, PreferredLocalesFromTheEnvironment)
{
    TestSupport::ScopedEnvironment environment;
    environment.Set("LANGUAGE", "pt_BR:fr");
    // "C" names no language: it adds nothing to the list and does not keep LC_MESSAGES from being
    // read.
    environment.Set("LC_ALL", "C");
    environment.Set("LC_MESSAGES", "de_DE.UTF-8@euro");
    environment.Unset("LANG");
    EXPECT_EQ(PreferredLocales(), (std::vector<std::string>{"pt_BR", "fr", "de_DE"}));
}

TEST(StringsGen, SourcesThatDoNotMakeATableAreRefused)
{
    // Parsing alone must refuse each of these, before any table is built.
    const std::string sources[] = {
        "language deDE EU 1 D de\n[deDE]\nA a\n",              // no enUS
        "language enUS US 0 E en\n[deDE]\nA a\n",              // an undeclared language
        "language enUS US 0 E en\nalias enGB xxXX\n[enUS]\nA a\n", // an alias to nowhere
        "language enUS US 2 E en\n[enUS]\nA a\n",              // the comma flag is 0 or 1
        "language enUS US 0 E en\n[enUS]\nA a\nA b\n",         // a key twice
        "language enUS US 0 E en\nlanguage deDE EU 1 D de\n[enUS]\nA a\n[deDE]\nA b\n", // no English mark
        // made from another English text than enUS has now
        "language enUS US 0 E en\nlanguage deDE EU 1 D de\n[enUS]\nA new\n[deDE]\nA " + EnglishMark("old") + " alt\n",
    };
    for (const std::string& text : sources)
    {
        StringsGen::StringsSource source;
        std::string error;
        EXPECT_FALSE(StringsGen::ParseSource(text, source, error)) << text;
    }
}
