/*
 * Checks how the locale of an installed game is found from five kinds of source: product text,
 * .qcf scripts, folders under Data, .VR2Assets files and a preference plist. The tests that need
 * files build them in a temporary folder, pass its path to the lookup, and compare the returned
 * flag and the locale written to the out parameter. Reusing that out string between calls lets a
 * test see whether a call replaced or cleared it.
 */
#include "bootstrap/settings/InstalledLocale.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Bootstrapper;

namespace
{
// Makes the parent folders first, since an ofstream creates none and would fail without a word.
// The unnamed stream closes at the end of its statement, so the text is on disk when Write
// returns.
void Write(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Widens by adding a zero byte after each character, which is little-endian UTF-16 for ASCII input
// only. "frFR" with the mark becomes 2 + 8 = 10 bytes.
std::string Utf16(const std::string& ascii, bool mark)
{
    std::string out = mark ? std::string("\xFF\xFE", 2) : std::string();
    for (char c : ascii)
    {
        out += c;
        out += '\0';
    }
    return out;
}
} // namespace

TEST(InstalledLocale, ProductLocaleTextCases)
{
    struct Case
    {
        std::string content;
        const char* expected;
    };
    // At most four characters are kept and their case is left alone, so "frfrXYZ" gives "frfr".
    // The length 4 in the "e\0xx" case keeps the zero byte in the string, and the text ends there.
    const Case cases[] = {
        {Utf16("frFR", true), "frFR"},
        {Utf16("frfrXYZ", true), "frfr"},
        {"deDE\r\n", "deDE"},
        {"de", "de"},
        {std::string("e\0xx", 4), "e"},
        {"\xFF\xFE", ""},          // the mark alone
        {"\xFF", "\xFF"},          // one byte: no mark test, and no read past the end
        {"", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ProductLocaleText(reinterpret_cast<const unsigned char*>(c.content.data()), c.content.size()),
                  c.expected);
    }
    std::string locale;
    // The lookup ignores case but writes the table's own spelling. enSG and enTW are each in one
    // table only, which shows that the table passed in decides.
    EXPECT_TRUE(LookupLocale("frfr", kLocaleTableA, locale));
    EXPECT_EQ(locale, "frFR");
    EXPECT_TRUE(LookupLocale("enSG", kLocaleTableA, locale));
    EXPECT_FALSE(LookupLocale("enSG", kLocaleTableB, locale));
    EXPECT_TRUE(LookupLocale("entw", kLocaleTableB, locale));
    EXPECT_FALSE(LookupLocale("enTW", kLocaleTableA, locale));
}

TEST(InstalledLocale, RunOnceFilesComeInRankOrderThenConfigFiles)
{
    TestSupport::TempDir dir;
    const std::string game = dir.Path();
    Write(game + "/QCF/runonce.qcf", "SET locale \"deDE\"\n");
    // This file outranks runonce.qcf, so enGB wins over deDE. Its command also sits on the second
    // line, with extra spaces and other capitals.
    Write(game + "/QCF/runonce-qxe.qcf", "x\nset   LOCALE  \"enGB\"\n");
    Write(game + "/QCF/RunOnce-other.qcf", "SET locale \"frFR\"\n");
    std::string locale;
    EXPECT_TRUE(ScanQcfFiles(game, "RunOnce*.qcf", locale, true));
    EXPECT_EQ(locale, "enGB");

    TestSupport::TempDir other;
    Write(other.Path() + "/QCF/Config.qcf", "SET locale \"esMX\"");
    Write(other.Path() + "/QCF/Config2.qcf", "");              // empty: skipped
    Write(other.Path() + "/QCF/Config3.qcf", "SET locale \"enSG\""); // not in table B
    // A folder whose name fits the pattern must not upset the scan.
    std::filesystem::create_directories(other.Path() + "/QCF/ConfigDir.qcf");
    locale.clear();
    EXPECT_TRUE(ScanQcfFiles(other.Path(), "Config*.qcf", locale, false));
    EXPECT_EQ(locale, "esMX");
    EXPECT_FALSE(ScanQcfFiles(other.Path(), "RunOnce*.qcf", locale, true));

    // The order is the qxe file, then the plain runonce.qcf, then other names, whatever their
    // case. Two names without a rank are not sorted by the alphabet.
    EXPECT_TRUE(CompareRunOnceFiles("RUNONCE-QXE.QCF", "runonce.qcf"));
    EXPECT_TRUE(CompareRunOnceFiles("runonce.qcf", "runonce-zzz.qcf"));
    EXPECT_FALSE(CompareRunOnceFiles("runonce-zzz.qcf", "runonce.qcf"));
    EXPECT_FALSE(CompareRunOnceFiles("a.qcf", "b.qcf"));
}

TEST(InstalledLocale, FoldersAndAssets)
{
    TestSupport::TempDir dir;
    std::string locale;
    EXPECT_FALSE(FindDataLocaleFolder(dir.Path(), locale));
    std::filesystem::create_directories(dir.Path() + "/Data/esES");
    std::filesystem::create_directories(dir.Path() + "/Data/itIT");
    EXPECT_TRUE(FindDataLocaleFolder(dir.Path(), locale));
    EXPECT_EQ(locale, "esES"); // table order, not listing order

    EXPECT_FALSE(FindVr2AssetsLocale(dir.Path(), locale));
    // The locale is taken from the file's name before the extension, and replaces the esES left by
    // the folder lookup.
    Write(dir.Path() + "/Mods/Core.VR2Mod/ruRU.VR2Assets", "x");
    EXPECT_TRUE(FindVr2AssetsLocale(dir.Path(), locale));
    EXPECT_EQ(locale, "ruRU");

    // A path too long for the buffers is not found rather than cut.
    EXPECT_FALSE(FindDataLocaleFolder(std::string(1100, 'a'), locale));
}

TEST(InstalledLocale, GamePreferences)
{
    TestSupport::TempDir dir;
    TestSupport::ScopedEnvironment environment;
    environment.Set("XDG_CONFIG_HOME", dir.Path());
    std::ofstream(dir.Path() + "/net.wyndmoor.plist")
        << "<plist><dict><key>Voidrunner/Locale</key><string>koKR</string>"
           "<key>Gravemire II/Locale</key><string>koKR1</string></dict></plist>";
    std::string locale = "before";
    EXPECT_TRUE(ReadGamePreferenceLocale("Voidrunner", locale));
    EXPECT_EQ(locale, "koKR");
    // Five characters are refused, not cut to koKR, and the failed read empties the string that
    // held koKR.
    EXPECT_FALSE(ReadGamePreferenceLocale("Gravemire II", locale));
    EXPECT_EQ(locale, "");
}
