/*
 * Checks where a program finds its bundle, its app directory, and the folders for user and shared
 * data. The bundle tests copy a probe program into a temporary layout, start it and read the
 * report it writes, because the answer depends on which executable is running. The folder tests
 * stay in this process and steer the functions through environment variables that point into a
 * TempDir. The test of EnsureDataFolder also fixes the umask, since the modes it expects depend on
 * it.
 */
#include "core/file/AppPaths.h"

#include "core/process/ProcessLaunch.h"
#include "tests/core/process/helpers/LaunchProbeReport.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Process;
using namespace TestSupport;

namespace
{
// Keeps the permission bits together with setuid, setgid and sticky. A path that cannot be
// examined gives 0, which equals none of the modes expected below.
mode_t ModeOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// What a program started from the path reports about its own bundle.
ProbeReport RunProbe(const std::string& path, const std::string& out)
{
    LaunchParams params;
    params.arguments = {"--probe-out=" + out};
    params.flags = LAUNCH_FLAG_TASK;
    params.wait = 1;
    LaunchResult result;
    // Expectations are used here because an ASSERT needs a function that returns void.
    EXPECT_TRUE(LaunchProcess(path.c_str(), &params, &result)) << path;
    ProbeReport report;
    EXPECT_TRUE(WaitForProbeReport(out, &report));
    return report;
}

TEST(AppPaths, BundleOfAProgramInABundleLayout)
{
    TempDir dir;
    CopyProbe(dir / "Setup.app/Contents/MacOS/Setup");
    // The bundle folder itself is launched, not the executable inside it, so the launcher has to
    // find the program.
    const ProbeReport report = RunProbe(dir / "Setup.app", dir / "report");
    EXPECT_EQ(report.args.front(), dir / "Setup.app/Contents/MacOS/Setup") << "the bundle's executable ran";
    EXPECT_EQ(report["bundle"], dir / "Setup.app");
    EXPECT_EQ(report["appdir"], dir.Path() + "/") << "with its trailing separator";
}

TEST(AppPaths, WithoutABundleTheExecutableFolder)
{
    TempDir dir;
    CopyProbe(dir / "bin/probe");
    const ProbeReport report = RunProbe(dir / "bin/probe", dir / "report");
    EXPECT_EQ(report["bundle"], dir / "bin");
    // With no bundle around it, the executable's folder "bin" stands in for the bundle, and the
    // app directory is again the parent of that.
    EXPECT_EQ(report["appdir"], dir.Path() + "/");
}

TEST(AppPaths, BundleBuffers)
{
    // /proc/self/exe is a link to the running test program; resolving it gives the expected folder
    // without asking the functions under test.
    const std::string folder = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    char buffer[1024];
    ASSERT_TRUE(GetBundlePath(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), folder);
    ASSERT_TRUE(GetAppDirectory(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), std::filesystem::path(folder).parent_path().string() + "/");

    EXPECT_FALSE(GetBundlePath(nullptr, 10));
    EXPECT_FALSE(GetBundlePath(buffer, 0));
    EXPECT_FALSE(GetBundlePath(buffer, -1));
    std::memset(buffer, 'x', sizeof buffer);
    // The path has exactly folder.size() characters, so this size is one byte short: there is no
    // room for the closing NUL.
    EXPECT_FALSE(GetBundlePath(buffer, static_cast<int>(folder.size())))
        << "a path that does not fit is no path";
    EXPECT_FALSE(GetAppDirectory(buffer, 2));
    EXPECT_FALSE(GetAppDirectory(nullptr, 100));
}

TEST(AppPaths, SpecialFoldersFromTheEnvironment)
{
    TempDir dir;
    ScopedEnvironment environment;
    environment.Set("HALVORNE_SHARED_DATA_DIR", dir / "shared");
    // The separator at the end is deliberate: the folder comes back without it.
    environment.Set("TMPDIR", dir / "tmp/");
    environment.Set("XDG_DATA_HOME", dir / "data");
    environment.Set("XDG_CONFIG_HOME", dir / "config");

    char buffer[kFolderBufferSize];
    ASSERT_TRUE(GetSharedUserDataFolder(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), dir / "shared");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "shared")) << "created when missing";
    char small[512];
    EXPECT_FALSE(GetSharedUserDataFolder(small, sizeof small)) << "needs 1024 bytes";

    ASSERT_TRUE(GetTemporaryItemsFolder(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), dir / "tmp");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "tmp"));
    EXPECT_FALSE(GetTemporaryItemsFolder(small, sizeof small));

    ASSERT_TRUE(GetUserLibraryFolder(buffer));
    EXPECT_EQ(std::string(buffer), dir / "data");
    EXPECT_FALSE(std::filesystem::exists(dir / "data")) << "the Library folder is not created";

    EXPECT_EQ(GetPreferencesFolder(), dir / "config");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "config"));
    // The argument picks the folder: true means the user's preferences folder, false the shared
    // one.
    EXPECT_EQ(GetDataFolder(true), dir / "config");

    EXPECT_EQ(GetSharedDataFolder(), dir / "shared/Halvorne");
    // This variable replaces the whole path. Until it is set, the folder is "Halvorne" inside the
    // shared user data folder.
    environment.Set("HALVORNE_SHARED_FOLDER", dir / "maker");
    EXPECT_EQ(GetSharedDataFolder(), dir / "maker");
    EXPECT_EQ(GetDataFolder(false), dir / "maker");
}

