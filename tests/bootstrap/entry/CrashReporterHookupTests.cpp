/*
 * Checks where the error reporter is looked for and in which order, then that installation
 * succeeds once its bundle exists in the folder passed in. The second test works on the single
 * instance behind CrashReporter::Instance(): a failed install must leave its path empty, a
 * successful one must store the path found, and the crash report fields are read last.
 */
#include "bootstrap/entry/CrashReporterHookup.h"

#include "diagnostics/report/CrashReportInfo.h"
#include "diagnostics/report/CrashReporter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace Bootstrapper;

TEST(CrashReporterHookup, CandidatesInTheirOrder)
{
    EXPECT_EQ(ErrorReporterCandidates("/a/Wyndmoor Setup.app", "/a/", "/agent/"),
              (std::vector<std::string>{"/a/Wyndmoor Setup.app/Contents/MacOS/Halvorne Error.app",
                                        "/a/Halvorne Error.app", "/Halvorne Error.app", "/agent/Halvorne Error.app"}));
    // A path that does not fit is left out, not cut.
    EXPECT_EQ(ErrorReporterCandidates(std::string(1100, 'x'), "", "/f").size(), 1u);
}

TEST(CrashReporterHookup, TheFolderGivenIsTheLastPlaceAndInstallsTheReporter)
{
    TestSupport::TempDir dir;
    EXPECT_FALSE(InstallCrashReporter(dir.Path() + "/", 2810));
    // Must run before the bundle is created below, because the successful install writes its path
    // into this same instance.
    EXPECT_EQ(Halvorne::Crash::CrashReporter::Instance()->GetReporterPath(), "");

    std::filesystem::create_directories(dir.Path() + "/Halvorne Error.app");
    EXPECT_TRUE(InstallCrashReporter(dir.Path() + "/", 2810));
    EXPECT_EQ(Halvorne::Crash::CrashReporter::Instance()->GetReporterPath(), dir.Path() + "/Halvorne Error.app");

    Halvorne::Crash::CrashReportInfo info;
    FillCrashReportInfo(&info, nullptr);
    EXPECT_EQ(info.projectId, 127);
    EXPECT_STREQ(info.module, "Ostrel");
    EXPECT_EQ(info.platform, Halvorne::Crash::PLATFORM_ALL_LINUX);
    // rfind with start position 0 can only match at the beginning, so this is a prefix test.
    EXPECT_EQ(std::string(info.buildNumber).rfind("Bootstrapper ", 0), 0u);
    EXPECT_GT(std::strlen(info.application), 0u);
}
