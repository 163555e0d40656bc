// What a screen shows when it becomes current, and the install form's warnings.
#include "gui/layout/ScreenBuilder.h"
#include "gui/screens/InstallFormError.h"
#include "gui/screens/ScreenSetup.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/ImageLayers.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Selectable.h"

#include <gtest/gtest.h>

using namespace Bootstrapper;

namespace
{
// Wraps the key instead of translating it, so an expected "<Key>" shows both which key was looked
// up and that the text went through the localizer.
std::string Localize(const std::string& key)
{
    return "<" + key + ">";
}

// Builds a fresh splash screen from an inline layout; leaving out the logo or the EULA box gives a
// screen on which a lookup of that id has nothing to find.
std::unique_ptr<ui::Screen> Splash(bool withLogo = true, bool withEula = true)
{
    auto screen = std::make_unique<ui::Screen>("screen.splash");
    std::string layout = R"({"screen": [{"frame": {"bounds": [0, 0, 400, 300]}},)";
    // Each optional entry carries its own trailing comma, so the array stays valid JSON whichever
    // entries are left out.
    if (withLogo)
    {
        layout += R"({"image": {"id": "install_logo"}},)";
    }
    if (withEula)
    {
        layout += R"({"checkbox": {"id": "eula_shortcut_checkbox"}},)";
    }
    // The form error starts hidden, so a case that expects it visible proves that the code under
    // test showed it. The description has no text, so any text found later was put there.
    layout += R"({"label": {"id": "install_header"}},
        {"label": {"id": "uninstall_instructions_header"}},
        {"image": {"id": "uninstall_instructions_border"}},
        {"label": {"id": "uninstall_instructions_description"}},
        {"status": {"id": "wynd_install_location"}},
        {"status": {"id": "wynd_install_space"}},
        {"label": {"id": "install_form_error", "visible": false}},
        {"button": {"id": "install_button"}},
        {"button": {"id": "win_close_button", "state": 2}}]})";
    // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(ui::BuildScreen(*screen, layout));
    return screen;
}
} // namespace

TEST(ScreenSetup, KoreanIsExactlyFourLettersInAnyCase)
{
    // "koKRx" rules out a prefix match and "ko" a match on the language part alone; the three
    // spellings of the full code differ only in case.
    const std::pair<const char*, bool> cases[] = {
        {"koKR", true}, {"kokr", true}, {"KOKR", true}, {"koKRx", false}, {"ko", false}, {"", false}, {"enUS", false},
    };
    for (const auto& [code, korean] : cases)
    {
        EXPECT_EQ(IsKoreanLanguage(code), korean) << code;
        // PrepareScreen changes the widgets in place, so each case needs its own screen or it
        // would see the previous case's visibility and text.
        auto splash = Splash();
        PrepareScreen(*splash, "splash", ScreenFacts{false, code}, Localize);
        auto* description = splash->Get<ui::Label>("uninstall_instructions_description");
        EXPECT_EQ(description->visible, korean) << code;
        EXPECT_EQ(splash->Get<ui::Image>("uninstall_instructions_border")->visible, korean) << code;
        // For other languages the description is hidden and its text is also left empty, not
        // filled in behind the scenes.
        EXPECT_EQ(description->text, korean ? "<Uninstall_Description_OSX>" : "") << code;
    }
}

