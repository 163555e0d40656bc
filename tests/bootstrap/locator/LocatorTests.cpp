/*
 * Builds Locators from command-line options, settings text and small folder trees, and checks the
 * folders, locale, uid, region, patch URL and versions they derive. Many tests remove or add one
 * source at a time, which shows the order in which the sources are asked. Settings and analytics
 * are shared by the whole process, so they must be in place before a Locator is made and are put
 * back after each test. The environment variables point into a temporary folder to keep the user's
 * own configuration out of the results.
 */
#include "bootstrap/locator/Locator.h"
#include "bootstrap/neighbours/LoggingAnalytics.h"
#include "bootstrap/settings/SettingsData.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Bootstrapper;

namespace
{
// The uid is written in capitals on purpose: the Locator lowers it, and the locale-specific flag
// adds an underscore and the locale, as in "abc_engb".
constexpr const char* kSettings = R"({"BaseSetupName": "Wyndmoor Setup", "ProductUid": "ABC",
    "SetupProductCode": "WSET", "ClientProductCode": "WCLI", "HasLocaleSpecificUid": true})";

class LocatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before any Locator exists, so stored preferences and the shared install base are
        // looked up under the test's folder.
        m_environment.Set("XDG_CONFIG_HOME", m_dir / "config");
        m_environment.Set("HALVORNE_SHARED_DATA_DIR", m_dir / "shared");
        std::filesystem::create_directories(m_dir / "config");
        std::filesystem::create_directories(m_dir / "shared");
        LoadSettings(kSettings);
    }
    void TearDown() override
    {
        // Left in place, these settings and a test's GeoIpAnswer would decide the locale and
        // region in the tests that follow.
        ResetSettingsData();
        SetAnalytics(std::make_shared<LoggingAnalytics>());
    }

    // Resets first, so a value such as DefaultRegion from an earlier text can't survive when the
    // new text lacks it.
    static void LoadSettings(const std::string& text)
    {
        ResetSettingsData();
        LoadSettingsFromText(text);
    }
    // The folder made (with its parents) under the test's folder; with a trailing '/'.
    std::string Folder(const std::string& relative)
    {
        std::filesystem::create_directories(m_dir / relative);
        return m_dir / relative + "/";
    }
    // Options whose process path lies in folder, so folder is the base folder.
    InstallerCommandLine::Values InFolder(const std::string& folder)
    {
        InstallerCommandLine::Values options;
        // Only the path's text is set; no program file is created there.
        options.processpath = folder + "Wyndmoor Setup.app";
        return options;
    }

    // Declared before m_environment and therefore destroyed after it, so the folder object
    // outlives the variables that point into it.
    TestSupport::TempDir m_dir;
    TestSupport::ScopedEnvironment m_environment;
};

// Analytics whose geo-IP lookup answers a given region; the rest is the logging stand-in.
class GeoIpAnswer final : public AnalyticsInterface
{
public:
    explicit GeoIpAnswer(std::string region) : m_region(std::move(region)) {}
    void SetBootstrapperState(const std::string& name) override { m_logging.SetBootstrapperState(name); }
    void SetClientId(const std::string& id) override { m_logging.SetClientId(id); }
    void StartSession(bool, const std::string&, const std::string&, const std::string&, bool, bool,
                      const std::string&) override
    {
    }
    void ReportInstall(const std::string&, const std::string&, int, int) override {}
    void ReportError(int, int, const std::string&) override {}
    void ReportErrorString(int type, const std::string& message, const std::string& information) override
    {
        m_logging.ReportErrorString(type, message, information);
    }
    std::pair<std::string, std::string> GetGeoIpInfo() override
    {
        // Counts the lookups so that a test can check that the region is not looked up again on
        // each call.
        ++calls;
        return {m_region, ""};
    }
    int calls = 0;

private:
    std::string m_region;
    LoggingAnalytics m_logging;
};
} // namespace

