#include "gui/shell/headless/HeadlessScript.h"

#include <charconv>

namespace ui
{
namespace
{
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
    std::size_t end = line.size();
    while (end > at && IsBlank(line[end - 1]))
    {
        --end;
    }
    return line.substr(at, end - at);
}

bool Fail(std::string& error, int line, const std::string& reason)
{
    error = "line " + std::to_string(line) + ": " + reason;
    return false;
}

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
    const std::string command = NextWord(line, at);
    ScriptStep step;
    step.line = number;
    if (command == "wait")
    {
        const std::string count = NextWord(line, at);
        unsigned long long value = 0;
        const auto [end, result] = std::from_chars(count.data(), count.data() + count.size(), value);
        if (count.empty() || result != std::errc() || end != count.data() + count.size() || value > kMaxScriptWait)
        {
            return Fail(error, number, "wait takes milliseconds from 0 to " + std::to_string(kMaxScriptWait));
        }
        step.action = SCRIPT_WAIT;
        step.milliseconds = value;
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
        step.action = step.argument == "cancel" ? SCRIPT_CANCEL_FOLDER : SCRIPT_FOLDER;
        if (step.action == SCRIPT_CANCEL_FOLDER)
        {
            step.argument.clear();
        }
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
    else
    {
        return Fail(error, number, "unknown step \"" + command + "\"");
    }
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
    x = layer->bounds.x + 0.5f * layer->bounds.w;
    y = layer->bounds.y + 0.5f * layer->bounds.h;
    return true;
}
} // namespace

bool ParseHeadlessScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error)
{
    std::vector<ScriptStep> parsed;
    std::size_t start = 0;
    int number = 0;
    while (start <= text.size())
    {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ++number;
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

std::string FormatScriptStep(const ScriptStep& step)
{
    switch (step.action)
    {
    case SCRIPT_WAIT:
        return "wait " + std::to_string(step.milliseconds);
    case SCRIPT_MOVE:
        return "move " + step.argument;
    case SCRIPT_CLICK:
        return "click " + step.argument;
    case SCRIPT_KEY_RETURN:
        return "key return";
    case SCRIPT_KEY_ENTER:
        return "key enter";
    case SCRIPT_FOLDER:
        return "folder " + step.argument;
    case SCRIPT_CANCEL_FOLDER:
        return "folder cancel";
    case SCRIPT_SAVE:
        return "save " + step.argument;
    case SCRIPT_QUIT:
        return "quit";
    }
    return "";
}

bool RunHeadlessScript(HeadlessShell& shell, const std::vector<ScriptStep>& steps, std::string& error)
{
    for (const ScriptStep& step : steps)
    {
        if (shell.Terminated())
        {
            return true;
        }
        float x = 0;
        float y = 0;
        switch (step.action)
        {
        case SCRIPT_WAIT:
            shell.Advance(step.milliseconds);
            break;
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
        }
    }
    return true;
}
} // namespace ui
