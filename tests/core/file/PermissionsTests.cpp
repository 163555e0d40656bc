/*
 * Checks the permission queries and the tree repair on real files in temporary folders, reading
 * modes and owners back afterwards. AccessChecks asks about single paths, PermissionRepair lets
 * SetTreePermissions and EnsureAccess change entries, and PermissionRepairAsRoot adds other users'
 * entries and is skipped unless run as root. PKEXEC_UID and SUDO_UID decide whom a root run
 * repairs for; such a run hands over root's entries that carry its mark and lie in the pinned
 * base. The hand-over tests therefore set the variable, build and mark the tree, and pin it before
 * the repair that is to give entries away.
 */
#include "core/file/Permissions.h"
#include "core/file/PinnedBase.h"

#include "platform/FileFlags.h"
#include "tests/support/MadeByRun.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using namespace Halvorne::File;
using namespace TestSupport;

namespace
{
// Uses lstat, so a link reports its own mode and not its target's. A failed read gives 0, which
// fails any comparison with a nonzero mode.
mode_t ModeOf(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A failed read gives the uid value that chown reserves for "leave unchanged", so it cannot pass
// for a real owner.
uid_t OwnerOf(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// The chmod is a step of its own because the umask cuts bits from a mode given at creation: 0666
// under umask 022 would come out as 0644.
void MakeFile(const std::string& path, mode_t mode)
{
    WriteFile(path, "x");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// The path must not exist yet, or mkdir fails. A failed ASSERT leaves this helper only; the
// calling test carries on.
void MakeFolder(const std::string& path, mode_t mode)
{
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

class PermissionRepair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This run repairs for itself, whoever runs the tests.
        m_environment.Unset("PKEXEC_UID");
        m_environment.Unset("SUDO_UID");
    }
    void TearDown() override
    {
        // Give the temporary folder back whatever a test left.
        std::filesystem::permissions(m_dir.Path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        // The iterator hands out a folder before it steps into it, so the 0700 set here comes in
        // time for its contents to be reached.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 m_dir.Path(), std::filesystem::directory_options::skip_permission_denied))
        {
            // chmod follows links, so without this check a link in the tree would change the mode
            // of its target outside.
            if (!entry.is_symlink())
            {
                chmod(entry.path().c_str(), entry.is_directory() ? 0700 : 0600);
            }
        }
    }

    TempDir m_dir;
    ScopedEnvironment m_environment;
};

// CheckOwnerPermissions goes by the owner digit, while CheckAccess wants the bits for the owner
// and for others. So 0400 can be read by the owner check but not by the access check, and 0466
// fails both for writing although others may write, because the owner digit 4 lacks that bit. The
// expected values hold for root too.
TEST(AccessChecks, ModesTable)
{
    TempDir dir;
    struct Case
    {
        mode_t mode;
        int flags;
        bool access;
        bool owner;
    } cases[] = {
        {0644, ACCESS_WRITE, false, true},
        {0666, ACCESS_WRITE, true, true},
        {0622, ACCESS_WRITE, true, true},
        {0466, ACCESS_WRITE, false, false},
        {0444, ACCESS_READ, true, true},
        {0400, ACCESS_READ, false, true},
        {0044, ACCESS_READ, false, false},
        {0755, ACCESS_EXECUTE, true, true},
        {0700, ACCESS_EXECUTE, false, true},
        {0644, ACCESS_EXECUTE, false, false},
        {0777, 7, true, true},
        {0666, 7, false, false},
        {0600, ACCESS_READ | ACCESS_WRITE, false, true},
        {0, 0, true, true},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        const std::string path = dir / ("f" + std::to_string(index++));
        MakeFile(path, c.mode);
        EXPECT_EQ(CheckAccess(path.c_str(), c.flags), c.access) << std::oct << c.mode << " flags " << c.flags;
        EXPECT_EQ(CheckOwnerPermissions(path.c_str(), c.flags), c.owner)
            << std::oct << c.mode << " flags " << c.flags;
    }
    EXPECT_FALSE(CheckAccess((dir / "missing").c_str(), ACCESS_READ));
    // Asking for no bits is true for an existing file of mode 0, as the last table row shows, but
    // a path that cannot be read is false even then.
    EXPECT_FALSE(CheckOwnerPermissions((dir / "missing").c_str(), 0));
    EXPECT_FALSE(CheckAccess(nullptr, 0));
}

// A write bit for group or others is enough to refuse: 0664 fails on the group digit, 0646 on the
// last one. Read bits for them do no harm, so 0644 passes.
TEST(AccessChecks, OwnedByUserOnlyRefusesSharedWritableEntriesAndLinks)
{
    TempDir dir;
    const struct
    {
        mode_t mode;
        bool trusted;
    } cases[] = {{0644, true}, {0600, true}, {0400, true}, {0664, false}, {0646, false}, {0666, false}};
    int index = 0;
    for (const auto& c : cases)
    {
        const std::string path = dir / ("f" + std::to_string(index++));
        MakeFile(path, c.mode);
        EXPECT_EQ(IsOwnedByUserOnly(path.c_str()), c.trusted) << std::oct << c.mode;
    }
    // A link to a sound file is not that file.
    const std::string link = dir / "link";
    ASSERT_EQ(symlink((dir / "f0").c_str(), link.c_str()), 0);
    EXPECT_FALSE(IsOwnedByUserOnly(link.c_str()));
    EXPECT_FALSE(IsOwnedByUserOnly((dir / "missing").c_str()));
    EXPECT_FALSE(IsOwnedByUserOnly(nullptr));
    if (geteuid() != 0)
    {
        // Another user's file (root's) is never this user's.
        EXPECT_FALSE(IsOwnedByUserOnly("/etc/passwd"));
    }
}

// The mode is 0666, so the mode bits alone would allow writing and a refusal can come only from
// the immutable flag.
TEST(AccessChecks, ImmutableFileIsNotWritable)
{
    TempDir dir;
    const std::string path = dir / "locked";
    MakeFile(path, 0666);
    if (!Halvorne::Platform::SetImmutableAttribute(path.c_str()))
    {
        GTEST_SKIP() << "no immutable attribute here";
    }
    EXPECT_FALSE(CheckAccess(path.c_str(), ACCESS_WRITE));
    EXPECT_FALSE(CheckOwnerPermissions(path.c_str(), ACCESS_WRITE));
    EXPECT_TRUE(CheckAccess(path.c_str(), ACCESS_READ));
    // The checks follow a link, for the flag as for the mode.
    const std::string link = dir / "link";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_FALSE(CheckAccess(link.c_str(), ACCESS_WRITE));
    EXPECT_FALSE(CheckOwnerPermissions(link.c_str(), ACCESS_WRITE));
    EXPECT_TRUE(CheckOwnerPermissions(link.c_str(), ACCESS_READ));
    // The flag has to go before the test ends in any case, since the system does not let an
    // immutable file be deleted.
    EXPECT_TRUE(ClearImmutableFlags(path.c_str()));
    EXPECT_TRUE(CheckAccess(path.c_str(), ACCESS_WRITE));
    EXPECT_TRUE(ClearImmutableFlags(path.c_str())) << "nothing set: true";
    EXPECT_FALSE(ClearImmutableFlags((dir / "missing").c_str()));
}

// The repair ors owner bits into the mode and leaves group and others alone: read and write for a
// file, plus search for a folder. So 0040 becomes 0640, 0555 becomes 0755, and a folder of 0600
// becomes 0700 even without the full flag.
TEST_F(PermissionRepair, OnlyOwnerBitsAreAdded)
{
    struct Case
    {
        const char* name;
        bool folder;
        mode_t before;
        bool full;
        mode_t after;
    } cases[] = {
        {"sound file", false, 0644, true, 0644}, // never "needs repair"
        {"read-only file", false, 0444, false, 0644},
        {"unreadable file", false, 0040, false, 0640},
        {"executable", false, 0555, true, 0755},
        {"data file, full", false, 0444, true, 0644}, // not an executable: no execute
        {"folder without write", true, 0555, true, 0755},
        {"folder without search", true, 0600, false, 0700},
        {"sound folder", true, 0755, false, 0755},
    };
    for (const Case& c : cases)
    {
        // Each case has a root of its own, so the result of one call cannot come from another
        // case's entry.
        const std::string root = m_dir / c.name;
        MakeFolder(root, 0755);
        const std::string entry = root + "/entry";
        c.folder ? MakeFolder(entry, c.before) : MakeFile(entry, c.before);
        EXPECT_TRUE(SetTreePermissions(root.c_str(), c.full)) << c.name;
        EXPECT_EQ(ModeOf(entry), c.after) << c.name << std::oct << " got " << ModeOf(entry);
    }
}

// The targets outside have mode 0400, which a repair that followed a link would turn into 0600.
// The links, one of them dangling, do not make the call fail.
TEST_F(PermissionRepair, LinksAreNeverFollowedOrChanged)
{
    TempDir outside;
    MakeFile(outside / "target", 0400);
    MakeFolder(outside / "folder", 0755);
    MakeFile(outside / "folder/inner", 0400);
    const std::string tree = m_dir / "tree";
    MakeFolder(tree, 0755);
    ASSERT_EQ(symlink((outside / "target").c_str(), (tree + "/to-file").c_str()), 0);
    ASSERT_EQ(symlink((outside / "folder").c_str(), (tree + "/to-folder").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", (tree + "/dangling").c_str()), 0);
    MakeFile(tree + "/own", 0400);

    EXPECT_TRUE(SetTreePermissions(tree.c_str(), true));
    // This file shows that the walk did take place, so the unchanged targets below mean something.
    EXPECT_EQ(ModeOf(tree + "/own"), 0600u);
    EXPECT_EQ(ModeOf(outside / "target"), 0400u) << "a link to an outside file is never changed";
    EXPECT_EQ(ModeOf(outside / "folder/inner"), 0400u) << "a link to a folder is not walked";
    // A link counts as success though nothing is changed, even when all bits are asked for.
    EXPECT_TRUE(EnsureAccess((tree + "/to-file").c_str(), 0777, 7));
    EXPECT_EQ(ModeOf(outside / "target"), 0400u);

    // The path itself may be a link: not followed either, also with a trailing separator
    // (which would make the system follow it).
    for (const char* suffix : {"", "/", "//"})
    {
        EXPECT_TRUE(SetTreePermissions((tree + "/to-folder" + suffix).c_str(), true)) << suffix;
        EXPECT_EQ(ModeOf(outside / "folder/inner"), 0400u) << suffix;
        EXPECT_TRUE(EnsureAccess((tree + "/to-file" + suffix).c_str(), 0777, 7)) << suffix;
        EXPECT_EQ(ModeOf(outside / "target"), 0400u) << suffix;
    }
    // A real folder with a trailing separator is walked as usual.
    EXPECT_TRUE(SetTreePermissions((tree + "/").c_str(), true));
}

// Builds a chain two levels deeper than the walk goes, with one unusable file per level. Files
// down to kTreePermissionLevels become 0600, and the two below keep 0400. Reaching the bound is no
// failure: the call still returns true.
TEST_F(PermissionRepair, DepthBoundAndIgnoredNames)
{
    // f<k> lies k levels below the root.
    std::string folder = m_dir / "root";
    MakeFolder(folder, 0755);
    const std::string root = folder;
    std::vector<std::string> files;
    for (int level = 1; level <= kTreePermissionLevels + 2; ++level)
    {
        files.push_back(folder + "/f" + std::to_string(level));
        MakeFile(files.back(), 0400);
        // The file is made before the path grows, which gives root/f1, root/d1/f2, root/d1/d2/f3
        // and so on.
        folder += "/d" + std::to_string(level);
        MakeFolder(folder, 0755);
    }
    // These two sit beside f1 and f2, which are repaired, so only their name can explain why they
    // stay 0400.
    MakeFile(root + "/.DS_Store", 0400);
    MakeFile(root + "/d1/.DS_Store", 0400);

    EXPECT_TRUE(SetTreePermissions(root.c_str(), false));
    for (int level = 1; level <= kTreePermissionLevels + 2; ++level)
    {
        const mode_t expected = level <= kTreePermissionLevels ? 0600 : 0400;
        EXPECT_EQ(ModeOf(files[static_cast<std::size_t>(level - 1)]), expected) << "level " << level;
    }
    EXPECT_EQ(ModeOf(root + "/.DS_Store"), 0400u);
    EXPECT_EQ(ModeOf(root + "/d1/.DS_Store"), 0400u);
}

TEST_F(PermissionRepair, FailuresAreReported)
{
    EXPECT_FALSE(SetTreePermissions((m_dir / "missing").c_str(), true));
    EXPECT_FALSE(SetTreePermissions(nullptr, true));
    EXPECT_FALSE(EnsureAccess((m_dir / "missing").c_str(), 0777, 7));
    MakeFile(m_dir / "single", 0400);
    EXPECT_TRUE(SetTreePermissions((m_dir / "single").c_str(), false)) << "a file alone";
    EXPECT_EQ(ModeOf(m_dir / "single"), 0600u);
    // A mode that allows nothing repairs nothing.
    MakeFile(m_dir / "narrow", 0400);
    // The second argument limits which bits may be added. 0400 has no write bit to give, so the
    // request for read and write fails and the mode stays as it was.
    EXPECT_FALSE(EnsureAccess((m_dir / "narrow").c_str(), 0400, ACCESS_READ | ACCESS_WRITE));
    EXPECT_EQ(ModeOf(m_dir / "narrow"), 0400u);
}

// The system refuses a chmod on an immutable file, so reaching 0644 from 0444 also shows that the
// flag was cleared first.
TEST_F(PermissionRepair, ImmutableFileIsCleared)
{
    const std::string tree = m_dir / "tree";
    MakeFolder(tree, 0755);
    MakeFile(tree + "/locked", 0444);
    if (!Halvorne::Platform::SetImmutableAttribute((tree + "/locked").c_str()))
    {
        GTEST_SKIP() << "no immutable attribute here";
    }
    EXPECT_TRUE(SetTreePermissions(tree.c_str(), false));
    // Starts nonzero so that a call which left it untouched could not pass for "no flags set".
    unsigned flags = 1;
    ASSERT_TRUE(Halvorne::Platform::GetFileFlags((tree + "/locked").c_str(), &flags));
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(ModeOf(tree + "/locked"), 0644u);
}

// Other users' entries: only a run as root can make them.
class PermissionRepairAsRoot : public PermissionRepair
{
protected:
    // chown takes plain numbers, so neither uid needs an account on the machine. They must differ
    // from each other and from 0.
    static constexpr uid_t kInvoking = 4243;
    static constexpr uid_t kStranger = 4242;

    // A skip in SetUp keeps the test body from running, but TearDown is still called.
    void SetUp() override
    {
        if (geteuid() != 0)
        {
            GTEST_SKIP() << "needs root to own entries for other users";
        }
        PermissionRepair::SetUp();
    }
    // The pin is not tied to any object of the test, so it is dropped after each one. Otherwise
    // the next test would start with a base it never chose.
    void TearDown() override { Halvorne::File::UnpinBase(); }
    // Root's entries below need the run's mark, which needs trusted attributes here: the
    // test is skipped without them (IsSkipped()).
    void RequireMarks()
    {
        if (!TestSupport::TrustedMarksWork(m_dir.Path()))
        {
            GTEST_SKIP() << "no trusted extended attributes on " << m_dir.Path();
        }
    }
    // Left behind by an elevated run cut short: made and marked for the invoking user.
    static void LeftBehind(const std::string& path)
    {
        ASSERT_TRUE(TestSupport::MarkMadeByRun(path, kInvoking)) << path;
    }
    // The folder an elevated run works in: only there do root's entries go to the user.
    static void Pin(const std::string& folder)
    {
        // O_DIRECTORY makes the open fail on anything but a folder, and O_PATH gives a handle to
        // the folder without needing read permission on it.
        ASSERT_TRUE(Halvorne::File::PinBase(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), folder.c_str()));
    }
};

// PKEXEC_UID wins over SUDO_UID: with 1500 still set in the latter, the user becomes 4243. A
// PKEXEC_UID of 0 also ends the matter, since the run then counts as not elevated instead of
// falling back to 1500.
TEST_F(PermissionRepairAsRoot, RepairUser)
{
    EXPECT_EQ(GetRepairUser().uid, 0u);
    EXPECT_FALSE(GetRepairUser().elevated);
    m_environment.Set("SUDO_UID", "1500");
    EXPECT_EQ(GetRepairUser().uid, 1500u);
    EXPECT_TRUE(GetRepairUser().elevated);
    m_environment.Set("PKEXEC_UID", std::to_string(kInvoking));
    EXPECT_EQ(GetRepairUser().uid, kInvoking);
    m_environment.Set("PKEXEC_UID", "0");
    EXPECT_FALSE(GetRepairUser().elevated) << "root invoking root is no hand-back";
}

// Root could change all of these, yet without an invoking user the repair works for uid 0 and
// leaves the stranger's entries alone. The unusable one makes the result false, but root's own
// file is still repaired, from 0400 to 0600.
TEST_F(PermissionRepairAsRoot, AnotherUsersEntriesStayAsTheyAre)
{
    const std::string tree = m_dir / "tree";
    MakeFolder(tree, 0755);
    MakeFile(tree + "/theirs", 0400);
    ASSERT_EQ(chown((tree + "/theirs").c_str(), kStranger, kStranger), 0);
    MakeFile(tree + "/sound", 0644);
    ASSERT_EQ(chown((tree + "/sound").c_str(), kStranger, kStranger), 0);
    MakeFile(tree + "/mine", 0400);

    EXPECT_FALSE(SetTreePermissions(tree.c_str(), false)) << "an unusable entry that is not ours";
    EXPECT_EQ(ModeOf(tree + "/theirs"), 0400u);
    EXPECT_EQ(OwnerOf(tree + "/theirs"), kStranger);
    EXPECT_EQ(ModeOf(tree + "/mine"), 0600u);
    EXPECT_EQ(OwnerOf(tree + "/sound"), kStranger);
}

TEST_F(PermissionRepairAsRoot, ElevatedRunHandsRootEntriesBack)
{
    RequireMarks();
    // GTEST_SKIP inside RequireMarks returns from that helper only, so the test has to leave by
    // itself.
    if (IsSkipped())
    {
        return;
    }
    m_environment.Set("PKEXEC_UID", std::to_string(kInvoking));
    const std::string tree = m_dir / "tree";
    MakeFolder(tree, 0555);
    MakeFolder(tree + "/sub", 0500);
    MakeFile(tree + "/sub/left-behind", 0400);
    MakeFile(tree + "/sound", 0644); // usable, but only by root
    // The empty name stands for the tree folder itself, which needs the mark as much as its
    // contents do.
    for (const char* name : {"", "/sub", "/sub/left-behind", "/sound"})
    {
        LeftBehind(tree + name);
    }
    MakeFile(tree + "/theirs", 0400);
    ASSERT_EQ(chown((tree + "/theirs").c_str(), kStranger, kStranger), 0);
    TempDir outside;
    MakeFile(outside / "system", 0400);
    ASSERT_EQ(symlink((outside / "system").c_str(), (tree + "/link").c_str()), 0);

    // Not the run's base: root's entries stay root's.
    EXPECT_FALSE(SetTreePermissions(tree.c_str(), true));
    EXPECT_EQ(OwnerOf(tree + "/sub/left-behind"), 0u);
    EXPECT_EQ(OwnerOf(tree), 0u);

    // The pin is the one thing that changes between the two calls, so the new owners below are due
    // to it.
    Pin(tree);
    EXPECT_FALSE(SetTreePermissions(tree.c_str(), true)) << "the stranger's entry stays unusable";
    for (const char* name : {"", "/sub", "/sub/left-behind", "/sound"})
    {
        EXPECT_EQ(OwnerOf(tree + name), kInvoking) << name;
        EXPECT_FALSE(TestSupport::HasMadeByRunMark(tree + name)) << name << ": the mark goes with the hand-over";
    }
    // Handed-over entries get the usual owner bits as well: 0555 becomes 0755, 0500 becomes 0700,
    // and the file's 0400 becomes 0600.
    EXPECT_EQ(ModeOf(tree), 0755u);
    EXPECT_EQ(ModeOf(tree + "/sub"), 0700u);
    EXPECT_EQ(ModeOf(tree + "/sub/left-behind"), 0600u);
    EXPECT_EQ(OwnerOf(tree + "/theirs"), kStranger);
    EXPECT_EQ(ModeOf(tree + "/theirs"), 0400u);
    EXPECT_EQ(OwnerOf(outside / "system"), 0u) << "a link's target is never handed over";
    EXPECT_EQ(OwnerOf(tree + "/link"), 0u) << "nor the link itself";
}

// A second name of a root file (a hard link someone placed in the tree) is no entry an
// earlier elevated run left behind: handing it over would give away the file elsewhere.
TEST_F(PermissionRepairAsRoot, ElevatedRunNeverHandsOverAHardLinkedFile)
{
    RequireMarks();
    if (IsSkipped())
    {
        return;
    }
    m_environment.Set("PKEXEC_UID", std::to_string(kInvoking));
    const std::string tree = m_dir / "tree";
    MakeFolder(tree, 0755);
    ASSERT_EQ(chown(tree.c_str(), kInvoking, kInvoking), 0);
    // Even a file a run made (its log, say) goes nowhere once it has a second name.
    const std::string outside = m_dir / "outside";
    MakeFolder(outside, 0700);
    MakeFile(outside + "/system", 0400);
    LeftBehind(outside + "/system");
    // Both folders lie in m_dir because a hard link cannot cross file systems.
    ASSERT_EQ(link((outside + "/system").c_str(), (tree + "/second-name").c_str()), 0);
    MakeFile(tree + "/left-behind", 0600);
    LeftBehind(tree + "/left-behind");
    Pin(tree);

    EXPECT_FALSE(SetTreePermissions(tree.c_str(), false)) << "the linked file stays root's";
    // Owner and mode belong to the file and not to a name, so a change made through second-name
    // would show here.
    EXPECT_EQ(OwnerOf(outside + "/system"), 0u);
    EXPECT_EQ(ModeOf(outside + "/system"), 0400u);
    // Marked in the same way but with a single name, this file is handed over, which leaves the
    // link count as the difference.
    EXPECT_EQ(OwnerOf(tree + "/left-behind"), kInvoking);
}

// Root's entries the user renamed into the base (a folder of root's with a file of
// root's, as `sudo mkdir` in the user's folder leaves them) were made by no run: they stay
// root's as they are, whatever else the repair hands over. So does a root entry marked
// for another user, and a mark the repair's user cannot have set gives nothing.
TEST_F(PermissionRepairAsRoot, RootEntriesNoRunMadeForTheUserStayRoots)
{
    RequireMarks();
    if (IsSkipped())
    {
        return;
    }
    m_environment.Set("PKEXEC_UID", std::to_string(kInvoking));
    const std::string tree = m_dir / "tree";
    MakeFolder(tree, 0755);
    // This folder goes to the user below, so the repair may raise it to 0700. Root's entries
    // inside it are then judged one by one and do not follow their parent.
    MakeFolder(tree + "/moved", 0500);
    MakeFolder(tree + "/moved/roots", 0700);
    MakeFile(tree + "/moved/roots/secret", 0600);
    MakeFile(tree + "/moved/shadow", 0600);
    MakeFolder(tree + "/moved/for-another", 0700);
    // The mark carries a uid, and here it is not the one in PKEXEC_UID, so it does not count for
    // this run.
    ASSERT_TRUE(TestSupport::MarkMadeByRun(tree + "/moved/for-another", kStranger));
    MakeFolder(tree + "/moved/left-behind", 0755);
    LeftBehind(tree + "/moved/left-behind");
    for (const char* name : {"", "/moved"})
    {
        ASSERT_EQ(chown((tree + name).c_str(), kInvoking, kInvoking), 0);
    }
    Pin(tree);

    // The entries that stay root's already have full owner bits, 0700 or 0600, so nothing on them
    // is left undone. A root file of 0400 that cannot be handed over makes the call false, as in
    // the hard link test.
    EXPECT_TRUE(SetTreePermissions(tree.c_str(), true)) << "root's sound entries are no failure";
    const struct
    {
        const char* name;
        uid_t owner;
        mode_t mode;
    } expected[] = {
        {"/moved", kInvoking, 0700},
        {"/moved/roots", 0, 0700},
        {"/moved/roots/secret", 0, 0600},
        {"/moved/shadow", 0, 0600},
        {"/moved/for-another", 0, 0700},
        {"/moved/left-behind", kInvoking, 0755},
    };
    for (const auto& entry : expected)
    {
        EXPECT_EQ(OwnerOf(tree + entry.name), entry.owner) << entry.name;
        EXPECT_EQ(ModeOf(tree + entry.name), entry.mode) << entry.name;
    }
    // A mark is taken off along with a hand-over; where none happens, it has to survive the
    // repair.
    EXPECT_TRUE(TestSupport::HasMadeByRunMark(tree + "/moved/for-another")) << "another user's mark stays";
}
} // namespace