TEST_F(LocatorTest, FindsTheInstallBaseBesideTheProgram)
{
    const std::string program = Folder("P/Apps/Wyndmoor/S");
    {
        // The second argument is the program's own path. It is ignored here because the options
        // give a process path.
        Locator locator(InFolder(program), m_dir / "own/Setup.app");
        EXPECT_EQ(locator.GetBaseFolder(), program);
        EXPECT_EQ(locator.GetProcessName(), "Wyndmoor Setup.app");
        EXPECT_FALSE(locator.IsLocalInstallBase());
        // No install base was found around the program, so the shared data folder serves, and the
        // Agent and Setup folders follow from it.
        EXPECT_EQ(locator.GetInstallBase(), m_dir / "shared/Wyndmoor");
        EXPECT_EQ(locator.GetAgentFolder(), m_dir / "shared/Wyndmoor/Agent");
        EXPECT_EQ(locator.GetSetupFolder(), m_dir / "shared/Wyndmoor/Setup");
        EXPECT_EQ(locator.GetAgentAppPath(), m_dir / "shared/Wyndmoor/Agent/Agent.app");
    }
    // An "Apps/Wyndmoor" tree below the program's own "Apps/Wyndmoor" now makes the base local.
    Folder("P/Apps/Wyndmoor/Apps/Wyndmoor");
    {
        Locator locator(InFolder(program), "");
        EXPECT_TRUE(locator.IsLocalInstallBase());
        EXPECT_EQ(locator.GetInstallBase(), m_dir / "P/Apps/Wyndmoor/Apps/Wyndmoor");
    }
    // An .agent.db beside "Apps" makes the outer "Apps/Wyndmoor" the base, although the nested one
    // still exists, so this mark is the stronger one.
    TestSupport::WriteFile(m_dir / "P/.agent.db", "");
    {
        Locator locator(InFolder(program), "");
        EXPECT_TRUE(locator.IsLocalInstallBase());
        EXPECT_EQ(locator.GetInstallBase(), m_dir / "P/Apps/Wyndmoor");
    }
    // The segment is found in any case; the folders the options name win.
    InstallerCommandLine::Values options = InFolder(Folder("P/apps/WYNDMOOR/T"));
    TestSupport::WriteFile(m_dir / "P/.agent.db", "");
    {
        Locator locator(options, "");
        // The base keeps the letter case of the path it was found in.
        EXPECT_EQ(locator.GetInstallBase(), m_dir / "P/apps/WYNDMOOR");
    }
    // The folders named here are taken as given, without being created first, and a given base
    // counts as local.
    options.wynddir = "/opt/w";
    options.agentdir = "/opt/agent";
    options.setupdir = "/opt/setup";
    Locator locator(options, "");
    EXPECT_EQ(locator.GetInstallBase(), "/opt/w");
    EXPECT_TRUE(locator.IsLocalInstallBase());
    EXPECT_EQ(locator.GetAgentAppPath(), "/opt/agent/Agent.app");
    // The product's folder uses the plain lowered uid, "abc", without the locale part that GetUid
    // adds.
    EXPECT_EQ(locator.GetSetupProductPath(), "/opt/setup/abc");
    EXPECT_EQ(locator.GetSetupAppPath(), "/opt/setup/abc/Wyndmoor Setup.app");
    EXPECT_EQ(locator.GetSetupArchivePath(), "/opt/setup/abc/SetupOSX.vnq");
    EXPECT_EQ(locator.GetAgentArchivePath(), "/opt/agent/SetupOSX.vnq");
    // Launcher.db stays with the program's base folder; none of the three folder options moves it.
    EXPECT_EQ(locator.GetLauncherDbPath(), m_dir / "P/apps/WYNDMOOR/T/Launcher.db");
    const auto checks = locator.GetPermissionCheckPaths();
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].path, "/opt/w");
    EXPECT_EQ(checks[0].depth, -1);
    EXPECT_EQ(checks[1].path, m_dir / "shared/Halvorne");
    EXPECT_EQ(checks[1].depth, 2);
}

