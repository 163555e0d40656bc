/*
 * Judges a crash report by walking its text once from front to back. CheckReport builds the list
 * of section keys, and FindSection looks for each from where the previous one ended, so a section
 * out of order counts as missing. The hash block and module list are kept on the way and examined
 * afterwards, with whatever follows the last section. The first failed check returns its reason
 * through Fault.
 */
#include "tools/error-reporter/ReportCheck.h"

#include <cstddef>
#include <vector>

namespace ErrorReporter
{
namespace
{
ReportCheck Fault(const std::string& fault)
{
    ReportCheck check;
    check.fault = fault;
    return check;
}

// The value of the section key at or after from; npos when it is not there whole.
std::size_t FindSection(const std::string& text, const std::string& key, std::size_t from, std::string* value,
                        std::size_t* end)
{
    // The closing mark starts with its own line end, so an empty value still needs two:
    // "<K:>\r\n\r\n<:K>\r\n\r\n".
    const std::string open = "<" + key + ":>\r\n";
    const std::string close = "\r\n<:" + key + ">\r\n\r\n";
    const std::size_t start = text.find(open, from);
    if (start == std::string::npos)
    {
        return std::string::npos;
    }
    const std::size_t valueStart = start + open.size();
    const std::size_t closed = text.find(close, valueStart);
    if (closed == std::string::npos)
    {
        return std::string::npos;
    }
    *value = text.substr(valueStart, closed - valueStart);
    *end = closed + close.size();
    return start;
}

// Splits at "\n" only and keeps any "\r"; "a\n" gives "a" and an empty last line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size())
    {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
        {
            break;
        }
        start = end + 1;
    }
    return lines;
}
} // namespace

ReportCheck CheckReport(const std::string& text)
{
    // The first ":>" line end must also be the first line end: "<Vistrel.Platform:>\r\n" has them
    // at 17 and 19.
    if (text.empty() || text[0] != '<' || text.find(":>\r\n") == std::string::npos ||
        text.find(":>\r\n") > text.find("\r\n"))
    {
        return Fault("it does not open with a section");
    }
    std::vector<std::string> keys = {"Vistrel.Platform"};
    // Once its opening mark appears anywhere, this section must stand closed between Platform and
    // Priority.
    if (text.find("<Vistrel.IssueType:>\r\n") != std::string::npos)
    {
        keys.push_back("Vistrel.IssueType");
    }
    for (const char* key :
         {"Vistrel.Priority", "Vistrel.HashBlock", "Vistrel.Summary", "Vistrel.Assertion", "Vistrel.DebugModules"})
    {
        keys.push_back(key);
    }
    ReportCheck check;
    std::size_t position = 0;
    std::string hashBlock;
    std::string modules;
    for (const std::string& key : keys)
    {
        std::string value;
        std::size_t end = 0;
        if (FindSection(text, key, position, &value, &end) == std::string::npos)
        {
            return Fault("the section " + key + " is missing or not closed");
        }
        if (key == "Vistrel.HashBlock")
        {
            hashBlock = value;
        }
        if (key == "Vistrel.DebugModules")
        {
            modules = value;
        }
        position = end;
    }
    // The description, lines[2], may be empty. The exact match on lines[3] means the block's lines
    // end in a bare "\n".
    const std::vector<std::string> lines = Lines(hashBlock);
    if (lines.size() < 5 || lines[0].empty() || lines[1].empty() || lines[3] != std::string(80, '=') ||
        lines[4].rfind("Thread 0x", 0) != 0)
    {
        return Fault("the hash block does not show the crash and its thread");
    }
    if (modules.find(" - 0x") == std::string::npos)
    {
        return Fault("no module is listed");
    }
    // position is now just past the module section, so this is empty when no registers follow.
    const std::string registers = text.substr(position);
    if (!registers.empty() && (registers.find(" : 0x") == std::string::npos || registers.back() != '\n'))
    {
        return Fault("the register dump is cut short");
    }
    check.whole = true;
    check.type = lines[1];
    return check;
}
} // namespace ErrorReporter
