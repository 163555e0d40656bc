/*
 * Tests what the running program reads from the app bundle around it: settings, screens, embedded
 * data and version. The outer test, ResourcesOfTheRunningBundle, builds a bundle on disk and runs
 * ReadsItsResources from it, so the content is checked in that second run. Started outside a
 * bundle, ReadsItsResources skips itself, and WithoutABundleNothingIsRead covers that case
 * instead.
 */
#include "bootstrap/platform/MainBundle.h"
#include "bootstrap/platform/PlatformHelpers.h"
#include "bootstrap/settings/Settings.h"
#include "bootstrap/settings/SettingsData.h"
#include "bootstrap/versions/Version.h"

#include "tests/support/TestBundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Bootstrapper;

TEST(MainBundleInBundle, ReadsItsResources)
{
    if (!TestSupport::InBundle())
    {
        GTEST_SKIP() << "run by MainBundle.ResourcesOfTheRunningBundle from a test bundle";
    }
    std::string text;
    ASSERT_TRUE(Bundle::ReadSettingsJson(text));
    EXPECT_TRUE(Bundle::HasJsonResource("screen.interstitial"));
    EXPECT_FALSE(Bundle::HasJsonResource("screen.missing"));
    EXPECT_FALSE(Bundle::HasJsonResource("../Info"));
    EXPECT_TRUE(GetSettingsData().initialised);
    EXPECT_TRUE(Settings::Instance()->HasInterstitial());
    EXPECT_EQ(Settings::Instance()->GetProductUid(), "bundled");
    EXPECT_EQ(Platform::GetEmbeddedData(), "{\"session\":\"s\"}");
    Version version;
    ASSERT_TRUE(Version::ReadFromBundle(Bundle::MainBundlePath(), &version));
    EXPECT_EQ(version.ToString(), "1.0.0.2810");
    EXPECT_EQ(Platform::GetMainBundleResourcePath("Strings.bin"),
              Bundle::MainBundlePath() + "/Contents/Resources/Strings.bin");
}

TEST(MainBundle, ResourcesOfTheRunningBundle)
{
    TestSupport::TestBundle bundle;
    const std::string contents = bundle.Folder() + "Test.app/Contents/";
    std::filesystem::create_directories(contents + "Resources");
    // These files supply the values ReadsItsResources compares against, such as ProductUid
    // "bundled" and version 1.0.0.2810, so change both tests together. Each temporary stream
    // closes at the end of its statement, which completes the file before the bundle runs.
    std::ofstream(contents + "Resources/Settings.json")
        << R"({"BaseSetupName": "T", "ProductUid": "bundled", "SetupProductCode": "c", "ClientProductCode": "x"})";
    std::ofstream(contents + "Resources/screen.interstitial.json") << "{}";
    std::ofstream(contents + "Resources/embeddeddata") << "{\"session\":\"s\"}";
    std::ofstream(contents + "Info.plist")
        << "<plist><dict><key>CFBundleVersion</key><string>1.0.0.2810</string></dict></plist>";
    EXPECT_EQ(bundle.Run("MainBundleInBundle.ReadsItsResources"), 0);
}

TEST(MainBundle, WithoutABundleNothingIsRead)
{
    if (TestSupport::InBundle())
    {
        GTEST_SKIP();
    }
    std::string text = "unchanged";
    EXPECT_FALSE(Bundle::ReadSettingsJson(text));
    // A failed read must leave the caller's string as it was, not clear it.
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(Platform::GetEmbeddedData(), "");
}
