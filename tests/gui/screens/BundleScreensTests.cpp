// The screens the bundle ships: every layout loads, carries the widgets the controller
// addresses in the classes it expects, names only actions of the table on widgets of
// their rows' kinds, and texts and images the bundle has; and each draws in the
// headless shell (kept as a picture when HALVORNE_GUI_SCREENSHOT_DIR names a folder).
#include "gui/drawing/ImageCache.h"
#include "gui/layout/ScreenLoader.h"
#include "gui/screens/ActionTable.h"
#include "gui/shell/ShownScreen.h"
#include "gui/shell/headless/HeadlessShell.h"
#include "gui/strings/StringTable.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/ImageLayers.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Progress.h"
#include "gui/widgets/RadioButtonPanel.h"
#include "gui/widgets/Resolvers.h"
#include "platform/TextFile.h"

#include "tests/support/TempDir.h"
#include "tools/strings-gen/StringsSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

using namespace Bootstrapper;

namespace
{
// Checks the bundle's real layouts, texts and images straight from the source folder, with no
// finished bundle needed. The fixture parses the string source, builds the string table in memory
// and uses it both to resolve texts and to supply the loader's languages. One test loads the
// screens and looks for widgets and actions, one scans the raw layout texts for names, and one
// loads, fills in and renders each screen. The resolvers and the image cache are shared by the
// whole process, so they are set before loading and taken away again afterwards.
const std::string kSources = HALVORNE_GUI_BUNDLE_SOURCES;
// The tests below all run through this list, so a new screen is covered once its name is added
// here.
const char* const kScreens[] = {"splash", "language", "bootstrap", "interstitial", "install", "error"};

using ui::ShownScreen;

std::string ReadSource(const std::string& path)
{
    return TestSupport::ReadFile(path);
}

class BundleScreens : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, which matters because the
        // bodies use m_table without checking it.
        ASSERT_TRUE(StringsGen::ParseSource(ReadSource(kSources + "/strings/Strings.txt"), m_source, error)) << error;
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(StringsGen::BuildTable(m_source, bytes, error)) << error;
        m_table = std::make_unique<StringTable>(std::string(bytes.begin(), bytes.end()), std::vector<std::string>{"en_US"});
        // The callbacks below keep this plain pointer. It stays valid because TearDown removes the
        // global resolver before the fixture, and the table with it, is destroyed.
        StringTable* table = m_table.get();
        ui::SetTextResolver([table](const std::string& text) {
            // The first lookup declines every time, which leaves the string table as the one
            // source for references.
            return ui::ResolveReference(text, [](std::string&) { return false; },
                                        [table](const std::string& key) { return table->GetString(key); });
        });
        ui::SetImageResolver([](const std::string& name) { return name; });
        ui::SetCurrentFontFamily("");
        m_screenSources.readLayout = [](const std::string& resource, std::string& text) {
            text = ReadSource(kSources + "/layouts/" + resource + ".json");
            // An empty text counts as a missing layout.
            return !text.empty();
        };
        m_screenSources.languages = [table] { return table->LanguageList(); };
        m_screenSources.languageNames = [table] { return table->DisplayNames(); };
        m_screenSources.languageFontFamily = [](const std::string&) { return std::string(); };
        // Two options, because with fewer the install screen hides its panel and adds no buttons.
        m_screenSources.launchOptions = [] {
            return std::map<std::string, std::string>{{"a", "Launch_Button"}, {"b", "Repair_Button"}};
        };
        m_screenSources.localize = [table](const std::string& key) { return table->GetString(key); };
    }
    void TearDown() override
    {
        // The drawing test clears the cache itself, but this also covers a test that ended early.
        // A resolver left in place would hand later tests a table that no longer exists.
        ui::SetImageCache(nullptr);
        ui::SetTextResolver(nullptr);
        ui::SetImageResolver(nullptr);
    }

    StringsGen::StringsSource m_source;
    std::unique_ptr<StringTable> m_table;
    ui::ScreenSources m_screenSources;
};

template <typename T>
void ExpectWidget(const ui::Screen& screen, const std::string& id)
{
    // EXPECT instead of ASSERT, so that one run lists all the missing widgets and not just the
    // first.
    EXPECT_NE(screen.Get<T>(id), nullptr) << screen.Name() << " " << id;
}