TEST(ScreenSetup, LogoOrHeaderByTheProduct)
{
    // The header stands in for the logo: it shows for the tool, and also for a product that is not
    // the tool when the layout has no logo, as in the third case.
    const struct
    {
        bool tool;
        bool withLogo;
        bool headerShown;
    } cases[] = {{false, true, false}, {true, true, true}, {false, false, true}};
    for (const auto& c : cases)
    {
        auto splash = Splash(c.withLogo);
        PrepareScreen(*splash, "splash", ScreenFacts{c.tool, "enUS"}, Localize);
        EXPECT_EQ(splash->Get<ui::Label>("install_header")->visible, c.headerShown) << c.tool << c.withLogo;
        if (c.withLogo)
        {
            EXPECT_EQ(splash->Get<ui::Image>("install_logo")->visible, !c.tool);
        }
        EXPECT_FALSE(splash->Get<ui::Button>("win_close_button")->visible);
    }
    // Other screens keep their logo and header as the layout has them.
    auto other = Splash();
    // The same splash layout under another name: the name passed in decides, not the screen's own.
    // The tool flag would hide the logo on "splash", yet here it stays, while the close button is
    // hidden under either name.
    PrepareScreen(*other, "error", ScreenFacts{true, "koKR"}, Localize);
    EXPECT_TRUE(other->Get<ui::Image>("install_logo")->visible);
    EXPECT_TRUE(other->Get<ui::Label>("uninstall_instructions_header")->visible);
    EXPECT_FALSE(other->Get<ui::Button>("win_close_button")->visible);
}

TEST(InstallFormError, WarningsSelectNoticeAlertsAndTheButton)
{
    // Each row gives the form's result code, the box and button before the call, then what must
    // show after it. With code 0 and a ticked box a disabled button goes up but a hovered one
    // stays hovered; with an unticked box it is disabled. Codes 802 and -1 disable the button
    // without any notice or alert.
    const struct
    {
        int code;
        bool eulaTicked;
        int stateBefore;
        const char* notice; // null: the text stays as it was
        bool noticeShown;
        bool spaceAlert;
        bool locationAlert;
        int stateAfter;
    } cases[] = {
        {801, false, ui::BUTTON_UP, "<Notice_InsufficientSpace>", true, true, false, ui::BUTTON_DISABLED},
        {0, true, ui::BUTTON_HOVER, nullptr, false, false, false, ui::BUTTON_HOVER},
        {0, true, ui::BUTTON_DISABLED, nullptr, false, false, false, ui::BUTTON_UP},
        {0, false, ui::BUTTON_UP, nullptr, false, false, false, ui::BUTTON_DISABLED},
        {802, true, ui::BUTTON_UP, nullptr, false, false, false, ui::BUTTON_DISABLED},
        {800, true, ui::BUTTON_UP, "<Notice_InvalidInstallFolder>", true, false, true, ui::BUTTON_DISABLED},
        {806, true, ui::BUTTON_UP, "<Notice_InvalidInstallFolder>", true, false, true, ui::BUTTON_DISABLED},
        {808, true, ui::BUTTON_UP, "<Notice_InvalidFolderName>", true, false, true, ui::BUTTON_DISABLED},
        {-1, true, ui::BUTTON_UP, nullptr, false, false, false, ui::BUTTON_DISABLED},
    };
    for (const auto& c : cases)
    {
        auto splash = Splash();
        splash->Get<ui::Checkbox>("eula_shortcut_checkbox")->selected = c.eulaTicked;
        splash->Get<ui::Button>("install_button")->state = c.stateBefore;
        // A marker text, so that a notice left alone can be told from one that was cleared.
        splash->Get<ui::Label>("install_form_error")->text = "before";
        ShowInstallFormError(*splash, c.code, Localize);
        EXPECT_EQ(splash->Get<ui::Label>("install_form_error")->text, c.notice ? c.notice : "before") << c.code;
        EXPECT_EQ(splash->Get<ui::Label>("install_form_error")->visible, c.noticeShown) << c.code;
        EXPECT_EQ(splash->Get<ui::Status>("wynd_install_space")->alert, c.spaceAlert) << c.code;
        EXPECT_EQ(splash->Get<ui::Status>("wynd_install_location")->alert, c.locationAlert) << c.code;
        EXPECT_EQ(splash->Get<ui::Button>("install_button")->state, c.stateAfter) << c.code;
    }
    // Without a EULA box a form without warnings enables the button.
    auto noEula = Splash(true, false);
    // A missing box does not count as an unticked one, which would have disabled the button.
    EXPECT_EQ(ShowInstallFormError(*noEula, 0, Localize), FORMERROR_NONE);
    EXPECT_EQ(noEula->Get<ui::Button>("install_button")->state, ui::BUTTON_UP);
}
