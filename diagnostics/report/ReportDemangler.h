#pragma once
// Readable symbol names for the crash report's frame lines. The runtime's demangler
// allocates, which crash-time code may not do, so the report asks a program instead:
// the stack crawl's demangler ("/usr/bin/c++filt", which answers each line with one
// line), started for the report as the reporter is (UserLaunch.h) on a pseudo-terminal
// opened with system calls only, so that it answers each name at once. One name is
// asked at a time and every answer is awaited for a bounded time; a demangler that is
// missing, slow or gone leaves the names as they are. One report at a time: the crash
// handler lets one crash through.

#include "core/base/Types.h"
#include "diagnostics/report/UserLaunch.h"

namespace Halvorne::Crash
{
// Starts the demangler as the user says; false when it cannot be started (the names
// then stay mangled). Does nothing more while one runs.
bool StartReportDemangler(const LaunchUser& user, const char* program);
// Ends the demangler and waits for it.
void StopReportDemangler();
// Whether a demangler runs now.
[[nodiscard]] bool ReportDemanglerRunning();
// Writes the readable form of a mangled name ("_Z...") into buffer, cut to fit; false,
// with the buffer untouched, for any other name or when the demangler does not answer
// (it is then ended).
bool DemangleForReport(const char* name, char* buffer, u32 size);
} // namespace Halvorne::Crash