bool KindMatches(const ui::Layer& layer, ActionKind kind)
{
    // dynamic_cast accepts derived classes too, so a radio button passes as a Selectable. There is
    // no default branch, which lets a compiler warn about an ActionKind that was added without a
    // case.
    switch (kind)
    {
    case ACTIONKIND_BUTTON_CLICK:
        return dynamic_cast<const ui::Button*>(&layer) != nullptr;
    case ACTIONKIND_LINK_CLICK:
        return dynamic_cast<const ui::Link*>(&layer) != nullptr;
    case ACTIONKIND_SELECTOR_CHANGE:
        return dynamic_cast<const ui::Selector*>(&layer) != nullptr;
    case ACTIONKIND_SELECTABLE_CHANGE:
        return dynamic_cast<const ui::Selectable*>(&layer) != nullptr;
    case ACTIONKIND_FRAME_DRAG:
        return dynamic_cast<const ui::Frame*>(&layer) != nullptr;
    }
    // Reached only for a value that is none of the kinds above, which then matches no widget.
    return false;
}
} // namespace

TEST_F(BundleScreens, EveryScreenCarriesTheControllersWidgets)
{
    // The screens are kept until the end because the checks of single screens and the action loop
    // both come back to them.
    std::map<std::string, std::unique_ptr<ui::Screen>> screens;
    for (const char* name : kScreens)
    {
        screens[name] = ui::LoadScreen(name, m_screenSources);
        const ui::Screen& screen = *screens[name];
        // front() on an empty list is undefined, so the test has to stop here if the layout did
        // not load.
        ASSERT_FALSE(screen.Layers().empty()) << name;
        const auto* frame = dynamic_cast<const ui::Frame*>(screen.Layers().front().get());
        ASSERT_NE(frame, nullptr) << name;
        // The loader takes the window height from the first frame, so a frame elsewhere in the
        // list or of another height would shift every flipped position.
        EXPECT_EQ(frame->bounds, (ui::Rect{0, 0, 600, 400})) << name;
        ExpectWidget<ui::Button>(screen, "win_close_button");
        ExpectWidget<ui::Button>(screen, "win_minimize_button");
    }
    const ui::Screen& splash = *screens["splash"];
    ExpectWidget<ui::Image>(splash, "install_logo");
    for (const char* id : {"install_header", "uninstall_instructions_header", "uninstall_instructions_description",
                           "Options_Location_Header", "install_form_error"})
    {
        ExpectWidget<ui::Label>(splash, id);
    }
    ExpectWidget<ui::Image>(splash, "uninstall_instructions_border");
    ExpectWidget<ui::Image>(splash, "install_horizontal_line");
    ExpectWidget<ui::Status>(splash, "wynd_install_location");
    ExpectWidget<ui::Status>(splash, "wynd_install_space");
    ExpectWidget<ui::Link>(splash, "wynd_change_install_location");
    ExpectWidget<ui::Checkbox>(splash, "wynd_shortcut_checkbox");
    ExpectWidget<ui::Checkbox>(splash, "eula_shortcut_checkbox");
    ExpectWidget<ui::Button>(splash, "install_button");
    // The texts the controller sets must survive relocalizing: those widgets have no text of their own.
    for (const char* id : {"wynd_install_location", "wynd_install_space", "uninstall_instructions_description"})
    {
        // Two of these are Status widgets, which can be read as labels. With no textSource there
        // is nothing for Localize to put in place of what the controller wrote.
        EXPECT_TRUE(splash.Get<ui::Label>(id)->textSource.empty()) << id;
    }

    const ui::Screen& language = *screens["language"];
    ExpectWidget<ui::RadioButtonPanel>(language, "panel");
    for (const std::string& code : m_table->LanguageList())
    {
        // The codes come from the same table that filled the panel, so each language must have its
        // button under its own code.
        ExpectWidget<ui::RadioButton>(language, code);
    }
    ExpectWidget<ui::Label>(*screens["bootstrap"], "bootstrap_text");
    ExpectWidget<ui::Progress>(*screens["bootstrap"], "bootstrap_progress");
    const ui::Screen& install = *screens["install"];
    ExpectWidget<ui::RadioButtonPanel>(install, "panel");
    ExpectWidget<ui::Progress>(install, "install_progress");
    ExpectWidget<ui::Label>(install, "install_progress_text");
    ExpectWidget<ui::Label>(install, "install_zone_text");
    ExpectWidget<ui::Image>(install, "install_logo");
    ExpectWidget<ui::Label>(install, "install_header");
    for (const char* id : {"cancel_button", "launch_button", "repair_button"})
    {
        ExpectWidget<ui::Button>(install, id);
    }
    EXPECT_EQ(install.Get<ui::Button>("launch_button")->action, "launch");
    EXPECT_EQ(install.Get<ui::Button>("repair_button")->action, "repair");
    ExpectWidget<ui::Link>(*screens["error"], "error_link");
    ExpectWidget<ui::Label>(*screens["error"], "error_text");

    // Every action is a row of the table on a widget of the row's kind, and every
    // handler a screen needs is reached.
    std::set<ActionHandler> reached;
    for (const auto& [name, screen] : screens)
    {
        for (const auto& layer : screen->Layers())
        {
            if (layer->action.empty())
            {
                continue;
            }
            const ActionRow* row = FindAction(layer->action);
            // A fatal check, because the row is dereferenced right after it.
            ASSERT_NE(row, nullptr) << name << " " << layer->id << " " << layer->action;
            EXPECT_TRUE(KindMatches(*layer, row->kind)) << name << " " << layer->id << " " << layer->action;
            reached.insert(row->handler);
        }
    }
    for (ActionHandler handler : {ACTION_CHANGE_INSTALL_LOCATION, ACTION_UPDATE_AGAIN, ACTION_OPEN_APP_PAGE,
                                  ACTION_CONTINUE_AFTER_INTERSTITIAL, ACTION_EULA_CHECKBOX_CHANGED,
                                  ACTION_CONFIRM_LANGUAGE, ACTION_OPEN_EULA, ACTION_CONFIRM_INSTALL,
                                  ACTION_MINIMIZE_WINDOW, ACTION_OPEN_ERROR_LINK, ACTION_DRAG_WINDOW,
                                  ACTION_CLOSE_WINDOW, ACTION_LAUNCH_NOW})
    {
        // In a set the count is 0 or 1, so this means reached at least once. Choosing a language
        // is not in the list, so the layouts are not required to name that action.
        EXPECT_EQ(reached.count(handler), 1u) << handler;
    }
}

