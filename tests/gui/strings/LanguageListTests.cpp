// The running bundle's languages through the process-wide table: its list, the display
// names and the language the system prefers, read in a bundle of the program's own with
// the string table the build compiles, and in one that has none.
#include "gui/strings/StringTable.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestBundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace Bootstrapper;

namespace
{
// What the bundled half expects, from the half that starts it.
constexpr const char* kExpectedPreferred = "HALVORNE_TEST_EXPECTED_PREFERRED";

std::string Expected()
{
    const char* value = std::getenv(kExpectedPreferred);
    return value ? value : "";
}

// Runs the bundled half with the system's locale in LANGUAGE, and the string table when
// withStrings.
int RunInBundle(const std::string& test, const std::string& locale, const std::string& expected, bool withStrings)
{
    TestSupport::ScopedEnvironment environment;
    environment.Set("LANGUAGE", locale);
    for (const char* other : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        environment.Unset(other);
    }
    environment.Set(kExpectedPreferred, expected);
    TestSupport::TestBundle bundle;
    const std::filesystem::path resources = bundle.Folder() + "Test.app/Contents/Resources";
    std::filesystem::create_directories(resources);
    if (withStrings)
    {
        std::filesystem::copy_file(std::filesystem::path(HALVORNE_BUNDLE_RESOURCES) / "Strings.bin",
                                   resources / "Strings.bin");
    }
    return bundle.Run(test);
}
} // namespace

TEST(LanguageListInBundle, TheShippedTableGivesItsLanguagesAndTheSystemsChoice)
{
    if (!TestSupport::InBundle())
    {
        GTEST_SKIP() << "run by LanguageList.ComesFromTheRunningBundlesTable from a test bundle";
    }
    const std::vector<std::string> list = GetLanguageList();
    EXPECT_EQ(list, (std::vector<std::string>{"deDE", "enGB", "enUS", "esES", "esMX", "frFR", "itIT", "koKR",
                                              "plPL", "ptBR", "ptPT", "ruRU", "zhCN", "zhTW"}));
    const std::map<std::string, std::string> names = GetLanguageNames();
    EXPECT_EQ(names.size(), list.size());
    EXPECT_EQ(names.at("deDE"), "Deutsch");
    EXPECT_EQ(names.at("frFR"), "Français");
    EXPECT_EQ(names.at("zhTW"), "繁體中文");
    EXPECT_EQ(names.count("enSG"), 0u) << "an alias is no language of its own";
    EXPECT_EQ(GetPreferredLanguage(), Expected());
    EXPECT_EQ(StringTable::Instance().CurrentLanguage(), Expected());

    // Another current language changes neither the system's choice nor the list.
    StringTable::Instance().SetLanguage("koKR");
    EXPECT_EQ(StringTable::Instance().CurrentLanguage(), "koKR");
    EXPECT_EQ(GetPreferredLanguage(), Expected());
    EXPECT_EQ(GetLanguageList(), list);
}

TEST(LanguageListInBundle, ABundleWithoutATableHasNoLanguages)
{
    if (!TestSupport::InBundle())
    {
        GTEST_SKIP() << "run by LanguageList.IsEmptyWithoutATable from a test bundle";
    }
    EXPECT_TRUE(GetLanguageList().empty());
    EXPECT_TRUE(GetLanguageNames().empty());
    EXPECT_EQ(GetPreferredLanguage(), "");
    EXPECT_EQ(GetLocalizedString("Install_Button"), "{Install_Button}");
}

TEST(LanguageList, ComesFromTheRunningBundlesTable)
{
    const struct
    {
        const char* locale;
        const char* preferred;
    } cases[] = {
        {"de_AT", "deDE"},       // one of the language's localizations
        {"pt_BR", "ptBR"},       // the exact one before another of the same language
        {"fr_CA.UTF-8", "frFR"}, // the encoding is no part of the name
        {"xx_YY", "enUS"},       // no language of the table: English
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(RunInBundle("LanguageListInBundle.TheShippedTableGivesItsLanguagesAndTheSystemsChoice", c.locale,
                              c.preferred, true),
                  0)
            << c.locale;
    }
}

TEST(LanguageList, IsEmptyWithoutATable)
{
    EXPECT_EQ(RunInBundle("LanguageListInBundle.ABundleWithoutATableHasNoLanguages", "de_DE", "", false), 0);
}
