/*
 * Connects the action texts of a screen's layers to the methods of ScreenActions. BindActions
 * looks each text up with FindAction and hands the row to BindLayer, which installs a lambda on
 * the callback that the row's kind names. When the widget fires, the lambda calls the handler
 * directly if it needs the item or the point, and otherwise goes through Run. Lookup happens once,
 * at binding, so a layer added or an action text changed afterwards needs another BindActions
 * call.
 */
#include "gui/screens/ActionTable.h"

#include "core/hash/HashFNV.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/ImageLayers.h"
#include "gui/widgets/Label.h"

#include <array>

namespace Bootstrapper
{
namespace
{
// The size must match the number of rows: a missing one would be filled with zeros, giving hash 0,
// no alias, a button click and ACTION_CHANGE_INSTALL_LOCATION. A row with a null alias can be
// reached only through its hash. The rows stand in ascending hash order, but FindAction scans them
// one by one and does not depend on it.
constexpr std::array<ActionRow, 14> kRows = {{
    {0x0289EE37u, "change_location", ACTIONKIND_LINK_CLICK, ACTION_CHANGE_INSTALL_LOCATION},
    {0x20B405A4u, "select_language", ACTIONKIND_SELECTOR_CHANGE, ACTION_LANGUAGE_SELECTED},
    {0x29520BB4u, nullptr, ACTIONKIND_BUTTON_CLICK, ACTION_UPDATE_AGAIN},             // "repair"
    {0x2D62F444u, "open_app_page", ACTIONKIND_LINK_CLICK, ACTION_OPEN_APP_PAGE},
    {0x33A0A8F4u, "continue", ACTIONKIND_BUTTON_CLICK, ACTION_CONTINUE_AFTER_INTERSTITIAL},
    {0x46A3DABFu, "eula_changed", ACTIONKIND_SELECTABLE_CHANGE, ACTION_EULA_CHECKBOX_CHANGED},
    {0x59DEEC27u, "confirm_language", ACTIONKIND_BUTTON_CLICK, ACTION_CONFIRM_LANGUAGE},
    {0x6C2D7846u, "open_eula", ACTIONKIND_LINK_CLICK, ACTION_OPEN_EULA},
    {0x8463E1A0u, nullptr, ACTIONKIND_BUTTON_CLICK, ACTION_CONFIRM_INSTALL},          // "install"
    {0x9F57303Du, nullptr, ACTIONKIND_BUTTON_CLICK, ACTION_MINIMIZE_WINDOW},          // "minimize"
    {0xAA0612EFu, "open_error_link", ACTIONKIND_LINK_CLICK, ACTION_OPEN_ERROR_LINK},
    {0xB88C0D43u, nullptr, ACTIONKIND_FRAME_DRAG, ACTION_DRAG_WINDOW},                // "drag"
    {0xCDED1A85u, nullptr, ACTIONKIND_BUTTON_CLICK, ACTION_CLOSE_WINDOW},             // "exit"
    {0xF1B83866u, nullptr, ACTIONKIND_BUTTON_CLICK, ACTION_LAUNCH_NOW},               // "launch"
}};

// The handlers that take nothing.
void Run(ScreenActions& actions, ActionHandler handler)
{
    // There is no default case, so a compiler that checks enum switches can point out a handler
    // added without a case here.
    switch (handler)
    {
    case ACTION_CHANGE_INSTALL_LOCATION:
        actions.ChangeInstallLocation();
        break;
    case ACTION_UPDATE_AGAIN:
        actions.UpdateAgain();
        break;
    case ACTION_OPEN_APP_PAGE:
        actions.OpenAppPage();
        break;
    case ACTION_CONTINUE_AFTER_INTERSTITIAL:
        actions.ContinueAfterInterstitial();
        break;
    case ACTION_EULA_CHECKBOX_CHANGED:
        actions.OnEulaCheckboxChanged();
        break;
    case ACTION_CONFIRM_LANGUAGE:
        actions.ConfirmLanguage();
        break;
    case ACTION_OPEN_EULA:
        actions.OpenEula();
        break;
    case ACTION_CONFIRM_INSTALL:
        actions.ConfirmInstall();
        break;
    case ACTION_MINIMIZE_WINDOW:
        actions.MinimizeWindow();
        break;
    case ACTION_OPEN_ERROR_LINK:
        actions.OpenErrorLink();
        break;
    case ACTION_CLOSE_WINDOW:
        actions.CloseWindow();
        break;
    case ACTION_LAUNCH_NOW:
        actions.LaunchNow();
        break;
    case ACTION_LANGUAGE_SELECTED:
    case ACTION_DRAG_WINDOW:
        break; // they take the item or the point (BindLayer)
    }
}

void BindLayer(ui::Layer& layer, const ActionRow& row, ScreenActions& actions)
{
    const ActionHandler handler = row.handler;
    // The lambdas keep this pointer and not a copy, so the ScreenActions object has to outlive
    // every callback bound to it. The handler is captured by value, which leaves the callbacks
    // independent of the row.
    ScreenActions* target = &actions;
    switch (row.kind)
    {
    case ACTIONKIND_BUTTON_CLICK:
        // The cast is the check that the widget fits the row. A layer with the text "open_eula"
        // that is no ui::Link, for example, fails its cast and keeps whatever callback it had.
        if (auto* button = dynamic_cast<ui::Button*>(&layer))
        {
            button->onClick = [target, handler](ui::Button*) { Run(*target, handler); };
        }
        break;
    case ACTIONKIND_LINK_CLICK:
        if (auto* link = dynamic_cast<ui::Link*>(&layer))
        {
            link->onClick = [target, handler](ui::Link*) { Run(*target, handler); };
        }
        break;
    case ACTIONKIND_SELECTOR_CHANGE:
        if (auto* selector = dynamic_cast<ui::Selector*>(&layer))
        {
            // This callback passes on the item that changed, so it bypasses Run, which has no
            // argument for it; the drag callback below does the same with its point.
            selector->onChange = [target](ui::Selectable* item) { target->OnLanguageSelected(item); };
        }
        break;
    case ACTIONKIND_SELECTABLE_CHANGE:
        if (auto* selectable = dynamic_cast<ui::Selectable*>(&layer))
        {
            selectable->onChange = [target, handler](ui::Selectable*) { Run(*target, handler); };
        }
        break;
    case ACTIONKIND_FRAME_DRAG:
        if (auto* frame = dynamic_cast<ui::Frame*>(&layer))
        {
            frame->onDrag = [target](float x, float y) { target->DragWindow(x, y); };
        }
        break;
    }
}
} // namespace

std::span<const ActionRow> ActionRows()
{
    return kRows;
}

Halvorne::u32 ActionHash(const std::string& text)
{
    return Halvorne::Hash::FNV1a32Buffer(text.data(), text.size(), Halvorne::Hash::kFNV32OffsetBasis);
}

const ActionRow* FindAction(const std::string& text)
{
    const Halvorne::u32 hash = ActionHash(text);
    for (const ActionRow& row : kRows)
    {
        // Either match is enough, and the first row that fits wins. The null test must come before
        // the comparison, since comparing a string with a null pointer is undefined.
        if (row.hash == hash || (row.alias && text == row.alias))
        {
            return &row;
        }
    }
    return nullptr;
}

void BindActions(ui::Screen& screen, ScreenActions& actions)
{
    for (const auto& layer : screen.Layers())
    {
        if (layer->action.empty())
        {
            continue;
        }
        if (const ActionRow* row = FindAction(layer->action))
        {
            BindLayer(*layer, *row, actions);
        }
    }
}
} // namespace Bootstrapper