TEST_F(BundleScreens, LayoutsNameOnlyTextsAndImagesTheBundleHas)
{
    const std::set<std::string> keys(m_source.keys.begin(), m_source.keys.end());
    // Matches a quoted string that is nothing but one reference in braces, and captures the key
    // without them.
    const std::regex reference(R"re("\{([A-Za-z_]+)\}")re");
    // The "re" delimiter is needed because the pattern itself contains a closing bracket followed
    // by a quote, which would end a plain raw string early.
    const std::regex image(R"re("([A-Za-z_]+\.png)")re");
    for (const char* name : kScreens)
    {
        // The raw file is scanned instead of the loaded screen, so a name is found under whichever
        // key it stands, even one the builder ignores. The text is a named local because the regex
        // iterators point into it.
        const std::string text = ReadSource(kSources + "/layouts/screen." + name + ".json");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), reference); it != std::sregex_iterator(); ++it)
        {
            EXPECT_EQ(keys.count((*it)[1]), 1u) << name << " " << (*it)[1];
        }
        for (auto it = std::sregex_iterator(text.begin(), text.end(), image); it != std::sregex_iterator(); ++it)
        {
            EXPECT_TRUE(std::filesystem::exists(kSources + "/images/" + (*it)[1].str())) << name << " " << (*it)[1];
        }
    }
    // The keys the controller and the shells look up.
    for (const char* key : {"Initializing", "Close_Waiting", "Updating_Wait", "Launching_Client", "Downloading_Setup",
                            "Updating_Agent", "Updating_Client", "Installing_Client", "Update_Complete",
                            "Installing_App", "Install_Space_Requirements", "Notice_InsufficientSpace",
                            "Notice_InvalidInstallFolder", "Notice_InvalidFolderName", "Uninstall_Description_OSX",
                            "Update_Available", "Error_Link_Label", "WindowTitle_Setup", "WindowTitle_Launcher",
                            "WindowTitle_Choose_Folder", "Menu_About", "Menu_Hide", "Menu_HideOthers",
                            "Menu_ShowAll", "Menu_Quit", "Bytes", "Kilobytes", "Megabytes", "Gigabytes",
                            "Terabytes", "Filtered_Languages"})
    {
        // These keys are asked for by code and need not occur in a layout, so the scan above
        // cannot find them missing.
        EXPECT_EQ(keys.count(key), 1u) << key;
    }
}

