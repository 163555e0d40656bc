// The controller over the bundle the build assembles: the shipped layouts, the compiled
// string table with its languages and units, and the texts formatted by position.
#include "gui/controller/GuiController.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Selectable.h"

#include "tests/gui/support/ControllerFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestBundle.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Bootstrapper;

// The inner half of a pair: it needs the shipped resources around it, so it skips itself in a
// plain run and does its work when the test below starts it from an assembled bundle.
TEST(GuiControllerInBundle, ShowsTheShippedScreensInTheirLanguages)
{
    if (!TestSupport::InBundle())
    {
        GTEST_SKIP() << "run by GuiControllerBundle.RunsWithTheShippedResources from a test bundle";
    }
    auto worker = std::make_shared<TestSupport::RecordingBootstrap::State>();
    Halvorne::u32 now = 100;
    GuiEnvironment environment = DefaultGuiEnvironment();
    environment.makeBootstrap = [worker](GuiInterface&) {
        return std::make_unique<TestSupport::RecordingBootstrap>(worker);
    };
    // The clock reads a local that stays at 100, so no result depends on real time.
    environment.clock = [&now] { return now; };
    TestSupport::TestWindow gui(std::move(environment));
    EXPECT_EQ(gui.GetCurrentLanguage(), "enUS");
    EXPECT_EQ(gui.GetStatusText(), "Initializing");

    gui.RequestUIState(UISTATE_RUNNING_LANGUAGE);
    // A requested state is looked at only after a tick, here and below; the screen is fetched
    // after it.
    gui.Tick();
    ui::Screen& language = *gui.CurrentScreen();
    EXPECT_TRUE(language.Get<ui::Selectable>("enUS")->selected);
    EXPECT_NE(language.Get<ui::Selectable>("koKR"), nullptr);

    InstallFormInfo form;
    form.installFolder = "/home/player/Games/Wyndmoor";
    form.displayedFolder = "/home/player/Games";
    form.gameFolderName = "Wyndmoor";
    // Units are decimal: 1500000 bytes become 1.50 MB and 2000000000 become 2.00 GB.
    form.requiredBytes = 1500000;
    form.freeBytes = 2000000000;
    gui.DisplayInterstitial(form);
    gui.Tick();
    ASSERT_EQ(gui.CurrentScreenName(), "splash");
    // This reference is used again after each language change, so showing "splash" anew must keep
    // the same screen object and only renew its contents.
    ui::Screen& splash = *gui.CurrentScreen();
    EXPECT_EQ(splash.Get<ui::Label>("wynd_install_space")->text, "Space required: 1.50 MB (2.00 GB available)");
    EXPECT_EQ(splash.Get<ui::Button>("install_button")->text, "Install");
    EXPECT_FALSE(splash.Get<ui::Label>("uninstall_instructions_header")->visible);

    // German: its own texts and its decimal comma.
    gui.SetCurrentLanguage("deDE");
    // The space text is made from the form's numbers, so the form is given again to have them
    // written the German way.
    gui.UpdateInstallStatus(form);
    gui.SetScreen("splash");
    EXPECT_EQ(splash.Get<ui::Label>("wynd_install_space")->text, "Benötigter Speicherplatz: 1,50 MB (2,00 GB verfügbar)");
    EXPECT_EQ(splash.Get<ui::Button>("install_button")->text, "Installieren");
    EXPECT_EQ(splash.Get<ui::Label>("uninstall_instructions_header")->text, "Deinstallation");
    // Korean shows the uninstall instructions.
    gui.SetCurrentLanguage("koKR");
    gui.SetScreen("splash");
    EXPECT_TRUE(splash.Get<ui::Label>("uninstall_instructions_header")->visible);
    EXPECT_FALSE(splash.Get<ui::Label>("uninstall_instructions_description")->text.empty());

    gui.SetCurrentLanguage("enUS");
    gui.RequestUIState(UISTATE_RUNNING_INSTALL_PROGRESS);
    gui.Tick();
    // The percentage is for the whole install, not the zone: half of zone 10 shows as 45%.
    gui.SetProgressZone(10, 0.5f);
    gui.Tick();
    ui::Screen& install = *gui.CurrentScreen();
    EXPECT_EQ(install.Get<ui::Label>("install_progress_text")->text, "Installing… 45%");
    EXPECT_EQ(install.Get<ui::Label>("install_zone_text")->text, "Installing Wyndmoor");
    // An Agent's fraction past the end, then below zero: full, and full it stays.
    gui.SetProgressZone(5, 1.7f);
    gui.Tick();
    EXPECT_EQ(install.Get<ui::Label>("install_progress_text")->text, "Installing… 100%");
    gui.SetProgressZone(5, -3.0f);
    gui.Tick();
    EXPECT_EQ(install.Get<ui::Label>("install_progress_text")->text, "Installing… 100%");
}

// Assembles a bundle in a test folder and runs the test above from it. LANGUAGE is set first,
// because the inner test expects to start in enUS.
TEST(GuiControllerBundle, RunsWithTheShippedResources)
{
    TestSupport::ScopedEnvironment environment;
    environment.Set("LANGUAGE", "en_US");
    TestSupport::TestBundle bundle;
    const std::filesystem::path resources = bundle.Folder() + "Test.app/Contents/Resources";
    std::filesystem::create_directories(resources);
    for (const auto& entry : std::filesystem::directory_iterator(HALVORNE_BUNDLE_RESOURCES))
    {
        // Copies everything that is not JSON, and of the JSON files only those whose names begin
        // with "screen.": "screen.splash.json" goes in, "other.json" stays out.
        if (entry.path().extension() != ".json" || entry.path().filename().string().rfind("screen.", 0) == 0)
        {
            std::filesystem::copy_file(entry.path(), resources / entry.path().filename());
        }
    }
    // The inner test is named by a string, so renaming it means changing this line too.
    EXPECT_EQ(bundle.Run("GuiControllerInBundle.ShowsTheShippedScreensInTheirLanguages"), 0);
}
