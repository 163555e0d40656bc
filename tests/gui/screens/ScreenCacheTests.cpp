// The screen cache loads a screen once, prepares it once and keeps its widgets' state;
// the resolver follows references through the resource map with a bound.
#include "bootstrap/catalogues/ErrorPageUrl.h"
#include "gui/screens/ScreenCache.h"
#include "gui/screens/StringResolver.h"

#include <gtest/gtest.h>

using namespace Bootstrapper;

TEST(ScreenCache, LoadsAndPreparesEachScreenOnce)
{
    int reads = 0;
    ui::ScreenSources sources;
    sources.readLayout = [&](const std::string& resource, std::string& text) {
        ++reads;
        if (resource != "screen.splash")
        {
            return false;
        }
        text = R"({"screen": [{"frame": {"bounds": [0, 0, 100, 50]}}, {"layer": {"id": "a", "bounds": [0, 10, 5, 5]}}]})";
        return true;
    };
    ScreenCache cache(sources);
    std::vector<std::string> prepared;
    const ScreenCache::OnLoad onLoad = [&](const std::string& name, ui::Screen&) { prepared.push_back(name); };
    EXPECT_EQ(cache.Find("splash"), nullptr);
    ui::Screen* splash = cache.Get("splash", onLoad);
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->Name(), "screen.splash");
    EXPECT_EQ(splash->Get<ui::Layer>("a")->bounds, (ui::Rect{0, 35, 5, 5})); // flipped into the window
    splash->Get<ui::Layer>("a")->visible = false;
    EXPECT_EQ(cache.Get("splash", onLoad), splash);
    EXPECT_FALSE(cache.Get("splash", onLoad)->Get<ui::Layer>("a")->visible);
    // A missing layout gives an empty screen, cached like any other.
    ui::Screen* missing = cache.Get("error", onLoad);
    EXPECT_TRUE(missing->Layers().empty());
    EXPECT_EQ(cache.Get("error", onLoad), missing);
    EXPECT_EQ(cache.Find("error"), missing);
    EXPECT_EQ(prepared, (std::vector<std::string>{"splash", "error"}));
    EXPECT_EQ(reads, 2);
}

TEST(StringResolver, TextsWithoutAReferenceComeBackUnchanged)
{
    // This program has no bundle: no resource map, no string table.
    for (const char* text : {"", "{}", "plain", "{x", "x}", "logo.png"})
    {
        EXPECT_EQ(ResolveString(text), text) << text;
    }
    EXPECT_EQ(ResolveString("{Missing_Key}"), "{Missing_Key}");
}

TEST(StringResolver, PagesOnTheRedirectService)
{
    SetRedirectServiceHost("links.example.test");
    EXPECT_EQ(GetEulaUrl("WynD_frFR", "frFR"), "https://links.example.test/wynd_frfr/frFR/installer/eula");
    EXPECT_EQ(GetAppPageUrl("deDE"), "https://links.example.test/App/deDE/setup/app");
    SetRedirectServiceHost(kDefaultRedirectServiceHost);
}