TEST_F(LocatorTest, UidFollowsTheLocale)
{
    Locator locator(InFolder(Folder("p")), "");
    locator.SetLocale("enGB");
    EXPECT_EQ(locator.GetUid(), "abc_engb");
    // Changing the locale a second time shows that the uid follows each change and is not fixed by
    // the first one.
    locator.SetLocale("deDE");
    EXPECT_EQ(locator.GetUid(), "abc_dede");
    EXPECT_EQ(locator.GetClientProductCode(), "WCLI");

    // Without HasLocaleSpecificUid the locale leaves the uid alone, so "XyZ" is only lowered. The
    // first Locator is no longer used once the settings change.
    LoadSettings(R"({"BaseSetupName": "S", "ProductUid": "XyZ", "SetupProductCode": "a", "ClientProductCode": "b"})");
    Locator plain(InFolder(Folder("p")), "");
    plain.SetLocale("frFR");
    EXPECT_EQ(plain.GetUid(), "xyz");
}

TEST_F(LocatorTest, ThePatchUrl)
{
    InstallerCommandLine::Values options = InFolder(Folder("p"));
    options.region = "EU";
    {
        Locator locator(options, "");
        // The region is lowered for the host name, while GetRegion keeps the case it was given.
        EXPECT_EQ(locator.GetPatchUrl("patch"), "http://eu.patch.wyndmoor.net:1119/patch");
        locator.SetLocale("deDE");
        EXPECT_EQ(locator.GetPatchUrl("abc_dede"), "http://eu.patch.wyndmoor.net:1119/abc_dede");
    }
    // The option stays the base, also after the locale changed.
    options.patchurl = "http://127.0.0.1:4567";
    Locator locator(options, "");
    // A given patch URL replaces scheme, host and port together, so the region "EU" no longer has
    // a part in it.
    EXPECT_EQ(locator.GetPatchUrl("patch"), "http://127.0.0.1:4567/patch");
    locator.SetLocale("enGB");
    EXPECT_EQ(locator.GetPatchUrl("patch"), "http://127.0.0.1:4567/patch");
}

// The sources are asked in turn: the option, DefaultRegion, the language, the geo-IP answer and at
// last "US". A text that can't be a region is passed over, which matters because the region
// becomes part of a host name.
TEST_F(LocatorTest, RegionsThatAreNoRegionsAreSkipped)
{
    struct Case
    {
        const char* option;
        const char* defaultRegion;
        const char* lang;
        const char* geoIp;
        const char* expected;
    };
    // "E1" fails for its digit and "K" for being a single letter, so the latter row goes on to
    // "zhTW" and gets "TW". "u s" fails for its space and, being the last source, leaves "US".
    const Case cases[] = {
        {"EU", "KR", "", "CN", "EU"},
        {"kr", "", "", "CN", "kr"},
        {"E1", "KR", "", "CN", "KR"},
        {"EUROPE", "KR", "", "CN", "EUROPE"},     // any run of letters
        {"ABCDEFGHIJKLMNOPQ", "KR", "", "CN", "KR"}, // but not a long text
        {"evil.example.com/x?", "KR", "", "CN", "KR"},
        {"", "K", "zhTW", "CN", "TW"},
        {"", "", "koKR", "CN", "KR"},
        {"", "", "", "SEA", "SEA"},
        {"", "", "", "ASIA", "ASIA"},
        {"", "", "", "evil.example.com/x?", "US"},
        {"", "", "", "", "US"},
        {"", "", "", "u s", "US"},
    };
    for (const Case& test : cases)
    {
        LoadSettings(std::string(R"({"BaseSetupName": "S", "ProductUid": "a", "SetupProductCode": "b",
                                     "ClientProductCode": "c", "DefaultRegion": ")") +
                     test.defaultRegion + "\"}");
        // Installed before the Locator is made, so that any lookup reaches this row's answer.
        auto geoIp = std::make_shared<GeoIpAnswer>(test.geoIp);
        SetAnalytics(geoIp);
        InstallerCommandLine::Values options = InFolder(Folder("p"));
        options.region = test.option;
        options.locale = test.lang;
        Locator locator(options, "");
        EXPECT_EQ(locator.GetRegion(), test.expected) << test.option << "/" << test.geoIp;
        EXPECT_EQ(locator.GetRegion(), test.expected);
        // The region was asked for twice, so more than one lookup would mean that the first answer
        // was not kept.
        EXPECT_LE(geoIp->calls, 1);
        const std::string url = locator.GetPatchUrl("patch");
        EXPECT_EQ(url.find('/', 7), url.find(":1119/")+5) << url; // no path before the port
    }
}

