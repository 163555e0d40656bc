// The reporter's configuration, writer registry and report sequence.
#include "diagnostics/coreerror/ErrorReporter.h"

#include "core/file/AppPaths.h"
#include "core/log/Assert.h"
#include "diagnostics/coreerror/ExceptionPorts.h"
#include "diagnostics/inspection/ProcessNames.h"
#include "diagnostics/inspection/TextBuffer.h"
#include "diagnostics/report/ReportFolder.h"
#include "platform/Bundle.h"
#include "platform/RightsDrop.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace Halvorne::Debug
{
namespace
{
using Crash::BoundedFormat;

// Keeps the process-wide reporter configuration, hooks and writer table, and turns one error
// record into a finished report. InstallErrorReporter stores the configuration and registers the
// default writers; the hook setters replace single hooks, and null restores the default.
// ReportErrorCode fills a record and passes it to ReportError, which asks the pre-report hook,
// completes the record's texts and runs the writers in slot order. g_reporting admits one report
// at a time and is given back only when the pre-report hook takes the report over, because an
// accepted report otherwise ends the process.
ErrorReporterConfig g_config{};

bool AnswerNo(ErrorRecord*)
{
    return false;
}
void DoNothing(ErrorRecord*) {}
bool Always(ErrorRecord*)
{
    return true;
}
void EmptyWriter(ErrorRecord*) {}

// Reads g_config when called, not when installed, so a later SetProjectInfo shows in the text.
void WriteExtraInfo(char* buffer, u32 size)
{
    BoundedFormat(buffer, size, "Project: %d\nBuild: %d\nProject Name: %s\n", g_config.project, g_config.build,
                  g_config.projectName);
}

// Constant-initialised: no start-up step needed, and a report before main works.
constinit std::atomic<PreReportHook> g_preReport{AnswerNo};
// The hooks hold a function instead of null, so ReportError calls them without a check; the
// setters keep this rule by storing DoNothing for null.
constinit std::atomic<ReportHook> g_start{DoNothing};
constinit std::atomic<ReportHook> g_title{DoNothing};
constinit std::atomic<ReportHook> g_summary{DoNothing};
// Unlike the hooks, this stays null until InstallErrorReporter runs, so callers of
// GetExtraInfoCallback must allow for null.
constinit std::atomic<ExtraInfoCallback> g_extraInfo{nullptr};

// One slot of the writer table. A null writer marks a slot that is claimed but not filled yet, or
// cleared, and ReportError skips it; a null filter lets the writer run for every record.
struct WriterEntry
{
    std::atomic<ReportWriter> writer{nullptr};
    std::atomic<ReportFilter> filter{nullptr};
};
WriterEntry g_writers[kMaxReportWriters];
// Counts claimed slots, so for a moment it can run ahead of the slots that are filled.
std::atomic<int> g_writerCount{0};

std::atomic<int> g_reporting{0};

// Remembered by IsRepeatedError.
std::atomic<bool> g_repeatSwitch{false};
// Not atomic: when IsRepeatedError runs as a writer's filter, g_reporting already keeps a second
// report out.
std::string g_lastMessage;
// Differs from the -1 the exception server stores as its line, so a first record with an empty
// message and line -1 is not taken for a repeat.
int g_lastLine = -2;

bool Exists(const std::string& path)
{
    struct stat status
    {
    };
    return stat(path.c_str(), &status) == 0;
}

// Each lookup stands alone: when one fails, its fields keep what they held and the other is still
// tried.
void FillLocation(ErrorInfo* info)
{
    char bundle[1024];
    if (Process::GetBundlePath(bundle, sizeof bundle))
    {
        BoundedFormat(info->programPath, sizeof info->programPath, "%s", bundle);
        BoundedFormat(info->bundleName, sizeof info->bundleName, "%s", Crash::FileNameOf(bundle));
    }
    char folder[Process::kFolderBufferSize];
    if (Process::GetAppDirectory(folder, sizeof folder))
    {
        const size_t length = std::strlen(folder);
        // "/Apps/" becomes "/Apps", so that adding "/Errors" gives no double slash; the length
        // test keeps a bare "/" from becoming empty.
        if (length > 1 && folder[length - 1] == '/')
        {
            folder[length - 1] = '\0';
        }
        BoundedFormat(info->appFolder, sizeof info->appFolder, "%s", folder);
    }
}
// The user an elevated run works for may own a folder on the way to the report's and
// swap it for a link: root makes and reaches it by the walk that follows none (and only
// as a folder of root's or of that user's).
bool MakeReportFolder(const char* folder)
{
    if (!Platform::IsElevatedRun())
    {
        // EEXIST counts as success, since an earlier report may have made the folder.
        return mkdir(folder, 0755) == 0 || errno == EEXIST;
    }
    const int opened = Crash::OpenFolderNoFollow(folder, true);
    if (opened < 0)
    {
        return false;
    }
    // The descriptor only shows that the folder could be reached; callers go on with the path.
    close(opened);
    return true;
}
} // namespace

ErrorReporterConfig& GlobalConfig()
{
    return g_config;
}

// Project 1231 and build 4 give 1,900,000 + 31,000 + 40 = 1,931,040, times 10 plus 11 =
// 19,310,411. Projects that share their last two digits share a code.
i32 MakeProjectCode(i32 project, i32 build)
{
    return 10 * (1'900'000 + 1000 * (project % 100) + 10 * (build % 10)) + 11;
}

void LocateErrorReporter(ErrorReporterConfig* config, const char* name, i32 project, i32 build)
{
    const char* const candidates[] = {"Emberholt.app/Contents/Resources/Error Reporter.app"};
    LocateErrorReporter(config, name, project, build, candidates, 1, nullptr);
}

void LocateErrorReporter(ErrorReporterConfig* config, const char* name, i32 project, i32 build,
                         const char* const* candidates, int count, const char* folder)
{
    // Clears every field, so values such as the configuration text must be set after this call,
    // and name and folder must not point into config.
    std::memset(config, 0, sizeof *config);
    BoundedFormat(config->projectName, sizeof config->projectName, "%s", name ? name : "");
    config->project = project;
    config->build = build;
    char app[Process::kFolderBufferSize];
    if (Process::GetAppDirectory(app, sizeof app))
    {
        BoundedFormat(config->appFolder, sizeof config->appFolder, "%s", app);
    }
    std::string base = folder ? folder : config->appFolder;
    if (base.empty() || candidates == nullptr)
    {
        return;
    }
    if (base.back() != '/')
    {
        base += '/';
    }
    for (int i = 0; i < count; ++i)
    {
        const std::string bundle = base + (candidates[i] ? candidates[i] : "");
        std::string executable;
        // The size test leaves room for the terminating null. A path that is too long is passed
        // over for the next candidate, not cut to a wrong one.
        if (candidates[i] && candidates[i][0] && Exists(bundle) &&
            Platform::FindBundleExecutable(bundle, &executable) &&
            executable.size() < sizeof config->reporterPath)
        {
            BoundedFormat(config->reporterPath, sizeof config->reporterPath, "%s", executable.c_str());
            return;
        }
    }
}

bool SetReporterPath(const char* path)
{
    if (path == nullptr || std::strlen(path) >= sizeof g_config.reporterPath)
    {
        return false;
    }
    BoundedFormat(g_config.reporterPath, sizeof g_config.reporterPath, "%s", path);
    return true;
}

void SetProjectInfo(const char* name, i32 project, i32 build)
{
    // Project 1234 is stored as 1234 / 10 * 10 + 1 = 1231.
    LocateErrorReporter(&g_config, name, project / 10 * 10 + 1, build);
    // Has to follow LocateErrorReporter, which zeroes the whole record.
    BoundedFormat(g_config.configuration, sizeof g_config.configuration, "%s", "Release");
    InstallErrorReporter(&g_config);
}

void InstallErrorReporter(const ErrorReporterConfig* config)
{
    // SetProjectInfo passes g_config itself, which needs no copy.
    if (config != &g_config)
    {
        g_config = *config;
    }
    (void)InstallExceptionPorts();
    // Reached whether or not the exception ports were installed, so ReportError has its writers
    // even without the fault server. The report writer is registered before the launcher because
    // writers run in slot order.
    g_extraInfo.store(WriteExtraInfo);
    (void)RegisterReportWriter(WriteVistrelReport, Always);
    (void)RegisterReportWriter(EmptyWriter, Always);
    (void)RegisterReportWriter(LaunchErrorReporter, Always);
}

bool RegisterReportWriter(ReportWriter writer, ReportFilter filter)
{
    // Claims a slot by raising the count. A failed exchange reloads count, so the limit is checked
    // again: with 14 registered the caller gets slot 14, and the next one sees 15 and is refused.
    int count = g_writerCount.load();
    do
    {
        if (count >= kMaxReportWriters)
        {
            return false;
        }
    } while (!g_writerCount.compare_exchange_weak(count, count + 1));
    // The filter goes in before the writer. ReportError loads them the other way round, so a
    // writer it sees in a newly claimed slot already has its filter.
    g_writers[count].filter.store(filter);
    g_writers[count].writer.store(writer);
    return true;
}

void ClearReportWriters()
{
    for (WriterEntry& entry : g_writers)
    {
        entry.writer.store(nullptr);
        entry.filter.store(nullptr);
    }
    // Reset last, so a registration that claims slot 0 afterwards is not wiped by the loop.
    g_writerCount.store(0);
}

void SetPreReportHook(PreReportHook hook)
{
    g_preReport.store(hook ? hook : AnswerNo);
}
void SetStartHook(ReportHook hook)
{
    g_start.store(hook ? hook : DoNothing);
}
void SetTitleHook(ReportHook hook)
{
    g_title.store(hook ? hook : DoNothing);
}
void SetSummaryHook(ReportHook hook)
{
    g_summary.store(hook ? hook : DoNothing);
}
ExtraInfoCallback GetExtraInfoCallback()
{
    return g_extraInfo.load();
}

bool ReportErrorCode(u32 code, const char* message, int line, const char* detail, int exitCode)
{
    ErrorRecord* record = AcquireErrorRecord(code);
    if (record == nullptr)
    {
        return false;
    }
    record->message = message;
    record->line = line;
    record->detail = detail;
    record->exitCode = exitCode;
    // Returns only when the report was refused or the hook took it over; in those cases the record
    // is released for the next error.
    const bool taken = ReportError(record);
    ReleaseErrorRecord(record);
    return taken;
}

bool ReportError(ErrorRecord* record)
{
    int idle = 0;
    // The null test comes first, so a null record never occupies g_reporting.
    if (record == nullptr || !g_reporting.compare_exchange_strong(idle, 1))
    {
        return false;
    }
    if (g_preReport.load()(record))
    {
        g_reporting.store(0);
        return true;
    }
    g_start.load()(record);
    // Without an info block the texts are skipped, but the writers still run.
    if (ErrorInfo* info = record->info)
    {
        FillLocation(info);
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        BoundedFormat(info->timestamp, sizeof info->timestamp, "%04d-%02d-%02d %02d.%02d.%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        // The folder is made 0755 like every folder of the system; when it cannot be
        // made, reports go to the application folder itself.
        BoundedFormat(info->reportFolder, sizeof info->reportFolder, "%s/Errors", info->appFolder);
        if (!MakeReportFolder(info->reportFolder))
        {
            BoundedFormat(info->reportFolder, sizeof info->reportFolder, "%s", info->appFolder);
        }
        // A title that is already there is kept. Otherwise code 0x00020005 gives "ERROR #5
        // (0x00020005)" and the type name, as the number shows just the low 16 bits.
        if (info->title[0] == '\0')
        {
            BoundedFormat(info->title, sizeof info->title, "ERROR #%u (0x%08x) %s", record->code & 0xFFFF,
                          record->code, ReportTypeName(record->code));
        }
        // Runs before the title is copied into the summary and the text, so a title changed here
        // reaches both.
        g_title.load()(record);
        Crash::TextBuffer summary(info->summary, sizeof info->summary);
        // Cuts the message to 127 characters, which leaves summary space for the code and title.
        char message[128];
        BoundedFormat(message, sizeof message, "%s", record->message ? record->message : "");
        summary.Append(message);
        if (record->line > 0)
        {
            summary.AppendFormat("(%u)", static_cast<unsigned>(record->line));
        }
        summary.AppendFormat(" : error %u: ", record->code);
        summary.Append(info->title);
        EchoToConsole(info->summary);
        // Called after the echo, so a summary changed here does not alter the console line.
        g_summary.load()(record);
        const bool assertion = record->code == kAssertionFailure;
        const char* detail = record->detail ? record->detail : "";
        Crash::TextBuffer text(info->text, sizeof info->text);
        text.AppendFormat("This application has encountered a critical error:\n\n%s\n", info->title);
        text.AppendFormat("Program:\t%s\n", info->programPath);
        if (assertion)
        {
            text.AppendFormat("File:\t%s\nLine:\t%d\n", record->message ? record->message : "", record->line);
            text.AppendFormat("Expression:\t%s\n", detail);
        }
        else
        {
            text.AppendFormat("Exception:\t%s\n", record->message ? record->message : "");
            text.AppendFormat("\n%s\n\n", detail);
        }
        if (record->context)
        {
            text.AppendFormat("Crashed Thread:\t0x%08x\n", static_cast<unsigned>(record->context->thread));
        }
    }
    // Read once: a writer registered while the others run is not called for this report.
    const int count = g_writerCount.load();
    for (int i = 0; i < count; ++i)
    {
        const ReportWriter writer = g_writers[i].writer.load();
        const ReportFilter filter = g_writers[i].filter.load();
        if (writer && (!filter || filter(record)))
        {
            writer(record);
        }
    }
    // Ends the process without running exit handlers or static destructors, which could block or
    // fail in a process that has just hit a fatal error.
    _exit(record->exitCode);
}

bool IsRepeatedError(ErrorRecord* record)
{
    const std::string message = record->message ? record->message : "";
    // With the switch on nothing counts as repeated, though the message and line are still
    // remembered for later calls.
    if (!g_repeatSwitch.load() && message == g_lastMessage && record->line == g_lastLine)
    {
        return true;
    }
    g_lastMessage = message;
    g_lastLine = record->line;
    return false;
}

void SetRepeatedErrorSwitch(bool on)
{
    g_repeatSwitch.store(on);
}
} // namespace Halvorne::Debug
