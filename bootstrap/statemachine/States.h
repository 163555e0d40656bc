#pragma once
// The states of the bootstrapper's state machine and the reasons for a relaunch, with
// the names the log and analytics know them by.

#include <cstdint>
#include <ostream>

namespace Bootstrapper
{
enum State : std::int32_t
{
    STATE_INVALID_PROGRESS_STATE = -1,
    STATE_CHECK_ENVIRONMENT = 0,
    STATE_RUN_AS_TEMPORARY = 1,
    STATE_EXTRACT_AGENT = 2,
    STATE_START_AGENT = 3,
    STATE_CHECK_AGENT = 4,
    STATE_UPDATE_AGENT = 5,
    STATE_CHECK_CLIENT = 6,
    STATE_UPDATE_CLIENT = 7,
    STATE_LAUNCH_CLIENT = 8,
    STATE_CHECK_UNREGISTERED_CLIENT = 9,
    STATE_INSTALL_CLIENT = 10,
    STATE_SELECT_LANGUAGE = 11,
    STATE_TRIGGER_RESTART = 12,
    STATE_EXITING = 13,
};

enum RestartReason : std::int32_t
{
    RESTART_RUN_SETUP = 0,    // the installed Setup application of this product
    RESTART_RUN_ORIGINAL = 1, // the program that started this process, else this program
    RESTART_ELEVATE = 2,      // this program again, with administrator rights
};

// The GUI's UI states this library asks for.
constexpr int kUiStateLanguage = 1;
constexpr int kUiStateRunningInstallProgress = 6;

// "Unknown" for any other value.
[[nodiscard]] const char* StateName(int state);
std::ostream& WriteStateName(std::ostream& out, int state);
[[nodiscard]] const char* RestartReasonName(int reason);
std::ostream& WriteRestartReasonName(std::ostream& out, int reason);
} // namespace Bootstrapper