TEST_F(BundleScreens, EveryScreenDrawsHeadless)
{
    TestSupport::TempDir dir;
    const std::string resources = dir / "Test.app/Contents/Resources";
    // Builds just enough of a bundle for the image cache, which is given the Test.app folder as
    // its root.
    std::filesystem::create_directories(resources);
    for (const auto& entry : std::filesystem::directory_iterator(kSources + "/images"))
    {
        std::filesystem::copy_file(entry.path(), resources + "/" + entry.path().filename().string());
    }
    // May be null when the variable is not set, so it is tested before it is read further down.
    const char* keep = std::getenv("HALVORNE_GUI_SCREENSHOT_DIR");
    for (const char* name : kScreens)
    {
        ui::HeadlessOptions options;
        options.fontConfig = HALVORNE_FONT_CONFIG;
        ui::HeadlessShell shell(options);
        // The cache has to be in place before the screen is loaded, so that its images come
        // through this shell's back end. The shell is declared before the screen and therefore
        // destroyed after it.
        ui::SetImageCache(std::make_shared<ui::ImageCache>(shell.BackEnd(), dir / "Test.app"));
        ShownScreen shown;
        shown.screen = ui::LoadScreen(name, m_screenSources);
        ui::Screen& screen = *shown.screen;
        // Localizing turns the text sources into shown texts, so it comes before the controller's
        // texts are written and cannot replace them.
        screen.Localize();
        // What the controller writes while the screen is shown.
        if (auto* text = screen.Get<ui::Label>("bootstrap_text"))
        {
            text->text = m_table->GetString("Updating_Agent") + "..";
        }
        for (const char* id : {"bootstrap_progress", "install_progress"})
        {
            if (auto* bar = screen.Get<ui::Progress>(id))
            {
                // A partly filled bar makes both its empty and its full picture count in the
                // drawing.
                bar->percent = 0.4;
            }
        }
        if (auto* location = screen.Get<ui::Label>("wynd_install_location"))
        {
            location->text = "/home/player/Games";
        }
        if (auto* space = screen.Get<ui::Status>("wynd_install_space"))
        {
            space->text = "Space required: 1.50 GB (12.3 GB available)";
            // Shows the line in its alert state, which the layout alone does not set.
            space->alert = true;
        }
        if (auto* error = screen.Get<ui::Label>("error_text"))
        {
            error->text = "The installer could not reach the update service. Check the network and try again.";
        }
        if (auto* link = screen.Get<ui::Link>("error_link"))
        {
            link->text = m_table->GetString("Error_Link_Label") + ": BTS0000001A";
        }
        for (const char* id : {"win_close_button", "win_minimize_button"})
        {
            // No null check is needed, as every screen must have both buttons according to the
            // first test.
            screen.Get<ui::Layer>(id)->visible = false;
        }
        // The order matters: the shell gets its client, is told that the screen changed, and then
        // renders. The pixel and the picture are read from the rendered result, so they come after
        // that.
        shell.SetClient(&shown);
        shell.OnScreenChanged();
        shell.Render();
        const ui::Color corner = shell.PixelAt(5, 5);
        EXPECT_GT(corner.alpha, 0.9f) << name; // the frame's background covers the window
        std::string error;
        // An empty variable counts as not set. The picture then goes to the temporary folder,
        // where each screen overwrites the one before.
        const std::string picture = keep && *keep ? std::string(keep) + "/" + name + ".png" : dir / "picture.png";
        EXPECT_TRUE(shell.SavePng(picture, error)) << name << ": " << error;
        // The cache uses the back end of this round's shell, so it must be dropped before the
        // shell is destroyed at the end of the loop body.
        ui::SetImageCache(nullptr);
    }
}