// In the table above "koKR" gave "KR" when a process path was given. Here either cmdver is set or
// no process path is given, and the language is passed over for the geo-IP answer.
TEST_F(LocatorTest, TheLanguagesRegionOnlyForAFirstRunStartedByAnother)
{
    SetAnalytics(std::make_shared<GeoIpAnswer>("CN"));
    InstallerCommandLine::Values options = InFolder(Folder("p"));
    options.locale = "koKR";
    options.cmdver = 1;
    EXPECT_EQ(Locator(options, "").GetRegion(), "CN");
    InstallerCommandLine::Values own;
    own.locale = "koKR";
    EXPECT_EQ(Locator(own, m_dir / "own/Setup.app").GetRegion(), "CN");
}

TEST_F(LocatorTest, DetectsTheLocale)
{
    const std::string folder = Folder("p");
    {
        InstallerCommandLine::Values options = InFolder(folder);
        // The option wins without any file or setting being present.
        options.locale = "deDE";
        EXPECT_EQ(Locator(options, "").GetDetectedLocale(), "deDE");
    }
    EXPECT_EQ(Locator(InFolder(folder), "").GetDetectedLocale(), "");
    TestSupport::WriteFile(folder + "Launcher.db", "frFRx"); // five bytes: no locale
    EXPECT_EQ(Locator(InFolder(folder), "").GetDetectedLocale(), "");
    LoadSettings(R"({"BaseSetupName": "S", "ProductUid": "a", "SetupProductCode": "b", "ClientProductCode": "c",
                     "DefaultLocale": "itIT"})");
    // The five-byte Launcher.db is still there but counts as absent, so the search goes on to
    // DefaultLocale.
    EXPECT_EQ(Locator(InFolder(folder), "").GetDetectedLocale(), "itIT");
    TestSupport::WriteFile(folder + "Launcher.db", "frFR");
    // A well-formed Launcher.db comes before DefaultLocale, which is still "itIT".
    EXPECT_EQ(Locator(InFolder(folder), "").GetDetectedLocale(), "frFR");
    // A code the string table does not know is no detection.
    TestSupport::WriteFile(folder + "Launcher.db", "xxYY");
    // DefaultLocale is still set here too, so an unknown code of the right length ends the search
    // with nothing, unlike the five-byte text, which lets it go on.
    EXPECT_EQ(Locator(InFolder(folder), "").GetDetectedLocale(), "");
    EXPECT_EQ(Locator::ReadLocaleFromDb(folder), "");
    EXPECT_EQ(Locator::ReadLocaleFromDb(folder + "missing"), "");
}

// The preference is stored under the uid as it stands before a locale is known, hence "abc_" in
// the key.
TEST_F(LocatorTest, TheStoredLocalePreference)
{
    const std::string folder = Folder("p");
    TestSupport::WriteFile(m_dir / "config/net.wyndmoor.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>Ostrel/abc_/Locale</key><string>ruRU</string></dict></plist>\n");
    EXPECT_EQ(Locator(InFolder(folder), "").GetDetectedLocale(), "ruRU");
}

