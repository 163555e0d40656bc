/*
 * Loads settings from JSON text and checks the stored values, the logged lines and the reason
 * given for a failure. The settings data, the Settings singleton and the command line are shared
 * by the whole process, so the order of calls matters: reset, parse a command line where one is
 * needed, load, then inspect. Required keys, maps of the wrong type and unparsable text fail a
 * load, while a bad agent wait only costs a warning and keeps its default.
 */
#include "bootstrap/commandline/InstallerCommandLine.h"
#include "bootstrap/settings/Settings.h"
#include "bootstrap/settings/SettingsData.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Bootstrapper;

namespace
{
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetSettingsData();
        // The capture is given the address of m_record, so it has to stop in TearDown, before the
        // fixture and its record are destroyed.
        TestSupport::StartCapturedLogging(0, &m_record);
    }
    void TearDown() override
    {
        TestSupport::StopCapturedLogging();
        ResetSettingsData();
    }
    // Compares whole messages, so an expected text must match the logged line exactly, not just be
    // part of it.
    bool Logged(const std::string& message) const
    {
        for (const auto& entry : m_record.entries)
        {
            if (entry.message == message)
            {
                return true;
            }
        }
        return false;
    }

    // Grows through a test. Loops that check for a line clear the entries before each load, or a
    // line from an earlier case would satisfy the check.
    TestSupport::LogRecord m_record;
};

// The launch options stand with "b" before "a" on purpose: the load test expects "a" first, so the
// map must be ordered by key and not by place in the file.
constexpr const char* kComplete = R"({"BaseSetupName": "Wyndmoor Setup", "ProductUid": "wyndmoor",
    "SetupProductCode": "WSET", "ClientProductCode": "App", "DefaultLocale": "deDE", "IsLauncher": true,
    "resource_map": {"logo": "logo_de"}, "launch_options": {"b": "2", "a": "1"}})";
} // namespace

TEST_F(SettingsTest, ACompleteFileIsLoaded)
{
    LoadSettingsFromText(kComplete);
    const SettingsData& data = GetSettingsData();
    EXPECT_TRUE(data.initialised);
    EXPECT_TRUE(data.IsLauncher);
    EXPECT_EQ(data.DefaultLocale, "deDE");
    EXPECT_EQ(Settings::Instance()->GetSetupAppName(), "Wyndmoor Setup.app");
    EXPECT_EQ(Settings::Instance()->GetProductUid(), "wyndmoor");
    EXPECT_EQ(data.launchOptions.begin()->first, "a");
    // The key is both input and output: a hit overwrites "logo" with "logo_de", and a key that is
    // not in the map returns false.
    std::string key = "logo";
    EXPECT_TRUE(Settings::Instance()->ResolveResource(key));
    EXPECT_EQ(key, "logo_de");
    key = "missing";
    EXPECT_FALSE(Settings::Instance()->ResolveResource(key));
    EXPECT_TRUE(Logged("Initializing settings"));
    EXPECT_TRUE(Logged("Successfully initialized settings"));
    Settings::DestroyInstance();
}

TEST_F(SettingsTest, AMissingRequiredKeyLeavesTheRestFilled)
{
    // ClientProductCode is the one required key left out. DefaultRegion comes last in the text and
    // is still stored, so the load does not stop at the first thing it finds wrong.
    LoadSettingsFromText(R"({"BaseSetupName": "S", "ProductUid": "p", "SetupProductCode": "c",
        "IsLauncher": "true", "DefaultRegion": "EU"})");
    const SettingsData& data = GetSettingsData(); // tries the bundle again: still not initialised
    EXPECT_FALSE(data.initialised);
    EXPECT_EQ(data.ProductUid, "p");
    EXPECT_EQ(data.DefaultRegion, "EU");
    EXPECT_FALSE(data.IsLauncher); // a text is no boolean
    EXPECT_TRUE(Logged("Missing Setting: ClientProductCode"));
    EXPECT_TRUE(Logged("Failed to parse settings"));
}

