#include "bootstrap/permissions/PermissionRepair.h"

#include "core/file/PinnedBase.h"

#include "tests/support/FileTesting.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MadeByRun.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Bootstrapper
{
namespace
{
using TestSupport::ModeOf;

class PermissionRepairTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_environment.Unset("PKEXEC_UID");
        m_environment.Unset("SUDO_UID");
        std::filesystem::create_directories(m_dir / "tree/sub/deep");
        Write("tree/sound.txt", 0644);
        Write("tree/sub/deep/file.bin", 0644);
    }
    void TearDown() override
    {
        Halvorne::File::UnpinBase();
        // Let the temporary folder go whatever a test left behind.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 m_dir.Path(), std::filesystem::directory_options::skip_permission_denied))
        {
            if (!entry.is_symlink())
            {
                ::chmod(entry.path().c_str(), 0755);
            }
        }
    }
    void Write(const std::string& name, mode_t mode)
    {
        TestSupport::WriteFile(m_dir / name, "x");
        ASSERT_EQ(::chmod((m_dir / name).c_str(), mode), 0);
    }
    std::string Path(const std::string& name) const { return m_dir / name; }
    // Root's entries an elevated run left behind bear its mark, which needs root and
    // trusted attributes here: the test is skipped without them (IsSkipped()).
    void RequireMarks()
    {
        if (::geteuid() != 0)
        {
            GTEST_SKIP() << "needs root";
        }
        if (!TestSupport::TrustedMarksWork(m_dir.Path()))
        {
            GTEST_SKIP() << "no trusted extended attributes on " << m_dir.Path();
        }
    }
    // Left behind by an elevated run for user, cut short before it handed it over.
    void LeftBehind(const std::string& name, uid_t user) const
    {
        ASSERT_TRUE(TestSupport::MarkMadeByRun(Path(name), user)) << name;
    }
    // The folder an elevated run works in.
    void PinBase(const std::string& name) const
    {
        ASSERT_TRUE(Halvorne::File::PinBase(::open(Path(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC),
                                            Path(name).c_str()));
    }

    TestSupport::TempDir m_dir;
    TestSupport::ScopedEnvironment m_environment;
};

TEST_F(PermissionRepairTests, ASoundTreeNeedsNoRepairAndIsLeftAlone)
{
    EXPECT_TRUE(RepairPermissions(Path("tree"), -1, false));
    EXPECT_EQ(ModeOf(Path("tree/sound.txt")), 0644);
    EXPECT_EQ(ModeOf(Path("tree/sub")), 0755);
}

TEST_F(PermissionRepairTests, UnusableEntriesGetOwnerBitsOnly)
{
    ASSERT_EQ(::chmod(Path("tree/sub").c_str(), 0500), 0);
    Write("tree/readonly.txt", 0444);
    Write("tree/script.sh", 0544);
    EXPECT_TRUE(RepairPermissions(Path("tree"), -1, false));
    EXPECT_EQ(ModeOf(Path("tree/sub")), 0700);
    EXPECT_EQ(ModeOf(Path("tree/readonly.txt")), 0644);
    EXPECT_EQ(ModeOf(Path("tree/script.sh")), 0744);
    EXPECT_EQ(ModeOf(Path("tree/sound.txt")), 0644) << "never made world-writable or executable";
}

TEST_F(PermissionRepairTests, DepthBoundsTheWalkUnlessAFolderNeededRepair)
{
    Write("tree/sub/deep/locked.txt", 0444);
    // depth n visits the entries of the folders down to n - 1 levels below the start.
    EXPECT_TRUE(RepairPermissions(Path("tree"), 2, false));
    EXPECT_EQ(ModeOf(Path("tree/sub/deep/locked.txt")), 0444) << "three levels down: not visited";
    EXPECT_TRUE(RepairPermissions(Path("tree"), 3, false));
    EXPECT_EQ(ModeOf(Path("tree/sub/deep/locked.txt")), 0644);

    Write("tree/sub/deep/locked.txt", 0444);
    ASSERT_EQ(::chmod(Path("tree/sub").c_str(), 0500), 0);
    EXPECT_TRUE(RepairPermissions(Path("tree"), 1, false));
    EXPECT_EQ(ModeOf(Path("tree/sub/deep/locked.txt")), 0644) << "a repaired folder is walked whole";

    Write("tree/sub/deep/locked.txt", 0444);
    EXPECT_TRUE(RepairPermissions(Path("tree"), 0, false));
    EXPECT_EQ(ModeOf(Path("tree/sub/deep/locked.txt")), 0444) << "depth 0: only the start folder";
}

TEST_F(PermissionRepairTests, LinksAreNeitherFollowedNorChanged)
{
    std::filesystem::create_directories(m_dir / "outside");
    Write("outside/target.txt", 0444);
    ASSERT_EQ(::chmod(Path("outside").c_str(), 0500), 0);
    std::filesystem::create_symlink(Path("outside/target.txt"), Path("tree/file-link"));
    std::filesystem::create_symlink(Path("outside"), Path("tree/folder-link"));
    EXPECT_TRUE(RepairPermissions(Path("tree"), -1, true));
    EXPECT_EQ(ModeOf(Path("outside/target.txt")), 0444);
    EXPECT_EQ(ModeOf(Path("outside")), 0500);
    EXPECT_TRUE(TestSupport::IsLink(Path("tree/file-link")));
}

TEST_F(PermissionRepairTests, TheDefaultFilterSkipsLogsAndFinderFiles)
{
    Write("tree/run.log", 0444);
    Write("tree/.DS_Store", 0444);
    Write("tree/x.lock", 0444);
    EXPECT_TRUE(RepairPermissions(Path("tree"), -1, false));
    EXPECT_EQ(ModeOf(Path("tree/run.log")), 0444);
    EXPECT_EQ(ModeOf(Path("tree/.DS_Store")), 0444);
    EXPECT_EQ(ModeOf(Path("tree/x.lock")), 0644) << "lock files only while streaming runs";
    EXPECT_TRUE(SkipRepairEntry("a.LOG"));
    EXPECT_FALSE(SkipRepairEntry(""));
    EXPECT_FALSE(SkipRepairEntry("log"));
}

TEST_F(PermissionRepairTests, ForceLogsARepairForEveryEntryItVisits)
{
    TestSupport::LogRecord record;
    TestSupport::StartCapturedLogging(0, &record);
    EXPECT_TRUE(RepairPermissions(Path("tree"), -1, true));
    TestSupport::StopCapturedLogging();
    int folders = 0;
    int files = 0;
    for (const std::string& line : record.lines)
    {
        folders += line.find("Successfully repaired the folder permissions of '") != std::string::npos;
        files += line.find("Successfully repaired the file permissions of '") != std::string::npos;
    }
    EXPECT_EQ(folders, 3);
    EXPECT_EQ(files, 2);
}

TEST_F(PermissionRepairTests, ARootOwnedEntryIsHandedToTheInvokingUserOfAnElevatedRun)
{
    RequireMarks();
    if (IsSkipped())
    {
        return;
    }
    const uid_t invoking = 4321;
    ASSERT_EQ(::chown(Path("tree").c_str(), invoking, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chown(Path("tree/sub").c_str(), invoking, static_cast<gid_t>(-1)), 0);
    Write("tree/left-by-root.txt", 0400);
    LeftBehind("tree/left-by-root.txt", invoking);
    LeftBehind("tree/sound.txt", invoking);
    m_environment.Set("PKEXEC_UID", std::to_string(invoking));
    PinBase("tree");
    EXPECT_TRUE(RepairPermissions(Path("tree"), -1, true));
    struct stat info
    {
    };
    ASSERT_EQ(::lstat(Path("tree/left-by-root.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, invoking);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(Path("tree/sound.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, invoking);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// After a first run the base is the user's. The user renames into it a folder of its own
// that holds a folder of root's (0700) with a file of root's (0600), as `sudo mkdir` in
// the user's folder or a root program's files there leave them; beside it lies what an
// elevated run cut short left behind (made and marked, still root's). The relaunch's
// forced repair, and an unforced one once the user set the moved folder to 0500 (so the
// tree counts as unusable), hand over only the run's own entries: root's stay root's, out
// of the user's reach, logged, and the repair goes on.
TEST_F(PermissionRepairTests, RootsEntriesTheUserMovedIntoTheBaseStayRoots)
{
    RequireMarks();
    if (IsSkipped())
    {
        return;
    }
    const uid_t invoking = 4321;
    const struct
    {
        const char* name;
        bool force;
        mode_t moved;
    } cases[] = {
        {"forced (--elevated)", true, 0755},
        {"unforced, the moved folder made unusable", false, 0500},
    };
    // The user may reach the base, as it may where it lies.
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0711), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Halvorne::File::UnpinBase();
        std::filesystem::remove_all(m_dir / "base");
        std::filesystem::create_directories(m_dir / "base/moved/roots");
        std::filesystem::create_directories(m_dir / "base/moved/left-behind");
        Write("base/moved/roots/secret", 0600);
        ASSERT_EQ(::chmod(Path("base/moved/roots").c_str(), 0700), 0);
        Write("base/moved/left-behind/wyndmoor-setup.log", 0644);
        LeftBehind("base/moved/left-behind", invoking);
        LeftBehind("base/moved/left-behind/wyndmoor-setup.log", invoking);
        for (const char* name : {"base", "base/moved"})
        {
            ASSERT_EQ(::chown(Path(name).c_str(), invoking, invoking), 0);
        }
        ASSERT_EQ(::chmod(Path("base/moved").c_str(), c.moved), 0);
        m_environment.Set("PKEXEC_UID", std::to_string(invoking));
        PinBase("base");

        TestSupport::LogRecord record;
        TestSupport::StartCapturedLogging(0, &record);
        EXPECT_TRUE(RepairPermissions(Path("base"), -1, c.force)) << "root's sound entries are no failure";
        TestSupport::StopCapturedLogging();

        for (const char* name : {"base/moved/roots", "base/moved/roots/secret"})
        {
            struct stat info{};
            ASSERT_EQ(::lstat(Path(name).c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, 0u) << name;
        }
        EXPECT_EQ(ModeOf(Path("base/moved/roots")), 0700);
        EXPECT_EQ(ModeOf(Path("base/moved/roots/secret")), 0600);
        EXPECT_NE(TestSupport::RunAsUser(invoking,
                                         [&] {
                                             const int fd = ::open(Path("base/moved/roots/secret").c_str(), O_RDONLY);
                                             if (fd >= 0)
                                             {
                                                 ::close(fd);
                                             }
                                             return fd >= 0;
                                         }),
                  0)
            << "the user read root's file";
        bool logged = false;
        for (const std::string& line : record.lines)
        {
            logged = logged ||
                     line.find("Leaving a root-owned entry no elevated run made for the user as it is: path=" +
                               Path("base/moved/roots")) != std::string::npos;
        }
        EXPECT_TRUE(logged);
        // The run's own leftovers went to the user, and their marks with them.
        for (const char* name : {"base/moved", "base/moved/left-behind", "base/moved/left-behind/wyndmoor-setup.log"})
        {
            struct stat info{};
            ASSERT_EQ(::lstat(Path(name).c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, invoking) << name;
            EXPECT_FALSE(TestSupport::HasMadeByRunMark(Path(name))) << name;
        }
        EXPECT_EQ(ModeOf(Path("base/moved")), static_cast<int>(c.moved | 0700));
    }
}

TEST_F(PermissionRepairTests, AFailedRepairIsReported)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs an entry of another user, which only root can make";
    }
    Write("tree/foreign.txt", 0400);
    ASSERT_EQ(::chown(Path("tree/foreign.txt").c_str(), 4321, static_cast<gid_t>(-1)), 0);
    EXPECT_FALSE(RepairPermissions(Path("tree"), -1, false));
    EXPECT_EQ(ModeOf(Path("tree/foreign.txt")), 0400) << "entries of other users stay as they are";
}
TEST_F(PermissionRepairTests, AsRootOnlyThePinnedBaseIsRepaired)
{
    RequireMarks();
    if (IsSkipped())
    {
        return;
    }
    const uid_t invoking = 4321;
    std::filesystem::create_directories(m_dir / "base");
    ASSERT_EQ(::chown(Path("base").c_str(), invoking, static_cast<gid_t>(-1)), 0);
    Write("base/left-by-root.txt", 0400);
    LeftBehind("base/left-by-root.txt", invoking);
    // Even what a run made stays root's outside the base.
    Write("tree/roots.txt", 0400);
    LeftBehind("tree/roots.txt", invoking);
    m_environment.Set("PKEXEC_UID", std::to_string(invoking));
    PinBase("base");
    EXPECT_TRUE(RepairPermissions(Path("tree"), -1, true)) << "left alone, which is no failure";
    struct stat info{};
    ASSERT_EQ(::lstat(Path("tree/roots.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "outside the base nothing goes to the user";
    EXPECT_EQ(info.st_mode & 07777, 0400u);
    ASSERT_EQ(::lstat(Path("tree").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_TRUE(RepairPermissions(Path("base") + "/", -1, true));
    ASSERT_EQ(::lstat(Path("base/left-by-root.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, invoking);
}

TEST_F(PermissionRepairTests, AnElevatedWalkRefusedOnTheWayFailsAndAMissingEntryDoesNot)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root";
    }
    // In the pinned base a folder was swapped for a link to a folder of root's, or a
    // file stands where a folder should: the repair cannot reach what it was asked to
    // and says so. What is simply missing needs no repair.
    const uid_t invoking = 4321;
    std::filesystem::create_directories(m_dir / "outside/inner");
    Write("outside/inner/roots.txt", 0400);
    std::filesystem::create_directory_symlink(m_dir / "outside", m_dir / "tree/linked");
    ASSERT_EQ(::chown(Path("tree").c_str(), invoking, static_cast<gid_t>(-1)), 0);
    m_environment.Set("PKEXEC_UID", std::to_string(invoking));
    PinBase("tree");
    const struct
    {
        const char* path;
        bool repaired;
    } cases[] = {
        {"tree/linked/inner", false},
        {"tree/linked", false},
        {"tree/sound.txt/inner", false},
        {"tree/missing/inner", true},
        {"tree/missing", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        TestSupport::LogRecord record;
        TestSupport::StartCapturedLogging(0, &record);
        EXPECT_EQ(RepairPermissions(Path(c.path), -1, true), c.repaired);
        TestSupport::StopCapturedLogging();
        bool told = false;
        for (const std::string& line : record.lines)
        {
            told = told || line.find("Cannot reach the entry to repair its permissions: path=" + Path(c.path)) !=
                               std::string::npos;
        }
        EXPECT_EQ(told, !c.repaired);
    }
    EXPECT_EQ(ModeOf(Path("outside/inner/roots.txt")), 0400);
    struct stat info{};
    ASSERT_EQ(::lstat(Path("outside/inner").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
}

TEST_F(PermissionRepairTests, AFolderSwappedForALinkInTheMiddleOfTheWalkLeadsItNowhere)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root: the walk of an elevated run hands root's entries over";
    }
    // The user's tree holds a folder with many files; root's folder "outside" holds files
    // of the same names. As the walk reaches the first file of that folder, the folder is
    // renamed away and a link to "outside" put in its place (the filter, which the walk
    // asks about each file, plays the user). The walk stays in the folder it opened.
    const uid_t invoking = 4321;
    std::filesystem::create_directories(m_dir / "tree/swapped/inner");
    std::filesystem::create_directories(m_dir / "outside/inner");
    for (int i = 0; i < 50; ++i)
    {
        Write("tree/swapped/f" + std::to_string(i), 0400);
        Write("outside/f" + std::to_string(i), 0400);
    }
    Write("tree/swapped/inner/deep", 0400);
    Write("outside/inner/deep", 0400);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir / "tree"))
    {
        ASSERT_EQ(::lchown(entry.path().c_str(), invoking, static_cast<gid_t>(-1)), 0);
    }
    ASSERT_EQ(::chown(Path("tree").c_str(), invoking, static_cast<gid_t>(-1)), 0);
    m_environment.Set("PKEXEC_UID", std::to_string(invoking));
    PinBase("tree");
    bool swapped = false;
    const RepairFilter swapper = [&](const char* name) {
        if (!swapped && name[0] == 'f')
        {
            swapped = true;
            std::filesystem::rename(m_dir / "tree/swapped", m_dir / "tree/away");
            std::filesystem::create_directory_symlink(m_dir / "outside", m_dir / "tree/swapped");
        }
        return SkipRepairEntry(name);
    };
    (void)RepairPermissions(Path("tree"), -1, false, swapper);
    ASSERT_TRUE(swapped);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir / "outside"))
    {
        struct stat info{};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << entry.path();
        if (entry.is_regular_file())
        {
            EXPECT_EQ(info.st_mode & 07777, 0400u) << entry.path();
        }
    }
    // The files of the folder the walk held were repaired where they now are.
    EXPECT_EQ(ModeOf(Path("tree/away/f0")), 0600);
}
} // namespace
} // namespace Bootstrapper