TEST_F(LocatorTest, DiscInstalls)
{
    const std::string media = Folder("media");
    {
        Locator locator(InFolder(media), "");
        EXPECT_TRUE(locator.IsWebInstall());
        EXPECT_EQ(locator.GetDiscKind(), DISC_NONE);
        EXPECT_FALSE(locator.HasDiscId());
        // With no media folder in the options, the program's own folder is the media folder.
        EXPECT_EQ(locator.GetMediaFolder(), media);
        EXPECT_EQ(locator.GetCodrelArchivePath(), "");
    }
    TestSupport::WriteFile(media + "disc.id", "1");
    {
        Locator locator(InFolder(media), "");
        EXPECT_FALSE(locator.IsWebInstall());
        EXPECT_TRUE(locator.HasDiscId());
        EXPECT_EQ(locator.GetDiscKind(), DISC_PLAIN);
    }
    // Removed so that the archive found next is the only sign of a disc.
    std::filesystem::remove(media + "disc.id");
    // The archive's name is matched in any letter case and returned as it is spelled on disk.
    TestSupport::WriteFile(media + "Installer Codrel 1.VNQ", "x");
    {
        Locator locator(InFolder(media), "");
        EXPECT_FALSE(locator.IsWebInstall());
        EXPECT_EQ(locator.GetDiscKind(), DISC_PLAIN);
        EXPECT_EQ(locator.GetCodrelArchivePath(), media + "Installer Codrel 1.VNQ");
    }
    // Both archives now lie side by side, and the encrypted one is chosen.
    TestSupport::WriteFile(media + "Installer Codrel 1.VNQE", "x");
    {
        Locator locator(InFolder(media), "");
        EXPECT_EQ(locator.GetDiscKind(), DISC_ENCRYPTED);
        EXPECT_EQ(locator.DetectCodrelArchive(), media + "Installer Codrel 1.VNQE");
    }
    // A codrel path given names the archive; one that names no file changes nothing.
    const std::string elsewhere = Folder("elsewhere");
    TestSupport::WriteFile(elsewhere + "installer codrel 1.vnqe", "x");
    // This folder holds no sign of a disc, so the answers below come from codrelpath alone.
    InstallerCommandLine::Values options = InFolder(Folder("plain"));
    options.codrelpath = elsewhere + "installer codrel 1.vnqe";
    {
        Locator locator(options, "");
        EXPECT_FALSE(locator.IsWebInstall());
        EXPECT_EQ(locator.GetDiscKind(), DISC_ENCRYPTED);
    }
    options.codrelpath = elsewhere + "missing";
    {
        Locator locator(options, "");
        EXPECT_TRUE(locator.IsWebInstall());
        EXPECT_EQ(locator.GetDiscKind(), DISC_PLAIN);
    }
    options.codrelpath.clear();
    // The media folder still holds both archives, so a program in an empty folder again finds the
    // encrypted one.
    options.mediadir = media;
    Locator locator(options, "");
    EXPECT_EQ(locator.GetDiscKind(), DISC_ENCRYPTED);
    EXPECT_EQ(locator.GetMediaFolder(), media);
}

TEST_F(LocatorTest, TheMajorInstallVersion)
{
    const std::string media = Folder("media");
    InstallerCommandLine::Values options = InFolder(Folder("p"));
    options.mediadir = media;
    // A missing Setup.db gives an empty version, not an error.
    EXPECT_EQ(Locator(options, "").GetMajorInstallVersion(), "");
    // Either key is accepted, with blanks around the equals sign skipped. The value runs to the
    // line feed, so inner spaces stay and so does a carriage return: "four words here\r".
    const std::pair<const char*, const char*> cases[] = {
        {"name=x\nMajorInstallVer = 3.1\nother=y\n", "3.1"},
        {"EXPANSION=2", "2"},
        {"expansion\t=\t  four words here\r\n", "four words here\r"},
        {"nothing to see", ""},
    };
    for (const auto& [content, expected] : cases)
    {
        TestSupport::WriteFile(media + "Setup.db", content);
        EXPECT_EQ(Locator(options, "").GetMajorInstallVersion(), expected) << content;
    }
}

