#pragma once
// The action table: a widget's "action" text, hashed with 32-bit FNV-1a, picks the
// handler its callback is bound to, for one kind of widget per row. Eight rows have no
// text of their own in the hash; the bundle's layouts name those by the texts given in
// the table here (the row's alias), so either the hash or the alias selects a row.

#include "core/base/Types.h"
#include "gui/screens/ScreenActions.h"
#include "gui/widgets/Screen.h"

#include <span>
#include <string>

namespace Bootstrapper
{
enum ActionKind : int
{
    ACTIONKIND_BUTTON_CLICK = 0,
    ACTIONKIND_LINK_CLICK = 1,
    ACTIONKIND_SELECTOR_CHANGE = 2,
    ACTIONKIND_SELECTABLE_CHANGE = 3,
    ACTIONKIND_FRAME_DRAG = 4,
};

enum ActionHandler : int
{
    ACTION_CHANGE_INSTALL_LOCATION = 0,
    ACTION_LANGUAGE_SELECTED,
    ACTION_UPDATE_AGAIN,
    ACTION_OPEN_APP_PAGE,
    ACTION_CONTINUE_AFTER_INTERSTITIAL,
    ACTION_EULA_CHECKBOX_CHANGED,
    ACTION_CONFIRM_LANGUAGE,
    ACTION_OPEN_EULA,
    ACTION_CONFIRM_INSTALL,
    ACTION_MINIMIZE_WINDOW,
    ACTION_OPEN_ERROR_LINK,
    ACTION_DRAG_WINDOW,
    ACTION_CLOSE_WINDOW,
    ACTION_LAUNCH_NOW,
};

struct ActionRow
{
    Halvorne::u32 hash;
    const char* alias; // our layouts' text for a row whose hash has none; else null
    ActionKind kind;
    ActionHandler handler;
};

[[nodiscard]] std::span<const ActionRow> ActionRows();
[[nodiscard]] Halvorne::u32 ActionHash(const std::string& text);
// The row of an action text (by its hash, or by a row's alias); null when none.
[[nodiscard]] const ActionRow* FindAction(const std::string& text);

// For each layer in drawing order with an action: when the table has it and the layer
// is of the row's kind, the row's callback of the layer calls the row's handler
// (replacing any callback it had). Other actions change nothing.
void BindActions(ui::Screen& screen, ScreenActions& actions);
} // namespace Bootstrapper
