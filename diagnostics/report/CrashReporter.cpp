// The crash reporter's configuration, its report and the reporter launch.
#include "diagnostics/report/CrashReporter.h"

#include "core/file/AppPaths.h"
#include "core/file/FolderWalk.h"
#include "core/time/Time.h"
#include "diagnostics/handler/CrashHandler.h"
#include "diagnostics/handler/CrashState.h"
#include "diagnostics/inspection/ProcessMaps.h"
#include "diagnostics/inspection/ThreadList.h"
#include "diagnostics/report/ReportDemangler.h"
#include "diagnostics/report/ReportDumps.h"
#include "diagnostics/report/ReportFile.h"
#include "diagnostics/report/ReportFolder.h"
#include "diagnostics/report/UserLaunch.h"
#include "diagnostics/stackcrawl/StackCrawl.h"
#include "platform/Bundle.h"
#include "platform/Elevation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace Halvorne::Crash
{
namespace
{
// Splits the work in two so that a crash finds everything it needs made beforehand. Install,
// SetReporterPath and AddAttachment go through Prepare, which leaves the folder, the executable,
// the argument vector and the launch user. A crash then runs OnFatal, HandleCrash, WriteReport and
// LaunchReporter over that state. The report's sections are written to the file one after another,
// and the first failed write ends the report and prevents the launch. The buffers are static and
// shared, so one text has to be written before the next one reuses them.
constexpr u32 kCrashFrames = 100;
constexpr u32 kThreadFrames = 50;
constexpr u32 kTextLine = 1024;

// Who the reporter runs as, worked out at installation.
LaunchUser g_launchUser;
CrashReportInfo g_info;
CrashReportFile g_file;
// Each backtrace overwrites the one before it, so the frames must be turned into text before
// another thread is walked.
StackFrame g_frames[kCrashFrames];
pid_t g_threads[kMaxCrashThreads];
// One MiB is too much to put on the stack of a crashing thread. The thread dumps and the register
// dump take turns with it.
char g_blockText[1u << 20];

bool IsFolder(const char* path)
{
    struct stat status
    {
    };
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// "%s\n" into 1024 bytes: the type and description are cut to 1022 characters.
void AppendLine(TextBuffer& text, const char* value)
{
    char line[kTextLine];
    BoundedFormat(line, sizeof line, "%s\n", value ? value : "");
    text.Append(line);
}

void AppendCrashThread(TextBuffer& text, const CrashInfo* info)
{
    int count = GetThreadBacktrace(info->thread, 0, g_frames, kCrashFrames);
    // An empty walk is tried again with room for 50 frames. If that gives none either, the dump is
    // just the thread's heading.
    if (count == 0)
    {
        count = GetThreadBacktrace(info->thread, 0, g_frames, kThreadFrames);
    }
    AppendThreadDump(text, info->thread, g_frames, count, false);
}

bool WriteAllThreads(const CrashReportFile& file)
{
    TextBuffer text(g_blockText, sizeof g_blockText);
    const int count = ListThreads(g_threads, kMaxCrashThreads);
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
        {
            text.Append("\n\n");
        }
        // Fifty frames make at most 50 lines built in 512-byte buffers, about 25 KB, so the 64 KiB
        // kept free below hold the whole dump of the next thread.
        const int frames = GetThreadBacktrace(g_threads[i], 0, g_frames, kThreadFrames);
        AppendThreadDump(text, g_threads[i], g_frames, frames, false);
        // Written as it grows, so many threads never overflow the buffer.
        if (text.Room() < 64 * 1024 || i + 1 == count)
        {
            if (!WriteRaw(file, text.Text(), text.Length()))
            {
                return false;
            }
            text.Clear();
        }
    }
    return true;
}

// ForEachModule hands back the context it was given, here the section's text buffer.
void AppendModule(const ModuleInfo& module, void* context)
{
    auto* text = static_cast<TextBuffer*>(context);
    AppendModuleLine(*text, module);
    text->Append("\n");
}

bool WriteParts(const CrashInfo* info, const CrashReportInfo& report, const CrashReportFile& file)
{
    char number[32];
    BoundedFormat(number, sizeof number, "%d", report.projectId);
    // A section with no value is skipped without counting as a failure, because its left operand
    // is already false. Platform and Priority are written whatever they hold: a priority left at
    // -1 appears as "None".
    if ((report.projectId != -1 && !WriteSection(file, "Vistrel.ProjectId", number)) ||
        (report.application[0] && !WriteSection(file, "Application", report.application)) ||
        (report.module[0] && !WriteSection(file, "Vistrel.Module", report.module)) ||
        (report.buildNumber[0] && !WriteSection(file, "Vistrel.BuildNumber", report.buildNumber)) ||
        !WriteSection(file, "Vistrel.Platform", PlatformName(report.platform)) ||
        (report.omitIssueType == 0 && !WriteSection(file, "Vistrel.IssueType", "Exception")) ||
        !WriteSection(file, "Vistrel.Priority", PriorityName(report.priority)) ||
        (report.language[0] && !WriteSection(file, "Vistrel.Language", report.language)))
    {
        return false;
    }
    // Every section begun here is ended under the same key before the next one begins.
    TextBuffer& hash = BeginSection("Vistrel.HashBlock");
    hash.Append("Linux\n");
    AppendLine(hash, info->type);
    AppendLine(hash, info->description);
    hash.AppendRepeated('=', 80);
    hash.Append("\n");
    AppendCrashThread(hash, info);
    if (!EndSection(file, "Vistrel.HashBlock"))
    {
        return false;
    }
    TextBuffer& summary = BeginSection("Vistrel.Summary");
    AppendLine(summary, info->description);
    if (!EndSection(file, "Vistrel.Summary"))
    {
        return false;
    }
    TextBuffer& assertion = BeginSection("Vistrel.Assertion");
    AppendLine(assertion, info->description);
    AppendCrashThread(assertion, info);
    // The thread dumps follow the Assertion section as raw text, without a key of their own.
    if (!EndSection(file, "Vistrel.Assertion") || !WriteAllThreads(file))
    {
        return false;
    }
    (void)WriteRaw(file, "\n", 1);
    TextBuffer& modules = BeginSection("Vistrel.DebugModules");
    ForEachModule(AppendModule, &modules);
    if (!EndSection(file, "Vistrel.DebugModules"))
    {
        return false;
    }
    // The buffer is free again, since WriteAllThreads has written out all it collected. With
    // thread 0, or without registers, the text stays empty and the last write has length 0.
    TextBuffer registers(g_blockText, sizeof g_blockText);
    ThreadRegisters state;
    if (info->thread != 0 && GetThreadRegisters(info->thread, &state))
    {
        AppendRegisterDump(registers, state);
    }
    return WriteRaw(file, registers.Text(), registers.Length());
}
} // namespace

CrashReporter* CrashReporter::Instance()
{
    // Never destroyed: a crash may come while the process's static objects go away.
    alignas(CrashReporter) static unsigned char storage[sizeof(CrashReporter)];
    // Install needs an instance to be called on, so this initialisation is over before OnFatal can
    // be reached, and the call at crash time just reads the pointer.
    static CrashReporter* instance = new (storage) CrashReporter();
    return instance;
}

bool CrashReporter::Install(PreReportCallback callback)
{
    m_preReport = callback;
    // The offset is divided down to whole seconds: 7,200,000,000,000 becomes 7200. It is read
    // once, so a change of the local offset while the process runs does not reach the report's
    // time stamp.
    m_localOffsetSeconds = static_cast<long long>(Time::GetLocalOffset() / 1'000'000'000);
    Prepare();
    // Comes last, because a crash may arrive as soon as the handler is in place and would use all
    // that was set above.
    InstallCrashHandler(OnFatal);
    return true;
}

bool CrashReporter::SetReporterPath(const std::string& path)
{
    if (path.empty() || !IsFolder(path.c_str()))
    {
        return false;
    }
    m_reporterPath = path;
    // The vector is empty only until the first Prepare, which leaves at least the executable, the
    // report path, "-simple" and the closing null.
    if (!m_argv.empty())
    {
        Prepare(); // installed already: the new reporter's executable is resolved now
    }
    return true;
}

std::string CrashReporter::GetReporterPath() const
{
    return m_reporterPath;
}

void CrashReporter::AddAttachment(const std::string& path)
{
    // Option and path form a single argument with a space inside: "/tmp/a.log" becomes
    // "-attachment /tmp/a.log".
    m_attachmentArguments.push_back("-attachment " + path);
    // Adding a string can move the earlier ones, and m_argv points into them, so the vector has to
    // be remade.
    if (!m_argv.empty())
    {
        Prepare();
    }
}

void CrashReporter::Prepare()
{
    g_launchUser = ResolveLaunchUser();
    char app[Process::kFolderBufferSize];
    // Stays empty when the application's directory cannot be found, which makes ReportPath fail
    // later.
    m_folder[0] = '\0';
    if (Process::GetAppDirectory(app, sizeof app))
    {
        // The format adds no slash, so the directory must end in one: "/opt/app/" gives
        // "/opt/app/Errors".
        BoundedFormat(m_folder, sizeof m_folder, "%sErrors", app);
    }
    // A run that cannot tell whom it works for makes nothing before it stops.
    if (m_folder[0] != '\0' && Platform::ReadInvokingUser(nullptr, nullptr) != Platform::INVOKINGUSER_UNUSABLE)
    {
        // Made by an elevated run beside the invoking user's bundle, in a folder of that
        // user's: it is that user's, so that the user's own runs can report there too.
        // Anywhere else it stays root's. The reports are still never written through
        // anything put into it (ReportFolder.h).
        const int folder = File::OpenFolderWithoutLinks(
            m_folder, sizeof m_folder, File::FOLDERWALK_MAKE_LAST,
            g_launchUser.mode == LAUNCHUSER_DROP ? g_launchUser.uid : File::kNoHandOver);
        // The descriptor is not kept and a failure is not reported here; CreateReportFile receives
        // the folder's path again at crash time.
        if (folder >= 0)
        {
            close(folder);
        }
    }
    // Left empty when no executable is found, which LaunchReporter takes as a reason not to start
    // anything.
    m_executable.clear();
    std::string executable;
    if (!m_reporterPath.empty() && Platform::FindBundleExecutable(m_reporterPath, &executable))
    {
        m_executable = executable;
    }
    static char simple[] = "-simple";
    m_argv.clear();
    m_argv.push_back(m_executable.data());
    // Points at the member buffer, which is still empty now. WriteReport fills it at crash time,
    // so the argument is right without touching the vector.
    m_argv.push_back(m_reportPath);
    m_argv.push_back(simple);
    // The loop must go by reference: the pointers stored have to lead to the member strings, not
    // to copies that end with each round.
    for (std::string& argument : m_attachmentArguments)
    {
        m_argv.push_back(argument.data());
    }
    m_argv.push_back(nullptr);
}

bool CrashReporter::ReportPath(char* buffer, u32 size)
{
    if (m_stamp[0] == '\0')
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        FormatReportStamp(now.tv_sec, m_localOffsetSeconds, m_stamp, sizeof m_stamp);
    }
    return m_folder[0] != '\0' && MakeReportPath(m_folder, m_stamp, buffer, size);
}

int CrashReporter::OnFatal(const CrashInfo* info)
{
    (void)Instance()->HandleCrash(info);
    EndProcess(1);
    // Holds only as long as EndProcess does not return; otherwise the behaviour is undefined.
    __builtin_unreachable();
}

bool CrashReporter::HandleCrash(const CrashInfo* info)
{
    const CrashReportInfo* report = WriteReport(info);
    return report != nullptr && LaunchReporter(report);
}

CrashReportInfo* CrashReporter::WriteReport(const CrashInfo* info)
{
    if (info == nullptr || !ReportPath(m_reportPath, sizeof m_reportPath))
    {
        return nullptr;
    }
    (void)SnapshotProcessMaps(); // the modules as they are now
    if (!CreateReportFile(m_folder, m_reportPath, &g_file))
    {
        return nullptr;
    }
    // Starts from the defaults, so what the callback leaves alone has a known value. It runs with
    // the file open and before the first section is written.
    g_info = CrashReportInfo{};
    BoundedFormat(g_info.reportPath, sizeof g_info.reportPath, "%s", g_file.path);
    if (m_preReport)
    {
        m_preReport(&g_info, &g_file);
    }
    // For the frame lines; it has ended before the reporter is started.
    (void)StartReportDemangler(g_launchUser, System_StackCrawl::kDemanglerPath);
    // The result is kept rather than acted on at once, so the demangler is ended and the
    // descriptor closed after a failure too.
    const bool written = WriteParts(info, g_info, g_file);
    StopReportDemangler();
    close(g_file.fd);
    g_file.fd = -1;
    return written ? &g_info : nullptr;
}

bool CrashReporter::LaunchReporter(const CrashReportInfo* info)
{
    // The project id is -1 unless the callback sets it, so without a callback the report is
    // written but no reporter starts.
    if (info == nullptr || info->projectId == -1 || IsFolder(info->reportPath) || m_executable.empty())
    {
        return false;
    }
    int pid = 0;
    return LaunchAsUser(g_launchUser, m_executable.c_str(), m_argv.data(), &pid);
}
} // namespace Halvorne::Crash
