// The action table: texts and hashes select handlers, and binding a fixture layout's
// widgets reaches exactly the handlers of their rows.
#include "gui/layout/ScreenBuilder.h"
#include "gui/screens/ActionTable.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/ImageLayers.h"
#include "gui/widgets/Label.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Bootstrapper;

namespace
{
// Records each handler call as a line of text, so that comparing the list proves which handlers
// ran, in what order, and that no other did. The first two tests check the lookup alone: a text is
// hashed, and FindAction returns the matching row or null. The last one builds a screen, lets
// BindActions connect its widgets to this recorder, and then clicks and drags. The widgets call
// back into the recorder after binding, so it has to exist for as long as they are used.
class RecordingActions final : public ScreenActions
{
public:
    void ChangeInstallLocation() override { calls.push_back("ChangeInstallLocation"); }
    // The item's value is added because it is what identifies the chosen language. The item must
    // not be null.
    void OnLanguageSelected(ui::Selectable* item) override { calls.push_back("OnLanguageSelected " + item->value); }
    void UpdateAgain() override { calls.push_back("UpdateAgain"); }
    void OpenAppPage() override { calls.push_back("OpenAppPage"); }
    void ContinueAfterInterstitial() override { calls.push_back("ContinueAfterInterstitial"); }
    void OnEulaCheckboxChanged() override { calls.push_back("OnEulaCheckboxChanged"); }
    void ConfirmLanguage() override { calls.push_back("ConfirmLanguage"); }
    void OpenEula() override { calls.push_back("OpenEula"); }
    void ConfirmInstall() override { calls.push_back("ConfirmInstall"); }
    void MinimizeWindow() override { calls.push_back("MinimizeWindow"); }
    void OpenErrorLink() override { calls.push_back("OpenErrorLink"); }
    void DragWindow(float x, float y) override
    {
        // Coordinates are cut to whole numbers, which keeps the expected text free of decimals.
        calls.push_back("DragWindow " + std::to_string(int(x)) + " " + std::to_string(int(y)));
    }
    void CloseWindow() override { calls.push_back("CloseWindow"); }
    void LaunchNow() override { calls.push_back("LaunchNow"); }

    std::vector<std::string> calls;
};
} // namespace

TEST(ActionTable, TheKnownTextsHashToTheirRows)
{
    const std::pair<const char*, ActionHandler> cases[] = {
        {"repair", ACTION_UPDATE_AGAIN},    {"install", ACTION_CONFIRM_INSTALL}, {"minimize", ACTION_MINIMIZE_WINDOW},
        {"launch", ACTION_LAUNCH_NOW},      {"drag", ACTION_DRAG_WINDOW},        {"exit", ACTION_CLOSE_WINDOW},
    };
    for (const auto& [text, handler] : cases)
    {
        const ActionRow* row = FindAction(text);
        ASSERT_NE(row, nullptr) << text;
        EXPECT_EQ(row->handler, handler) << text;
        EXPECT_EQ(row->hash, ActionHash(text)) << text;
        // These rows carry no readable alias and are found by their hash alone, so the texts
        // listed here are what ties them to their handlers.
        EXPECT_EQ(row->alias, nullptr) << text;
    }
    // The standard FNV-1a: the listed signed values are the same hashes.
    EXPECT_EQ(static_cast<Halvorne::i32>(ActionHash("install")), -2073828960);
    // With no bytes to mix in, FNV-1a returns its 32-bit starting value unchanged.
    EXPECT_EQ(ActionHash(""), 0x811C9DC5u);
}

