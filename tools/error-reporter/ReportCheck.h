#pragma once
// Whether a crash report is whole: what the crash reporter writes, from its first
// section to its last. A report cut short (a write that failed, a process killed while
// writing) lacks a section, or ends inside one.

#include <string>

namespace ErrorReporter
{
struct ReportCheck
{
    bool whole = false;
    std::string fault; // what is missing, when not whole
    std::string type;  // the crash's type (the hash block's second line)
};

// A whole report opens with a section, holds the sections every report has in their
// order ("Vistrel.Platform", "Vistrel.IssueType" unless left out, "Vistrel.Priority",
// "Vistrel.HashBlock", "Vistrel.Summary", "Vistrel.Assertion", "Vistrel.DebugModules"),
// each closed by "<:" key ">\r\n\r\n", a hash block that starts with the platform line,
// the type, the description and the line of 80 "=", at least one module line, and
// after the modules either nothing (no thread to show registers for) or the register
// dump, ending in a line end.
[[nodiscard]] ReportCheck CheckReport(const std::string& text);
} // namespace ErrorReporter
