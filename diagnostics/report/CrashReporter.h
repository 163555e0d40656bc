#pragma once
// The process-wide crash reporter: on a crash it writes one report file, a text of keyed
// sections, into the "Errors" folder next to the application bundle, starts the
// error-reporter application with the report's path and ends the process with status 1.
//
// Everything a crash needs is made at installation: the folder (created 0755, never
// through a link), the path buffers, the local time offset, the reporter's executable
// (resolved from the bundle folder), its argument vector and the user it runs as (the
// invoking user of an elevated run, UserLaunch.h). At crash time the report is written
// with raw calls into the folder opened link by link, and the reporter is started by a
// clone that makes raw system calls only: no allocation, no lock, since the other
// threads stand still and may hold either.
//
// Configuration (Install, SetReporterPath, AddAttachment) is not for crash time; the
// application makes it from its start-up.

#include "diagnostics/handler/CrashInfo.h"
#include "diagnostics/report/CrashReportInfo.h"

#include <string>
#include <vector>

namespace Halvorne::Crash
{
class CrashReporter
{
public:
    // The instance, made on first use and never destroyed.
    static CrashReporter* Instance();

    // Stores the callback, prepares the crash-time state and installs the crash
    // handler with OnFatal. Always true.
    bool Install(PreReportCallback callback);
    // A path naming an existing folder (the reporter's bundle) is stored: true. Any
    // other leaves the stored path as it was: false.
    bool SetReporterPath(const std::string& path);
    [[nodiscard]] std::string GetReporterPath() const;
    // Each attachment becomes one "-attachment <path>" argument of the reporter.
    void AddAttachment(const std::string& path);

    // The fatal callback: HandleCrash, then _Exit(1) whatever happened.
    [[noreturn]] static int OnFatal(const CrashInfo* info);
    // WriteReport, then LaunchReporter; true only when both succeed.
    bool HandleCrash(const CrashInfo* info);
    // The report's info, or null when the file cannot be created or a part of it
    // cannot be written (what was written stays).
    CrashReportInfo* WriteReport(const CrashInfo* info);
    // Starts the reporter with [report path, "-simple", "-attachment <path>"...]; false
    // without a launch when the project id is -1, the report path names a folder, no
    // reporter executable was found, or an elevated run cannot drop to its invoking
    // user.
    bool LaunchReporter(const CrashReportInfo* info);

    // The folder reports go to ("<folder of the bundle>/Errors"), known after Install.
    [[nodiscard]] const char* ReportFolder() const { return m_folder; }

private:
    CrashReporter() = default;
    // Remakes the folder path, the reporter's executable and its argument vector.
    void Prepare();
    // The report's path, with the time stamp fixed at the first report of the process.
    bool ReportPath(char* buffer, u32 size);

    PreReportCallback m_preReport = nullptr;
    std::string m_reporterPath;
    std::string m_executable;
    std::vector<std::string> m_attachmentArguments;
    std::vector<char*> m_argv;
    char m_folder[kReportPathBytes] = {};
    char m_reportPath[kReportPathBytes] = {};
    char m_stamp[32] = {};
    long long m_localOffsetSeconds = 0;
};
} // namespace Halvorne::Crash