// One Locator serves all the steps, so the changing answers show that the folder is read again on
// each call.
TEST_F(LocatorTest, TheInstalledAgent)
{
    InstallerCommandLine::Values options = InFolder(Folder("p"));
    options.agentdir = Folder("agent");
    Locator locator(options, "");
    // -1 means that no Agent is installed, 0 that Agent.app exists without a numbered folder;
    // otherwise the number comes from the folder's name.
    EXPECT_EQ(locator.GetInstalledAgentVersion(1), -1);
    Folder("agent/Agent.app");
    EXPECT_EQ(locator.GetInstalledAgentVersion(1), 0);
    Folder("agent/Agent.2876/Agent.app");
    Folder("agent/Agent.beta.2900/Agent.app");
    // The beta folder has the higher number, yet 2900 is reported only for argument 2, so the two
    // kinds are kept apart.
    EXPECT_EQ(locator.GetInstalledAgentVersion(1), 2876);
    EXPECT_EQ(locator.GetInstalledAgentVersion(2), 2900);
    EXPECT_EQ(Locator::GetBuildNumber(), 2810);
    EXPECT_EQ(Locator::GetVersionString(), "1.0.0.2810");
}

TEST_F(LocatorTest, TheSetupAppBuild)
{
    InstallerCommandLine::Values options = InFolder(Folder("p"));
    options.setupdir = Folder("setup");
    EXPECT_EQ(Locator(options, "").GetSetupAppBuild(), 0);
    Folder("setup/abc/Wyndmoor Setup.app/Contents");
    TestSupport::WriteFile(m_dir / "setup/abc/Wyndmoor Setup.app/Contents/Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>HalvorneFileVersion</key><string>1.0.0.2811</string></dict></plist>\n");
    // The build is the last of the four dotted numbers in the bundle's Info.plist; without a
    // bundle it was 0 above.
    EXPECT_EQ(Locator(options, "").GetSetupAppBuild(), 2811);
}

TEST_F(LocatorTest, PathsThatDoNotFitAreNotFound)
{
    InstallerCommandLine::Values options = InFolder(Folder("p"));
    // The two lengths fail at different points. The Agent folder is too long by itself, while the
    // setup folder has 1011 characters and reaches 1034 only once "/abc/Wyndmoor Setup.app" is
    // added. Both give an empty path, not a cut one.
    options.agentdir = "/" + std::string(1100, 'a');
    options.setupdir = "/" + std::string(1010, 's');
    Locator locator(options, "");
    EXPECT_EQ(locator.GetAgentAppPath(), "");
    EXPECT_EQ(locator.GetAgentArchivePath(), "");
    // A path that could not be built reads as no Agent installed.
    EXPECT_EQ(locator.GetInstalledAgentVersion(1), -1);
    EXPECT_EQ(locator.GetSetupAppPath(), "");

    InstallerCommandLine::Values tooLong;
    tooLong.processpath = "/" + std::string(3000, 'x') + "/Setup.app";
    Locator own(tooLong, m_dir / "own/Setup.app");
    // A process path that is too long counts as not given, so the base folder comes from the
    // program's own path.
    EXPECT_FALSE(own.IsProcessPathGiven());
    EXPECT_EQ(own.GetBaseFolder(), m_dir / "own/");
}

TEST_F(LocatorTest, OneBundleForManyProducts)
{
    // The product's values sit under a game's entry here instead of at the top level of the
    // settings.
    LoadSettings(R"({"game_map": {"g1": {"BaseSetupName": "G", "ProductUid": "G1", "SetupProductCode": "c",
                     "ClientProductCode": "x"}}})");
    const std::string game = Folder("game");
    TestSupport::WriteFile(game + "Launcher.db", "esES");
    InstallerCommandLine::Values options = InFolder(Folder("p"));
    options.setupdir = "/opt/setup";
    // The locale is read from the Launcher.db in the game's folder; the program's own folder has
    // none.
    options.gamepath = game;
    Locator locator(options, "");
    EXPECT_EQ(locator.GetDetectedLocale(), "esES");
    // The setup folder has a fixed name in this case instead of the product's uid, while GetUid
    // still answers for the game.
    EXPECT_EQ(locator.GetSetupProductPath(), "/opt/setup/super.strapper");
    EXPECT_EQ(locator.GetUid(), "g1");
}
