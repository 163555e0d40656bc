#pragma once
// The UI state machine's states: which screen the window shows.

#include <ostream>

namespace Bootstrapper
{
enum UIState : int
{
    UISTATE_RUNNING_INVISIBLE = 0,
    UISTATE_RUNNING_LANGUAGE = 1,
    UISTATE_RUNNING_BOOTSTRAP = 2,
    UISTATE_RUNNING_INTERSTITIAL = 3,
    UISTATE_RUNNING_INSTALL_INIT = 4,
    UISTATE_RUNNING_UPDATE_INIT = 5,
    UISTATE_RUNNING_INSTALL_PROGRESS = 6,
    UISTATE_RUNNING_ERROR = 7,
    UISTATE_SHUTDOWN = 8,
};

// The state's name for the log; "Unknown" for the language state (the logs have never
// named it) and for any value outside the table.
[[nodiscard]] const char* UIStateName(int state);
std::ostream& WriteUIStateName(std::ostream& out, int state);
// The name analytics knows the state by: "invisible", "invisible", "bootstrap",
// "interstitial", "landing", "landing", "installing", "error", "shutdown"; "unknown"
// otherwise.
[[nodiscard]] const char* GetUIStateAnalyticsName(int state);
} // namespace Bootstrapper
