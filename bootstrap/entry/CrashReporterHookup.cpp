/*
 * Looks for the error reporter in several folders and installs crash reporting with the first path
 * the reporter takes. InstallCrashReporter fills g_application and g_build before it registers
 * FillCrashReportInfo, and the callback then copies those two buffers into the report. If no path
 * is accepted and no fatal callback is in place, the blocked termination signals are released.
 */
#include "bootstrap/entry/CrashReporterHookup.h"

#include "bootstrap/platform/MainBundle.h"
#include "bootstrap/versions/Version.h"

#include "core/file/AppPaths.h"
#include "core/text/PathText.h"
#include "diagnostics/report/CrashReportInfo.h"
#include "diagnostics/handler/CrashState.h"
#include "diagnostics/handler/TerminationSignals.h"
#include "diagnostics/report/CrashReporter.h"

#include <cstdio>
#include <cstring>

namespace Bootstrapper
{
namespace
{
constexpr unsigned kPathBytes = 1024;

// Made at install, copied at crash time.
char g_application[256] = {};
char g_build[256] = {};

std::string WithoutTrailingSeparator(std::string path)
{
    // Stops at one character so that the root "/" survives.
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
    {
        path.pop_back();
    }
    return path;
}

std::string FolderPart(const std::string& path)
{
    // The separator stays, so "/opt/app" gives "/opt/"; a path without one gives an empty text,
    // which Add skips.
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

void Add(std::vector<std::string>& out, const std::string& base, const char* relative)
{
    char path[kPathBytes];
    if (!base.empty() && Halvorne::File::JoinPathChecked(path, sizeof path, base.c_str(), relative))
    {
        out.emplace_back(path);
    }
}

void PrepareReportTexts(const std::string& bundlePath)
{
    Version version;
    (void)Version::ReadFromBundle(bundlePath, &version);
    std::string name = Halvorne::File::GetFileNamePart(bundlePath.c_str());
    // Cuts at the last dot: "Setup.app" becomes "Setup", and a name without a dot stays whole.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
    {
        name.erase(dot);
    }
    // A longer name is cut to 255 characters and still terminated.
    std::snprintf(g_application, sizeof g_application, "%s", name.c_str());
    std::snprintf(g_build, sizeof g_build, "Bootstrapper %s", version.ToString().c_str());
}
} // namespace

std::vector<std::string> ErrorReporterCandidates(const std::string& bundlePath, const std::string& appDirectory,
                                                 const std::string& folder)
{
    std::vector<std::string> candidates;
    Add(candidates, bundlePath, (std::string("Contents/MacOS/") + kErrorReporterName).c_str());
    Add(candidates, appDirectory, kErrorReporterName);
    // Trailing separators go first, otherwise FolderPart would return the same folder: "/a/b/"
    // becomes "/a/b" and then "/a/".
    Add(candidates, FolderPart(WithoutTrailingSeparator(appDirectory)), kErrorReporterName);
    Add(candidates, WithoutTrailingSeparator(folder), kErrorReporterName);
    return candidates;
}

bool InstallCrashReporter(const std::string& folder, int)
{
    const std::string bundlePath = Bundle::MainBundlePath();
    char appDirectory[kPathBytes] = {};
    if (!Halvorne::Process::GetAppDirectory(appDirectory, sizeof appDirectory))
    {
        // An empty directory makes Add skip both candidates built from it.
        appDirectory[0] = '\0';
    }
    Halvorne::Crash::CrashReporter* reporter = Halvorne::Crash::CrashReporter::Instance();
    for (const std::string& candidate : ErrorReporterCandidates(bundlePath, appDirectory, folder))
    {
        if (reporter->SetReporterPath(candidate))
        {
            // Done before Install, because a crash may run the callback as soon as it is
            // registered.
            PrepareReportTexts(bundlePath);
            return reporter->Install(FillCrashReportInfo);
        }
    }
    // Crash reporting stays off: the termination signals blocked for the crash handler
    // before main would otherwise be taken by nobody (kill -ABRT ignored).
    if (Halvorne::Crash::GetFatalCallback() == nullptr)
    {
        (void)Halvorne::Crash::ReleaseTerminationSignals();
    }
    return false;
}

void FillCrashReportInfo(Halvorne::Crash::CrashReportInfo* info, Halvorne::Crash::CrashReportFile*)
{
    if (!info)
    {
        return;
    }
    info->projectId = 127;
    // The destination's size decides how much is copied, so g_application must not be smaller than
    // info->application; the same holds for g_build and info->buildNumber.
    std::memcpy(info->application, g_application, sizeof info->application);
    std::memcpy(info->buildNumber, g_build, sizeof info->buildNumber);
    static constexpr char kModule[] = "Ostrel";
    // The size includes the terminator, seven bytes in all.
    std::memcpy(info->module, kModule, sizeof kModule);
    info->priority = -1;
    info->platform = Halvorne::Crash::PLATFORM_ALL_LINUX;
}
} // namespace Bootstrapper
