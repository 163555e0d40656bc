/*
 * Turns script text into steps and plays them on a headless shell. Parsing goes line by line into
 * a private list that replaces the caller's once the whole text has been accepted. Running takes
 * the steps in order: one with a screen condition is set aside as a handler, a wait moves the
 * shell's clock on from tick to tick, and the others act at once. Handlers are done inside waits,
 * when the current screen differs from the one last seen. A failure comes back as false with the
 * script line and the reason in the error string.
 */
#include "gui/shell/headless/HeadlessScript.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace ui
{
namespace
{
// The carriage return counts as a blank, so a script with CRLF line ends reads the same as one
// with plain newlines.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The next word of line from at; at moves past it and the blanks after it.
std::string NextWord(const std::string& line, std::size_t& at)
{
    const std::size_t start = at;
    while (at < line.size() && !IsBlank(line[at]))
    {
        ++at;
    }
    // The word is empty when at already stood at the end of the line; callers take that as a
    // missing argument.
    std::string word = line.substr(start, at - start);
    while (at < line.size() && IsBlank(line[at]))
    {
        ++at;
    }
    return word;
}

// The rest of the line without its trailing blanks.
std::string Rest(const std::string& line, std::size_t at)
{
    // Blanks inside the text stay, so a folder such as "/home/me/My Games" comes through whole.
    std::size_t end = line.size();
    while (end > at && IsBlank(line[end - 1]))
    {
        --end;
    }
    return line.substr(at, end - at);
}

// The result is false in all cases, so a caller can set the reason and leave in one return
// statement.
bool Fail(std::string& error, int line, const std::string& reason)
{
    error = "line " + std::to_string(line) + ": " + reason;
    return false;
}

// Milliseconds from 0 to kMaxScriptWait.
bool ReadMilliseconds(const std::string& count, unsigned long long& value)
{
    // The end check refuses trailing text such as "10ms", and a number too large for the type
    // fails through result. On a false return value may still have been overwritten, for instance
    // by a number above the limit.
    const auto [end, result] = std::from_chars(count.data(), count.data() + count.size(), value);
    return !count.empty() && result == std::errc() && end == count.data() + count.size() && value <= kMaxScriptWait;
}

// The step that starts at at; at moves to the end of what it read.
bool ParseStep(const std::string& line, std::size_t& at, int number, ScriptStep& step, std::string& error)
{
    // Reads one command with its arguments. Words after a complete step are left for ParseLine to
    // refuse, because a "when" step calls this function again on the remainder of the same line.
    const std::string command = NextWord(line, at);
    step.line = number;
    if (command == "wait")
    {
        const std::string kind = NextWord(line, at);
        if (kind == "for" || kind == "end")
        {
            step.action = kind == "for" ? SCRIPT_WAIT_SCREEN : SCRIPT_WAIT_END;
            if (kind == "for")
            {
                step.argument = NextWord(line, at);
            }
            // The screen name is taken before the number. In "wait for 500" the name is therefore
            // "500" and the number is missing, which reads as an empty word and fails.
            if ((kind == "for" && step.argument.empty()) || !ReadMilliseconds(NextWord(line, at), step.milliseconds))
            {
                return Fail(error, number,
                            "wait " + kind + (kind == "for" ? " takes a screen and" : " takes") +
                                " milliseconds from 0 to " + std::to_string(kMaxScriptWait));
            }
        }
        else
        {
            // Here the second word is itself the number, as in "wait 660".
            if (!ReadMilliseconds(kind, step.milliseconds))
            {
                return Fail(error, number, "wait takes milliseconds from 0 to " + std::to_string(kMaxScriptWait));
            }
            step.action = SCRIPT_WAIT;
        }
    }
    else if (command == "move" || command == "click")
    {
        step.action = command == "move" ? SCRIPT_MOVE : SCRIPT_CLICK;
        step.argument = NextWord(line, at);
        if (step.argument.empty())
        {
            return Fail(error, number, command + " names no layer");
        }
    }
    else if (command == "key")
    {
        const std::string key = NextWord(line, at);
        if (key != "return" && key != "enter")
        {
            return Fail(error, number, "key is \"return\" or \"enter\"");
        }
        step.action = key == "return" ? SCRIPT_KEY_RETURN : SCRIPT_KEY_ENTER;
    }
    else if (command == "folder")
    {
        step.argument = Rest(line, at);
        if (step.argument.empty())
        {
            return Fail(error, number, "folder names no folder");
        }
        // Just the exact word "cancel" is the cancelling answer; "cancel/games" still names a
        // folder. The argument is then emptied, since the action alone says it all.
        step.action = step.argument == "cancel" ? SCRIPT_CANCEL_FOLDER : SCRIPT_FOLDER;
        if (step.action == SCRIPT_CANCEL_FOLDER)
        {
            step.argument.clear();
        }
        // The name took the whole line, so at goes to the end and ParseLine finds nothing left
        // over.
        at = line.size();
    }
    else if (command == "save")
    {
        step.action = SCRIPT_SAVE;
        step.argument = Rest(line, at);
        if (step.argument.empty())
        {
            return Fail(error, number, "save names no file");
        }
        at = line.size();
    }
    else if (command == "quit")
    {
        step.action = SCRIPT_QUIT;
    }
    else if (command == "when")
    {
        const std::string screen = NextWord(line, at);
        if (screen.empty())
        {
            return Fail(error, number, "when names no screen");
        }
        // The same step object is filled by the inner call, which reads from the word after the
        // screen name.
        if (!ParseStep(line, at, number, step, error))
        {
            return false;
        }
        // A condition already set here means the inner step was a "when" too, as in "when a when b
        // quit". Waits are refused because handlers run from within a wait, and DoStep does
        // nothing for a wait.
        if (!step.when.empty() || step.action == SCRIPT_WAIT || step.action == SCRIPT_WAIT_SCREEN ||
            step.action == SCRIPT_WAIT_END)
        {
            return Fail(error, number, "when takes a move, click, key, folder, save or quit step");
        }
        // Set after the check above, which relies on the field still being empty for an inner step
        // that is not a "when".
        step.when = screen;
    }
    else
    {
        return Fail(error, number, "unknown step \"" + command + "\"");
    }
    return true;
}

// Adds at most one step. Blank lines and comments succeed without adding anything.
bool ParseLine(const std::string& line, int number, std::vector<ScriptStep>& steps, std::string& error)
{
    std::size_t at = 0;
    while (at < line.size() && IsBlank(line[at]))
    {
        ++at;
    }
    if (at == line.size() || line[at] == '#')
    {
        return true;
    }
    ScriptStep step;
    if (!ParseStep(line, at, number, step, error))
    {
        return false;
    }
    // This also refuses a comment behind a step: in "click ok # note" the "#" is an unexpected
    // word, since it opens a comment only as the first character that is not blank.
    if (at < line.size())
    {
        return Fail(error, number, "unexpected \"" + Rest(line, at) + "\"");
    }
    steps.push_back(std::move(step));
    return true;
}

// The middle of the layer with that id on the shell's current screen.
bool FindLayer(HeadlessShell& shell, const std::string& id, float& x, float& y)
{
    Screen* screen = shell.View().CurrentScreen();
    const Layer* layer = screen ? screen->Get<Layer>(id) : nullptr;
    if (layer == nullptr)
    {
        return false;
    }
    // A layer with x 10 and width 100 is met at x 60, in the screen's own coordinates.
    x = layer->bounds.x + 0.5f * layer->bounds.w;
    y = layer->bounds.y + 0.5f * layer->bounds.h;
    return true;
}
} // namespace

// On failure steps keeps its former content, since parsed is moved into it at the very end.
bool ParseHeadlessScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error)
{
    std::vector<ScriptStep> parsed;
    std::size_t start = 0;
    int number = 0;
    // The comparison includes the end of the text, so an empty script or one ending in a newline
    // yields a last empty line, which ParseLine skips.
    while (start <= text.size())
    {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ++number;
        // C string functions stop at a NUL, so a path holding one would be cut short there.
        if (line.find('\0') != std::string::npos)
        {
            return Fail(error, number, "holds a NUL byte");
        }
        if (!ParseLine(line, number, parsed, error))
        {
            return false;
        }
        if (end == std::string::npos)
        {
            break;
        }
        start = end + 1;
    }
    steps = std::move(parsed);
    return true;
}