TEST(ActionTable, EveryRowIsReachedByItsTextAndNothingElseMatches)
{
    for (const ActionRow& row : ActionRows())
    {
        if (row.alias)
        {
            // Comparing addresses shows that the alias leads to this very row and is not caught by
            // another one.
            EXPECT_EQ(FindAction(row.alias), &row) << row.alias;
        }
    }
    // Adding or removing an action changes this count. A new row without an alias also needs its
    // text in the test above, since the loop here skips it.
    EXPECT_EQ(ActionRows().size(), 14u);
    // Matching is exact in case and spacing. An empty action finds no row either, and neither does
    // a plausible word such as "close", as the table's text for that is "exit".
    for (const char* text : {"Install", "install ", "", "close", "eula"})
    {
        EXPECT_EQ(FindAction(text), nullptr) << text;
    }
}

TEST(ActionTable, BindingAFixtureLayoutReachesTheHandlersOfTheRightKinds)
{
    ui::Screen screen("screen.test");
    // "install" stands on a button and on a label to show that the kind of widget counts as well
    // as the text. The buttons to be clicked have state 2, since a button without a state is
    // disabled. The radio button has no action of its own: its selector carries the action.
    ASSERT_TRUE(ui::BuildScreen(screen, R"({"screen": [
        {"frame": {"bounds": [0, 0, 400, 300], "box": [0, 0, 400, 300], "action": "drag"}},
        {"button": {"id": "b_install", "bounds": [0, 0, 10, 10], "action": "install", "state": 2}},
        {"label": {"id": "l_install", "bounds": [20, 0, 10, 10], "action": "install"}},
        {"link": {"id": "k_eula", "bounds": [40, 0, 10, 10], "action": "open_eula"}},
        {"link": {"id": "k_button_action", "bounds": [60, 0, 10, 10], "action": "launch"}},
        {"button": {"id": "b_unknown", "bounds": [80, 0, 10, 10], "action": "no_such_action", "state": 2}},
        {"checkbox": {"id": "c_eula", "bounds": [100, 0, 10, 10], "action": "eula_changed"}},
        {"selector": {"id": "languages", "action": "select_language"}},
        {"radiobutton": {"id": "r_de", "bounds": [120, 0, 10, 10], "selector": "languages", "value": "deDE"}},
        {"button": {"id": "b_close", "bounds": [140, 0, 10, 10], "action": "exit", "state": 2}},
        {"link": {"id": "k_location", "bounds": [160, 0, 10, 10], "action": "change_location"}}
    ]})"));
    bool unknownClicked = false;
    // Set before binding, because the point is that BindActions leaves the callback of an unknown
    // action alone.
    screen.Get<ui::Button>("b_unknown")->onClick = [&](ui::Button*) { unknownClicked = true; };
    screen.Get<ui::Link>("k_button_action")->urlSource.clear();
    RecordingActions actions;
    BindActions(screen, actions);

    EXPECT_FALSE(static_cast<bool>(screen.Get<ui::Label>("l_install")->IsInteractive()));
    EXPECT_FALSE(static_cast<bool>(screen.Get<ui::Link>("k_button_action")->onClick)); // a button's row
    auto click = [&](const char* id) {
        // Called through the base class, so one helper serves buttons, links, checkboxes and radio
        // buttons alike. It goes to the widget directly, without any search by mouse position.
        screen.Get<ui::Layer>(id)->OnClick();
    };
    click("b_install");
    click("k_eula");
    click("b_unknown");
    click("c_eula");
    // The click goes from the button to its selector, whose action then reports the chosen item.
    // That is why the recorded line holds the button's value.
    click("r_de");
    click("b_close");
    click("k_location");
    // The point lies in the frame's drag box and clear of the other widgets, which end at x 170
    // and y 10. The press has to come first for the movement to count as a drag, and the handler
    // receives the position of the movement, 210 and 190, not the distance.
    screen.OnMouseDown(200, 200);
    screen.OnMouseDragged(210, 190);
    EXPECT_TRUE(unknownClicked); // an action outside the table keeps the callback it had
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"ConfirmInstall", "OpenEula", "OnEulaCheckboxChanged",
                                                       "OnLanguageSelected deDE", "CloseWindow",
                                                       "ChangeInstallLocation", "DragWindow 210 190"}));
}
