/*
 * Gives UI states as text in two independent forms: constant names for the log, which can also be
 * streamed, and short names for analytics. Both take a plain int and answer values they do not
 * know with a fallback string, so callers never get null.
 */
#include "gui/controller/UIState.h"

namespace Bootstrapper
{
const char* UIStateName(int state)
{
    switch (state)
    {
    case UISTATE_RUNNING_INVISIBLE:
        return "UISTATE_RUNNING_INVISIBLE";
    case UISTATE_RUNNING_BOOTSTRAP:
        return "UISTATE_RUNNING_BOOTSTRAP";
    case UISTATE_RUNNING_INTERSTITIAL:
        return "UISTATE_RUNNING_INTERSTITIAL";
    case UISTATE_RUNNING_INSTALL_INIT:
        return "UISTATE_RUNNING_INSTALL_INIT";
    case UISTATE_RUNNING_UPDATE_INIT:
        return "UISTATE_RUNNING_UPDATE_INIT";
    case UISTATE_RUNNING_INSTALL_PROGRESS:
        return "UISTATE_RUNNING_INSTALL_PROGRESS";
    case UISTATE_RUNNING_ERROR:
        return "UISTATE_RUNNING_ERROR";
    case UISTATE_SHUTDOWN:
        return "UISTATE_SHUTDOWN";
    default:
        return "Unknown";
    }
}

std::ostream& WriteUIStateName(std::ostream& out, int state)
{
    return out << UIStateName(state);
}

const char* GetUIStateAnalyticsName(int state)
{
    // Indexed by the state's value, so the order must follow UIState; state 6 gives "installing".
    // The bound below relies on UISTATE_SHUTDOWN being the last value.
    static const char* const kNames[] = {"invisible", "invisible", "bootstrap",  "interstitial", "landing",
                                         "landing",   "installing", "error",     "shutdown"};
    return state >= 0 && state <= UISTATE_SHUTDOWN ? kNames[state] : "unknown";
}
} // namespace Bootstrapper