TEST_F(SettingsTest, BadFilesFailTheLoad)
{
    // The first text has the four required keys, so only the number in resource_map can fail it.
    // "[1, 2]" is valid JSON, but its top level is no object.
    const char* const texts[] = {
        R"({"BaseSetupName": "S", "ProductUid": "p", "SetupProductCode": "c", "ClientProductCode": "x",
            "resource_map": {"a": 5}})",                                  // a map value that is no text
        "not json",
        R"([1, 2])",
        "",
    };
    for (const char* text : texts)
    {
        ResetSettingsData();
        m_record.entries.clear();
        LoadSettingsFromText(text);
        EXPECT_FALSE(GetSettingsData().initialised) << text;
        EXPECT_TRUE(Logged("Failed to parse settings")) << text;
    }
    // With no settings loaded there is no resource map, and a lookup has to return false.
    ResetSettingsData();
    std::string key = "x";
    EXPECT_FALSE(Settings::Instance()->ResolveResource(key));
    Settings::DestroyInstance();
}

TEST_F(SettingsTest, AGameMapThatIsNoObjectFailsTheLoad)
{
    // The rest of the file would make whole settings: the map's type alone fails them.
    for (const char* map : {"5", "\"a\"", "[]", "null", "true"})
    {
        SCOPED_TRACE(map);
        ResetSettingsData();
        m_record.entries.clear();
        // The map text is pasted in as raw JSON, so "\"a\"" arrives as a string and "null" as a
        // real null. A null map therefore fails the load, unlike a file with no game_map at all.
        LoadSettingsFromText(std::string(R"({"BaseSetupName": "S", "ProductUid": "p", "SetupProductCode": "c",
            "ClientProductCode": "x", "game_map": )") + map + "}");
        // Before GetSettingsData, which tries the bundle again (this test has none).
        EXPECT_EQ(SettingsLoadFailure(), "its \"game_map\" is no object");
        EXPECT_FALSE(GetSettingsData().initialised);
        EXPECT_TRUE(Logged("Failed to parse settings"));
    }
}

TEST_F(SettingsTest, AFailedLoadSaysWhy)
{
    // Each failure is the start of the expected reason. The JSON ones stop at "(", since the
    // parser's own detail follows. Missing keys are named together in one reason, and the
    // launch_options case has every required key, so that only its value 5 is at fault.
    const struct
    {
        const char* text;
        const char* failure;
    } cases[] = {
        {R"({"BaseSetupName": "S", "SetupProductCode": "c"})", "it lacks ProductUid, ClientProductCode"},
        {R"({"BaseSetupName": "S", "ProductUid": "p", "SetupProductCode": "c", "ClientProductCode": "x",
            "launch_options": {"a": 5}})",
         "its \"launch_options\" value for \"a\" is no text"},
        {R"({"game_map": {"a": 1}})", "its \"game_map\" has no product \"a\""},
        {R"({"BaseSetupName": "S", "ProductUid": "p)", "it does not parse as JSON ("},
        {"[1]", "it does not parse as JSON ("},
        {"\xff{}", "it does not parse as JSON ("},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        ResetSettingsData();
        LoadSettingsFromText(c.text);
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with test.
        EXPECT_EQ(SettingsLoadFailure().rfind(c.failure, 0), 0u) << SettingsLoadFailure();
        EXPECT_FALSE(GetSettingsData().initialised);
    }
    ResetSettingsData();
    LoadSettingsFromText(kComplete);
    EXPECT_EQ(SettingsLoadFailure(), "") << "a load that succeeds leaves no reason";
}

TEST_F(SettingsTest, TheGameMapPicksTheProductTheCommandLineNames)
{
    const std::string text = R"({"game_map": {
        "a": {"BaseSetupName": "A", "ProductUid": "a", "SetupProductCode": "ca", "ClientProductCode": "x"},
        "b": {"BaseSetupName": "B", "ProductUid": "b", "SetupProductCode": "cb", "ClientProductCode": "x"}}})";
    InstallerCommandLine& line = InstallerCommandLine::Instance();
    // Parse has to come before the load, which reads the chosen game from the command line.
    // "b_enUS" is cut at its last '_' to the uid "b", which picks the second product and not the
    // first.
    line.Parse({"--game=b_enUS"});
    LoadSettingsFromText(text);
    EXPECT_TRUE(GetSettingsData().gameMapUsed);
    EXPECT_EQ(GetSettingsData().ProductUid, "b");

    ResetSettingsData();
    line.Parse({"--game=c"});
    LoadSettingsFromText(text);
    EXPECT_FALSE(GetSettingsData().initialised); // an unknown uid fails the load

    ResetSettingsData();
    line.Parse({"--game=_"}); // cut at its last '_': an empty uid, as if none were given
    LoadSettingsFromText(text);
    EXPECT_FALSE(GetSettingsData().initialised);
}

