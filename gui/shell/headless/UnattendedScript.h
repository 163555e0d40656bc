#pragma once
// The headless shell's script for a run nobody watches (the program without a display):
// whatever screen asks something of the user gets its default answer as it is shown
// (the proposed language, the interstitial passed, the proposed install folder and
// options with the licence accepted, Install), the error screen is closed, and the run
// goes on to its end. The wait only bounds a run that stopped moving: a whole install
// may take hours.

namespace ui
{
inline constexpr const char* kUnattendedScript = R"(# The unattended user.
when language click language_continue
when interstitial click interstitial_continue
when splash click eula_shortcut_checkbox
when splash click install_button
when error quit
wait end 86400000
)";

// After a script that could not follow the run: quit, and give the worker this long to
// stop.
inline constexpr const char* kUnattendedQuitScript = "quit\nwait end 120000\n";
} // namespace ui
