// Headless shell scripts come from the command line or a file: any text is refused
// with the number of a line that exists and the steps left as they were, or read
// whole. A read script agrees with a plain model: one step for each line that is
// neither blank nor a comment, in order, each with its line number; a step for a screen
// ("when") is neither a wait nor another step for a screen, and the screens it and a
// wait name are single words; each step formats to a line that reads back as the same
// step.
#include "gui/shell/headless/HeadlessScript.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
void Check(bool condition)
{
    if (!condition)
    {
        std::abort();
    }
}

// The numbers of the lines that hold a step: not blank, not starting with '#'.
std::vector<int> StepLines(const std::string& text, int& lines)
{
    std::vector<int> numbers;
    lines = 0;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ++lines;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] != '#')
        {
            numbers.push_back(lines);
        }
        if (end == std::string::npos)
        {
            return numbers;
        }
        start = end + 1;
    }
}
// A word of a script line: not empty, no blank, no line end.
bool IsWord(const std::string& text)
{
    return !text.empty() && text.find_first_of(" \t\r\n") == std::string::npos && text.find('\0') == std::string::npos;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ui::ScriptStep> steps{{ui::SCRIPT_QUIT, 0, "before", 0, ""}};
    std::string error;
    int lines = 0;
    const std::vector<int> stepLines = StepLines(text, lines);
    if (!ui::ParseHeadlessScript(text, steps, error))
    {
        Check(steps.size() == 1 && steps[0].argument == "before");
        Check(error.rfind("line ", 0) == 0);
        const int line = std::atoi(error.c_str() + 5);
        Check(line >= 1 && line <= lines);
        return 0;
    }
    Check(steps.size() == stepLines.size());
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        const ui::ScriptStep& step = steps[i];
        Check(step.line == stepLines[i]);
        Check(step.milliseconds <= ui::kMaxScriptWait);
        Check(step.argument.find('\n') == std::string::npos && step.argument.find('\0') == std::string::npos);
        const bool waits = step.action == ui::SCRIPT_WAIT || step.action == ui::SCRIPT_WAIT_SCREEN ||
                           step.action == ui::SCRIPT_WAIT_END;
        Check(step.when.empty() || (!waits && IsWord(step.when)));
        Check(step.action != ui::SCRIPT_WAIT_SCREEN || IsWord(step.argument));
        Check(step.action != ui::SCRIPT_WAIT_END || step.argument.empty());
        std::vector<ui::ScriptStep> again;
        Check(ui::ParseHeadlessScript(ui::FormatScriptStep(step), again, error));
        Check(again.size() == 1 && again[0].action == step.action && again[0].argument == step.argument &&
              again[0].milliseconds == step.milliseconds && again[0].when == step.when);
    }
    return 0;
}