// The condition goes in front of the step's own words: a quit step for the screen "error" becomes
// "when error quit".
std::string FormatScriptStep(const ScriptStep& step)
{
    const std::string when = step.when.empty() ? std::string() : "when " + step.when + " ";
    switch (step.action)
    {
    case SCRIPT_WAIT:
        return when + "wait " + std::to_string(step.milliseconds);
    case SCRIPT_WAIT_SCREEN:
        return when + "wait for " + step.argument + " " + std::to_string(step.milliseconds);
    case SCRIPT_WAIT_END:
        return when + "wait end " + std::to_string(step.milliseconds);
    case SCRIPT_MOVE:
        return when + "move " + step.argument;
    case SCRIPT_CLICK:
        return when + "click " + step.argument;
    case SCRIPT_KEY_RETURN:
        return when + "key return";
    case SCRIPT_KEY_ENTER:
        return when + "key enter";
    case SCRIPT_FOLDER:
        return when + "folder " + step.argument;
    case SCRIPT_CANCEL_FOLDER:
        return when + "folder cancel";
    case SCRIPT_SAVE:
        return when + "save " + step.argument;
    case SCRIPT_QUIT:
        return when + "quit";
    }
    // Reached only with an action value outside the enumeration.
    return "";
}

namespace
{
// A script's run: the steps waiting for their screen and the screen they last saw.
struct ScriptRun
{
    // These point into the caller's step list, which must stay alive and unchanged for the whole
    // run.
    std::vector<const ScriptStep*> handlers;
    // Compared by address and not read through, so it serves purely as a mark of which screen was
    // handled last.
    const Screen* seen = nullptr;
};

// The name a script knows the screen by: its layout's without "screen.".
std::string ScreenName(const Screen* screen)
{
    if (screen == nullptr)
    {
        return "none";
    }
    const std::string& name = screen->Name();
    // Searching backwards from position 0 tests the start alone: "screen.splash" gives "splash",
    // while a name without the prefix stays as it is.
    return name.rfind("screen.", 0) == 0 ? name.substr(7) : name;
}

// A step other than a wait.
bool DoStep(HeadlessShell& shell, const ScriptStep& step, std::string& error)
{
    float x = 0;
    float y = 0;
    switch (step.action)
    {
    case SCRIPT_MOVE:
    case SCRIPT_CLICK:
        if (!FindLayer(shell, step.argument, x, y))
        {
            return Fail(error, step.line, "the screen shown has no layer \"" + step.argument + "\"");
        }
        shell.Render();
        if (step.action == SCRIPT_MOVE)
        {
            shell.Move(x, y);
        }
        else
        {
            shell.Click(x, y);
        }
        break;
    case SCRIPT_KEY_RETURN:
        (void)shell.Key(SHELL_KEY_RETURN);
        break;
    case SCRIPT_KEY_ENTER:
        (void)shell.Key(SHELL_KEY_KEYPAD_ENTER);
        break;
    case SCRIPT_FOLDER:
        shell.QueueFolderAnswer(step.argument);
        break;
    case SCRIPT_CANCEL_FOLDER:
        shell.QueueFolderAnswer(std::nullopt);
        break;
    case SCRIPT_SAVE:
    {
        std::string reason;
        if (!shell.SavePng(step.argument, reason))
        {
            return Fail(error, step.line, reason);
        }
        break;
    }
    case SCRIPT_QUIT:
        (void)shell.Quit();
        break;
    // RunHeadlessScript sends waits to Wait and the parser keeps them out of handlers; they are
    // listed so the switch covers each action.
    case SCRIPT_WAIT:
    case SCRIPT_WAIT_SCREEN:
    case SCRIPT_WAIT_END:
        break;
    }
    return true;
}

// The steps of a newly shown screen. A step may show another screen at once (a click
// that confirms): its steps follow, up to a bound that ends a pair of screens that
// keep showing each other.
bool RunHandlers(HeadlessShell& shell, ScriptRun& run, std::string& error)
{
    // Reaching the bound is no failure. The wait goes on, and a screen that is still unhandled
    // gets its steps after the next move of the clock.
    constexpr int kMaxScreensInARow = 16;
    for (int shown = 0; shown < kMaxScreensInARow && !shell.Terminated(); ++shown)
    {
        const Screen* screen = shell.View().CurrentScreen();
        if (screen == run.seen)
        {
            return true;
        }
        // Noted before the steps are done, so that a step which changes the screen makes the next
        // pass see a difference. A null screen is noted too, so a screen seen to go and come back
        // has its steps done again.
        run.seen = screen;
        const std::string name = ScreenName(screen);
        for (const ScriptStep* step : run.handlers)
        {
            // A step that showed another screen leaves the rest to that screen's steps.
            if (shell.Terminated() || shell.View().CurrentScreen() != screen)
            {
                break;
            }
            // Without a screen ScreenName gives "none"; the null test keeps that word from
            // matching a handler's condition.
            if (screen && step->when == name && !DoStep(shell, *step, error))
            {
                return false;
            }
        }
    }
    return true;
}

// False for the other kinds of wait, so those end by time or by termination.
bool Reached(HeadlessShell& shell, const ScriptStep& step)
{
    return step.action == SCRIPT_WAIT_SCREEN && shell.View().CurrentScreen() &&
           ScreenName(shell.View().CurrentScreen()) == step.argument;
}

// Moves the clock on tick by tick, doing the steps of each screen shown on the way,
// until the step's time is up or what it waits for came.
bool Wait(HeadlessShell& shell, const ScriptStep& step, ScriptRun& run, std::string& error)
{
    const unsigned long long now = shell.Now();
    // The sum is capped at the largest value, as a wrapped deadline would lie in the past and end
    // the wait at once.
    const unsigned long long deadline =
        step.milliseconds > std::numeric_limits<unsigned long long>::max() - now ? std::numeric_limits<unsigned long long>::max()
                                                                                 : now + step.milliseconds;
    bool advanced = false;
    for (;;)
    {
        // Handlers come before the tests below. A screen shown by the tick at the deadline still
        // counts, but if its own handler moves on to another screen, a wait for the first one is
        // not met.
        if (!RunHandlers(shell, run, error))
        {
            return false;
        }
        if (shell.Terminated() || Reached(shell, step))
        {
            return true;
        }
        // A plain wait moves the clock at least once, so a pending close is delivered.
        if (shell.Now() >= deadline && (advanced || step.action != SCRIPT_WAIT))
        {
            break;
        }
        // Stops at whichever comes first, the tick or the deadline. With ticks at 330 and 660 and
        // a deadline of 500, the clock moves 330 and then 170, and handlers get a turn in between.
        shell.Advance(std::min(shell.NextTick(), deadline) - shell.Now());
        advanced = true;
    }
    // Running out of time is the normal end of a plain wait, but a failure for the two waits that
    // expect something.
    if (step.action == SCRIPT_WAIT_SCREEN)
    {
        return Fail(error, step.line,
                    "the screen \"" + step.argument + "\" was not shown within " + std::to_string(step.milliseconds) +
                        " ms (shown: \"" + ScreenName(shell.View().CurrentScreen()) + "\")");
    }
    if (step.action == SCRIPT_WAIT_END)
    {
        return Fail(error, step.line,
                    "the run did not end within " + std::to_string(step.milliseconds) + " ms (shown: \"" +
                        ScreenName(shell.View().CurrentScreen()) + "\")");
    }
    return true;
}
} // namespace

bool RunHeadlessScript(HeadlessShell& shell, const std::vector<ScriptStep>& steps, std::string& error)
{
    ScriptRun run;
    // The screen already up at the start counts as seen, so its handlers wait until it is shown
    // anew.
    run.seen = shell.View().CurrentScreen();
    for (const ScriptStep& step : steps)
    {
        if (shell.Terminated())
        {
            return true;
        }
        if (!step.when.empty())
        {
            // Handlers keep script order. One added for a screen that was already seen does
            // nothing until that screen comes up again.
            run.handlers.push_back(&step);
            continue;
        }
        const bool waits = step.action == SCRIPT_WAIT || step.action == SCRIPT_WAIT_SCREEN || step.action == SCRIPT_WAIT_END;
        if (!(waits ? Wait(shell, step, run, error) : DoStep(shell, step, error)))
        {
            return false;
        }
    }
    return true;
}
} // namespace ui