TEST_F(SettingsTest, WithoutAGameTheFirstProductOfTheMapIsUsed)
{
    // Each test runs in a process of its own, so no option game was parsed here.
    ASSERT_TRUE(InstallerCommandLine::GetValues().game.empty());
    LoadSettingsFromText(R"({"game_map": {
        "a": {"BaseSetupName": "A", "ProductUid": "a", "SetupProductCode": "ca", "ClientProductCode": "x"},
        "b": {"BaseSetupName": "B", "ProductUid": "b", "SetupProductCode": "cb", "ClientProductCode": "x"}}})");
    // A missing game is logged but is no failure: the load goes on with "a", the first product.
    EXPECT_TRUE(Logged("No required UID specified for settings"));
    EXPECT_EQ(GetSettingsData().ProductUid, "a");
    EXPECT_TRUE(GetSettingsData().initialised);
}

TEST_F(SettingsTest, TheBoundsOfTheAgentWaitsAreWholeSecondsWithinRange)
{
    // The default-constructed limits serve as the expected values below, so a refused bound is
    // compared with the real default.
    const AgentWaitLimits defaults;
    EXPECT_EQ(defaults.startMs, 60000u);
    EXPECT_EQ(defaults.stallMs, 300000u);
    // Accepted values are multiplied by 1000: 6 gives 6000, and the upper limit 86400 gives
    // 86400000, which still fits 32 bits. Values just outside the range, fractions, negatives,
    // huge numbers and text keep the default and warn. A member with another name leaves
    // StartSeconds absent, which is no mistake and gives no warning.
    const struct
    {
        const char* member;
        unsigned startMs; // what StartSeconds gives
        bool warned;
    } cases[] = {
        {R"("StartSeconds": 6)", 6000, false},
        {R"("StartSeconds": 86400)", 86400000, false},
        {R"("StartSeconds": 0)", defaults.startMs, true},
        {R"("StartSeconds": 86401)", defaults.startMs, true},
        {R"("StartSeconds": 2.5)", defaults.startMs, true},
        {R"("StartSeconds": -3)", defaults.startMs, true},
        {R"("StartSeconds": 1e300)", defaults.startMs, true},
        {R"("StartSeconds": "6")", defaults.startMs, true},
        {R"("Other": 6)", defaults.startMs, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.member);
        ResetSettingsData();
        m_record.entries.clear();
        // The tested member goes before a valid StallSeconds of 8, so a refused first value must
        // not keep the second from becoming 8000 ms.
        LoadSettingsFromText(std::string(R"({"BaseSetupName": "S", "ProductUid": "p", "SetupProductCode": "c",
            "ClientProductCode": "x", "AgentWaits": {)") + c.member + R"(, "StallSeconds": 8}})");
        const SettingsData& data = GetSettingsData();
        EXPECT_TRUE(data.initialised) << "a bad bound is no bad file";
        EXPECT_EQ(data.agentWaits.startMs, c.startMs);
        EXPECT_EQ(data.agentWaits.stallMs, 8000u) << "the other members are read all the same";
        EXPECT_EQ(data.agentWaits.launchMs, defaults.launchMs);
        // Comparing with the flag checks both ways: the warning must appear for a refused value
        // and must be missing for the others.
        EXPECT_EQ(Logged("Setting ignored: AgentWaits.StartSeconds is no whole number of seconds from 1 to 86400"),
                  c.warned);
    }
    // Without the object every bound keeps its default.
    ResetSettingsData();
    LoadSettingsFromText(kComplete);
    EXPECT_EQ(GetSettingsData().agentWaits.clientCheckMs, defaults.clientCheckMs);
}
