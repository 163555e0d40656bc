#pragma once
// The core library's own error reporter: a fatal error or a failed assertion becomes the
// one static error record; the registered report writers run in turn (by default a
// keyed report file in the "Errors" folder and the launch of an error-reporter
// application with it), and the process then exits with the record's exit code. This
// program does not install it (its crash handler is Halvorne::Crash's); it is here so
// that the core is complete, for programs that do.

#include "diagnostics/coreerror/ErrorRecord.h"

namespace Halvorne::Debug
{
using ReportWriter = void (*)(ErrorRecord* record);
using ReportFilter = bool (*)(ErrorRecord* record);
using PreReportHook = bool (*)(ErrorRecord* record); // true: the hook took the report over
using ReportHook = void (*)(ErrorRecord* record);
using ExtraInfoCallback = void (*)(char* buffer, u32 size);

constexpr int kMaxReportWriters = 15;

[[nodiscard]] ErrorReporterConfig& GlobalConfig();

// 10 * (1,900,000 + 1000 * (project mod 100) + 10 * (build mod 10)) + 11.
[[nodiscard]] i32 MakeProjectCode(i32 project, i32 build);
// Locates the reporter with the project rounded down to a multiple of ten plus 1,
// sets the configuration "Release" and installs the reporter.
void SetProjectInfo(const char* name, i32 project, i32 build);
// Zeroes the record and stores name (63 characters at most), project and build;
// appFolder is the folder holding the main bundle, reporterPath the executable of
// "Error Reporter.app" among the resources of "Emberholt.app" in it, when it exists.
void LocateErrorReporter(ErrorReporterConfig* config, const char* name, i32 project, i32 build);
// As above, with the reporter found among candidate bundle names in folder (the
// application's folder when null): reporterPath is the executable of the first
// candidate that exists and has one; empty when none does.
void LocateErrorReporter(ErrorReporterConfig* config, const char* name, i32 project, i32 build,
                         const char* const* candidates, int count, const char* folder);
// Sets the global reporterPath from a text; false (nothing changed) for a null text or
// one that does not fit its 1024 bytes.
bool SetReporterPath(const char* path);
// Copies the record, installs the exception ports (ExceptionPorts.h), sets the
// extra-information callback and registers the default writers: the Vistrel report,
// an empty writer and the reporter launch.
void InstallErrorReporter(const ErrorReporterConfig* config);
// False (nothing changed) when 15 writers are registered already.
bool RegisterReportWriter(ReportWriter writer, ReportFilter filter);
// Forgets every writer (for tests).
void ClearReportWriters();

void SetPreReportHook(PreReportHook hook);
void SetStartHook(ReportHook hook);
void SetTitleHook(ReportHook hook);
void SetSummaryHook(ReportHook hook);
[[nodiscard]] ExtraInfoCallback GetExtraInfoCallback();

// Fills the record and reports it; false when the record is taken or the report was not
// made. Ends the process otherwise.
bool ReportErrorCode(u32 code, const char* message, int line, const char* detail, int exitCode);
// True only when the pre-report hook took the report over; false for a report while one
// runs. Otherwise ends the process with the record's exit code. The summary line goes to
// the console too while the core's console echo is on (core/log/Assert.h).
bool ReportError(ErrorRecord* record);

// A filter: true when its switch is off and the record's message and line are the ones
// seen last (which it otherwise remembers).
bool IsRepeatedError(ErrorRecord* record);
void SetRepeatedErrorSwitch(bool on);

// The writers registered by default, callable on their own.
void WriteVistrelReport(ErrorRecord* record);
void LaunchErrorReporter(ErrorRecord* record);
// The path the last Vistrel report was written to (empty before one).
[[nodiscard]] const char* LastReportPath();
} // namespace Halvorne::Debug
