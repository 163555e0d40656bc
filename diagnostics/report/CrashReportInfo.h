#pragma once
// The identification values of a crash report, which the application's pre-report
// callback fills, and the report file they are written to. Texts are fixed buffers:
// the callback runs at crash time and must not allocate (it formats into them).

#include "core/base/Types.h"

namespace Halvorne::Crash
{
constexpr u32 kReportPathBytes = 1024;

// Indices of the platform names; 3 is this system's own.
enum ReportPlatform : int
{
    PLATFORM_ALL = 0,
    PLATFORM_ALL_PC = 1,
    PLATFORM_ALL_MAC = 2,
    PLATFORM_ALL_LINUX = 3,
};

struct CrashReportInfo
{
    int projectId = -1; // -1: none, and the error reporter is not started
    char application[256] = {};
    char buildNumber[256] = {};
    char module[64] = {};
    char language[64] = {};
    char reportPath[kReportPathBytes] = {};
    int omitIssueType = 0; // non-zero leaves the issue-type section out
    int priority = -1;
    int platform = PLATFORM_ALL_MAC;
};

// The open report: its path and raw descriptor (-1 when not open).
struct CrashReportFile
{
    char path[kReportPathBytes] = {};
    int fd = -1;
};

using PreReportCallback = void (*)(CrashReportInfo* info, CrashReportFile* file);

// "All", "All PC", "All Mac", "All Linux"; "None" outside the table.
[[nodiscard]] const char* PlatformName(int index);
// "1 - Critical" to "4 - Low"; "None" outside the table.
[[nodiscard]] const char* PriorityName(int index);
} // namespace Halvorne::Crash
