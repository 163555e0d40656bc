// The loader's own sources: the layout from the running bundle's resources, the
// languages of the bundle's string table (this bundle has none) and its settings.
#include "gui/layout/ScreenLoader.h"

#include "gui/widgets/RadioButtonPanel.h"
#include "gui/widgets/Resolvers.h"

#include "tests/support/TestBundle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(ScreenLoaderInBundle, ReadsTheBundlesLayouts)
{
    if (!TestSupport::InBundle())
    {
        GTEST_SKIP() << "run by ScreenLoaderBundle.LoadsFromTheRunningBundle from a test bundle";
    }
    ui::SetImageResolver([](const std::string& name) { return name; });
    const auto splash = ui::LoadScreen("splash");
    ASSERT_EQ(splash->Layers().size(), 2u);
    EXPECT_EQ(splash->Get<ui::Layer>("a")->bounds, (ui::Rect{0, 370, 10, 20}));
    // Without a string table there are no languages to fill the panel with.
    const auto language = ui::LoadScreen("language");
    EXPECT_EQ(language->Layers().size(), 2u);
    EXPECT_TRUE(ui::LoadScreen("error")->Layers().empty());
}

TEST(ScreenLoaderBundle, LoadsFromTheRunningBundle)
{
    TestSupport::TestBundle bundle;
    const std::string resources = bundle.Folder() + "Test.app/Contents/Resources";
    mkdir(resources.c_str(), 0755);
    const std::string layout = R"({"screen": [{"frame": {"bounds": [0, 0, 600, 400]}},
        {"layer": {"id": "a", "bounds": [0, 10, 10, 20]}}]})";
    TestSupport::WriteFile(resources + "/screen.splash.json", layout);
    TestSupport::WriteFile(resources + "/screen.language.json", R"({"screen": [{"frame": {"bounds": [0, 0, 600, 400]}},
        {"radiobuttonpanel": {"id": "panel", "bounds": [0, 0, 300, 200], "radiobutton": {"label": {}}}}]})");
    EXPECT_EQ(bundle.Run("ScreenLoaderInBundle.ReadsTheBundlesLayouts"), 0);
}
