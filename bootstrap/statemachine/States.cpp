/*
 * Maps state and restart-reason numbers to their names through two tables indexed by the enum
 * values, with "Unknown" for numbers outside them; the Write functions stream the same names.
 */
#include "bootstrap/statemachine/States.h"

namespace Bootstrapper
{
namespace
{
// The order must follow the State values, since the number is the index: 5 gives
// "STATE_UPDATE_AGENT".
constexpr const char* kStateNames[] = {
    "STATE_CHECK_ENVIRONMENT",         "STATE_RUN_AS_TEMPORARY", "STATE_EXTRACT_AGENT",
    "STATE_START_AGENT",               "STATE_CHECK_AGENT",      "STATE_UPDATE_AGENT",
    "STATE_CHECK_CLIENT",              "STATE_UPDATE_CLIENT",    "STATE_LAUNCH_CLIENT",
    "STATE_CHECK_UNREGISTERED_CLIENT", "STATE_INSTALL_CLIENT",   "STATE_SELECT_LANGUAGE",
    "STATE_TRIGGER_RESTART",           "STATE_EXITING",
};
constexpr const char* kReasonNames[] = {"RESTART_RUN_SETUP", "RESTART_RUN_ORIGINAL", "RESTART_ELEVATE"};
} // namespace

const char* StateName(int state)
{
    if (state == STATE_INVALID_PROGRESS_STATE)
    {
        return "STATE_INVALID_PROGRESS_STATE";
    }
    // The bound is the last enumerator, so a state added after it needs this check changed as well
    // as the table.
    if (state >= 0 && state <= STATE_EXITING)
    {
        return kStateNames[state];
    }
    return "Unknown";
}

std::ostream& WriteStateName(std::ostream& out, int state)
{
    return out << StateName(state);
}

const char* RestartReasonName(int reason)
{
    return reason >= 0 && reason <= RESTART_ELEVATE ? kReasonNames[reason] : "Unknown";
}

std::ostream& WriteRestartReasonName(std::ostream& out, int reason)
{
    return out << RestartReasonName(reason);
}
} // namespace Bootstrapper