TEST(AppPaths, FolderThatDoesNotFitIsRefused)
{
    ScopedEnvironment environment;
    // The slash makes the path one character longer than the buffer, even before a NUL is counted.
    environment.Set("XDG_DATA_HOME", "/" + std::string(kFolderBufferSize, 'd'));
    environment.Set("TMPDIR", "/" + std::string(kFolderBufferSize, 't'));
    char buffer[kFolderBufferSize];
    EXPECT_FALSE(GetUserLibraryFolder(buffer));
    EXPECT_FALSE(GetTemporaryItemsFolder(buffer, sizeof buffer));
}

TEST(AppPaths, DefaultPreferencesAndLibraryUnderHome)
{
    TempDir dir;
    ScopedEnvironment environment;
    environment.Set("HOME", dir.Path());
    // The XDG variables would take precedence over HOME, so values from the session running the
    // tests must be out of the way.
    environment.Unset("XDG_CONFIG_HOME");
    environment.Unset("XDG_DATA_HOME");
    EXPECT_EQ(GetPreferencesFolder(), dir / ".config");
    char buffer[kFolderBufferSize];
    ASSERT_TRUE(GetUserLibraryFolder(buffer));
    EXPECT_EQ(std::string(buffer), dir / ".local/share");
}

TEST(AppPaths, EnsureDataFolders)
{
    TempDir dir;
    ScopedEnvironment environment;
    environment.Set("HALVORNE_SHARED_FOLDER", dir / "shared/Halvorne");
    environment.Set("XDG_CONFIG_HOME", dir / "config");
    // Under this mask a folder made in the usual way ends up as 0777 & ~022 = 0755. The 0777
    // expected of the shared folder therefore shows that the mask does not limit it.
    const mode_t mask = umask(022);

    ASSERT_TRUE(EnsureDataFolder(false));
    EXPECT_EQ(ModeOf(dir / "shared/Halvorne"), 0777u) << "the shared folder serves every user";
    EXPECT_EQ(ModeOf(dir / "shared"), 0755u) << "its parents keep the usual mode";
    EXPECT_TRUE(IsDataFolderReadable(false));

    // GetPreferencesFolder makes the folder with the usual mode; EnsureDataFolder then
    // repairs the user's own tree without opening it to others.
    ASSERT_TRUE(EnsureDataFolder(true));
    EXPECT_EQ(ModeOf(dir / "config"), 0755u);
    WriteFile(dir / "config/settings.plist", "x");
    // Takes away the owner's write bit. The repair must bring back just that bit, 0444 to 0644,
    // and give others nothing.
    ASSERT_EQ(chmod((dir / "config/settings.plist").c_str(), 0444), 0);
    ASSERT_TRUE(EnsureDataFolder(true));
    EXPECT_EQ(ModeOf(dir / "config/settings.plist"), 0644u);
    EXPECT_TRUE(IsDataFolderReadable(true));

    // No one has the read bit now. Root could read the folder all the same, so the answer has to
    // come from the mode and not from trying to open it.
    ASSERT_EQ(chmod((dir / "shared/Halvorne").c_str(), 0333), 0);
    EXPECT_FALSE(IsDataFolderReadable(false)) << "the owner's read bit decides";
    ASSERT_EQ(chmod((dir / "shared/Halvorne").c_str(), 0755), 0);
    environment.Set("HALVORNE_SHARED_FOLDER", dir / "missing");
    EXPECT_FALSE(IsDataFolderReadable(false));
    umask(mask);
}

TEST(AppPaths, RootIsTheEffectiveUserZero)
{
    EXPECT_EQ(IsRoot(), geteuid() == 0);
}
} // namespace
