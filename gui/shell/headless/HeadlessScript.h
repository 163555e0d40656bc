#pragma once
// A short script that drives the headless shell where a person would use the window:
// one step a line, blank lines and lines starting with '#' skipped.
//
//   wait 660                  the clock moves on (the controller ticks meanwhile)
//   wait for splash 60000     the clock moves on, tick by tick, until the screen of that
//                             name (its layout "screen.splash") is shown; the script
//                             fails when it is not shown within the milliseconds given
//   wait end 600000           the same, until the run has ended (the controller ended
//                             it once its worker had stopped)
//   click install_button      the pointer moves to the middle of the layer with that id
//   move  install_button      on the current screen (and presses and releases there)
//   key return                Return (or "key enter": keypad Enter)
//   folder /home/me/Games     the folder chooser's next answer ("folder cancel": cancel)
//   save install.png          the current picture, as a PNG file
//   quit                      the desktop's quit command
//   when error quit           from here on, whenever that screen becomes the one shown
//                             during a wait, the step (a move, click, key, folder, save
//                             or quit) is done; several for one screen run in order,
//                             until one of them shows another screen
//
// Words are separated by blanks; a folder or file name is the rest of its line. The
// clock is the shell's: injected in tests, the real one in the program, where the waits
// for a screen and for the end follow the worker's own pace.

#include "gui/shell/headless/HeadlessShell.h"

#include <string>
#include <vector>

namespace ui
{
enum ScriptAction : int
{
    SCRIPT_WAIT = 1,
    SCRIPT_MOVE = 2,
    SCRIPT_CLICK = 3,
    SCRIPT_KEY_RETURN = 4,
    SCRIPT_KEY_ENTER = 5,
    SCRIPT_FOLDER = 6,
    SCRIPT_CANCEL_FOLDER = 7,
    SCRIPT_SAVE = 8,
    SCRIPT_QUIT = 9,
    SCRIPT_WAIT_SCREEN = 10,
    SCRIPT_WAIT_END = 11,
};

struct ScriptStep
{
    ScriptAction action = SCRIPT_WAIT;
    unsigned long long milliseconds = 0; // wait, and the limit of the waits for a screen or the end
    std::string argument;                // the layer id, folder, file or screen waited for
    int line = 0;
    std::string when;                    // the screen whose showing does the step; empty: done in turn

    friend bool operator==(const ScriptStep&, const ScriptStep&) = default;
};

// A script waits at most this long in one step (a day).
constexpr unsigned long long kMaxScriptWait = 24ull * 60 * 60 * 1000;

// The steps of the script; false with "line N: reason" in error for the first line that
// is no step.
[[nodiscard]] bool ParseHeadlessScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error);
// The step as a script line (parsing it gives the step back).
[[nodiscard]] std::string FormatScriptStep(const ScriptStep& step);

// Runs the steps on the shell, rendering before each pointer step so the screen drawn
// is the one the pointer meets. Stops at the first step that cannot be done (a layer
// the current screen lacks, a picture that cannot be saved, a screen or the end that
// did not come in time), with "line N: reason"; also stops, successfully, once the
// shell has terminated.
[[nodiscard]] bool RunHeadlessScript(HeadlessShell& shell, const std::vector<ScriptStep>& steps, std::string& error);
} // namespace ui
