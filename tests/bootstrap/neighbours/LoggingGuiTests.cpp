#include "bootstrap/neighbours/GuiInterface.h"
#include "bootstrap/neighbours/LoggingGui.h"
#include "bootstrap/neighbours/ProgressZone.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Bootstrapper;

TEST(ProgressZone, Names)
{
    const std::pair<int, const char*> cases[] = {
        {0, "ZONE_NONE"},      {3, "ZONE_INSTALLAGENT"}, {11, "ZONE_UPDATECLIENT_WEB"},
        {12, "Unknown"},       {13, "ZONE_DONE"},         {-1, "Unknown"},
    };
    for (const auto& [zone, name] : cases)
    {
        std::ostringstream out;
        WriteProgressZoneName(out, zone);
        EXPECT_EQ(out.str(), name);
    }
}

TEST(LoggingGui, LanguagesTasksAndProgress)
{
    LoggingGui gui;
    EXPECT_EQ(gui.GetCurrentLanguage(), "enUS");
    gui.SetCurrentLanguage("dede");
    EXPECT_EQ(gui.GetCurrentLanguage(), "deDE");
    EXPECT_EQ(gui.GetLanguageCode("xxXX"), "enUS");
    EXPECT_EQ(gui.GetLanguageDefaultRegion("koKR"), "KR");
    EXPECT_EQ(gui.GetLanguageDefaultRegion(nullptr), "US");

    int ran = 0;
    gui.PostTask([&] { ++ran; });
    gui.PostTask([&] { ran *= 10; });
    // Posting only queues. The tasks then run in the order posted: 0 + 1 = 1, then 1 * 10 = 10;
    // the reverse order would end at 1.
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(gui.RunPendingTasks(), 2);
    EXPECT_EQ(ran, 10);

    gui.SetProgressZone(ZONE_INSTALLAGENT, 0.5f);
    EXPECT_EQ(gui.GetProgressZone(), ZONE_INSTALLAGENT);
    // Zone 3 plus half of its own step, over 14: 3.5 / 14 = 0.25.
    EXPECT_NEAR(gui.GetProgress(), 3.5f / 14.0f, 1e-6);
    gui.SetError("HVNWDMBTS0000000C", "full", false);
    EXPECT_EQ(gui.GetError().first, "HVNWDMBTS0000000C");

    // The free functions reach the GUI handed over.
    auto own = std::make_shared<LoggingGui>();
    SetGui(own);
    SetCurrentLanguage("zhTW");
    EXPECT_EQ(own->GetCurrentLanguage(), "zhTW");
    EXPECT_EQ(GetLanguageCode("ZHTW"), "zhTW");
}
