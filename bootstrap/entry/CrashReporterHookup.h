#pragma once
// Hooks the program up to crash reporting: finds the error-reporter application
// ("Halvorne Error.app") and, when one is found, installs the crash reporter with a
// callback that describes this program in every report.
//
// What the callback writes (application name, "Bootstrapper <version>") is worked out
// here, at install time: at crash time the callback only copies it, since reading the
// bundle's Info.plist then would allocate while other threads stand still.

#include <string>
#include <vector>

namespace Halvorne::Crash
{
struct CrashReportInfo;
struct CrashReportFile;
} // namespace Halvorne::Crash

namespace Bootstrapper
{
constexpr const char* kErrorReporterName = "Halvorne Error.app";

// The places looked at, in order: inside the program's bundle (Contents/MacOS), beside
// the bundle, in the folder above that, and in folder. A candidate that does not fit a
// path is left out.
[[nodiscard]] std::vector<std::string> ErrorReporterCandidates(const std::string& bundlePath,
                                                               const std::string& appDirectory,
                                                               const std::string& folder);
// Installs the crash reporter with the first candidate the reporter accepts (an
// existing folder); false, with nothing installed, when none is: then, unless an
// earlier call installed it, the termination signals get their default actions back in
// every thread. build is not used.
bool InstallCrashReporter(const std::string& folder, int build);
// The program's part of a crash report: project 127, the bundle's name without its
// extension, "Bootstrapper <version>", module "Ostrel", priority -1, platform Linux.
void FillCrashReportInfo(Halvorne::Crash::CrashReportInfo* info, Halvorne::Crash::CrashReportFile* file);
} // namespace Bootstrapper
