// The Locator asked from the GUI thread and the "Bootstrapper" thread at once.
#include "bootstrap/locator/Locator.h"
#include "bootstrap/settings/SettingsData.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace Bootstrapper;

// One thread keeps changing the locale while another reads values derived from it, so a uid built
// from a half-changed locale would show up as a text outside the expected set.
TEST(LocatorConcurrency, LocaleUidRegionAndPatchUrlFromTwoThreads)
{
    TestSupport::TempDir dir;
    TestSupport::ScopedEnvironment environment;
    environment.Set("XDG_CONFIG_HOME", dir / "config");
    environment.Set("HALVORNE_SHARED_DATA_DIR", dir / "shared");
    std::filesystem::create_directories(dir / "shared");
    std::filesystem::create_directories(dir / "p");
    ResetSettingsData();
    LoadSettingsFromText(R"({"BaseSetupName": "S", "ProductUid": "ABC", "SetupProductCode": "b",
                             "ClientProductCode": "c", "HasLocaleSpecificUid": true})");
    InstallerCommandLine::Values options;
    options.processpath = dir / "p/Setup.app";
    Locator locator(options, "");

    std::atomic<bool> stop{false};
    std::thread gui([&] {
        while (!stop)
        {
            const std::string uid = locator.GetUid();
            // "abc_" is the uid before the first SetLocale, when no locale is known; the other two
            // belong to the locales set in the loop.
            EXPECT_TRUE(uid == "abc_" || uid == "abc_engb" || uid == "abc_dede") << uid;
            (void)locator.GetLocale();
            (void)locator.GetInstalledAgentVersion(1);
        }
    });
    for (int i = 0; i < 2000; ++i)
    {
        locator.SetLocale(i % 2 ? "enGB" : "deDE");
        // With no region from any source the host falls back to "us", and changing the locale must
        // not alter it.
        EXPECT_EQ(locator.GetPatchUrl("patch"), "http://us.patch.wyndmoor.net:1119/patch");
        (void)locator.GetSetupAppPath();
    }
    // The reader is stopped and joined before the settings are reset, so it never reads them while
    // they are being replaced.
    stop = true;
    gui.join();
    ResetSettingsData();
}
