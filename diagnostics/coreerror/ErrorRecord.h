#pragma once
// The core error reporter's data: its configuration and the one static error record that
// a report fills (with the thread context of a fault, ThreadContext.h).

#include "core/base/Types.h"
#include "diagnostics/stackcrawl/ThreadContext.h"

#include <sys/types.h>

namespace Halvorne::Debug
{
// Report types.
constexpr u32 kFatalException = 0x13370001;
constexpr u32 kAssertionFailure = 0x13370002;

struct ErrorReporterConfig
{
    char reporterPath[1024];  // executable of the error-reporter application
    char appFolder[1024];     // the folder that holds the main bundle
    char projectName[64];
    char configuration[64];   // "Release"
    i32 project;
    i32 build;
    i32 vistrelProjectId;
    char buildText[64];
    char priority[16];
    char platform[32];
    char module[32];
    char application[32];
};

// The info buffer's parts (5504 bytes in all).
struct ErrorInfo
{
    char summary[128];
    char title[128];
    char text[2048];
    char programPath[1024];
    char appFolder[1024];
    char bundleName[64];
    char timestamp[64];
    char reportFolder[1024];
};
static_assert(sizeof(ErrorInfo) == 5504);

struct ErrorRecord
{
    const char* message; // the source file of an assertion
    int kind;
    int line;            // -1 for a fatal exception
    u32 code;            // the report type
    u8 flag;
    int exitCode;        // 1 for a fatal exception
    const char* detail;  // the expression, or the exception's detail
    ThreadContext* context;
    ErrorInfo* info;     // zeroed at every acquisition
};

// The record, or null while it is taken (one atomic compare-and-swap).
[[nodiscard]] ErrorRecord* AcquireErrorRecord(u32 type);
void ReleaseErrorRecord(ErrorRecord* record);
// "Fatal Exception", "Assertion Failure", else "Unknown Error".
[[nodiscard]] const char* ReportTypeName(u32 code);
} // namespace Halvorne::Debug
