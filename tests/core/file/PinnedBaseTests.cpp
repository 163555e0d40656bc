// The pinned base of an elevated run: which paths lie under it by their text, that it is
// held whatever happens to its name, and which folders an elevated run may trust as the
// fixed place its base lies in.
#include "core/file/PinnedBase.h"

#include "tests/support/OtherUser.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using namespace Halvorne;
using TestSupport::TempDir;

namespace
{
// The pin is state of the whole process, not of an object, so the fixture clears it after each
// test; a pin left behind would decide what the next test sees.
class PinnedBaseTests : public ::testing::Test
{
protected:
    void TearDown() override { File::UnpinBase(); }

    // Opens the folder without read access (O_PATH is enough to hold it) and gives PinBase the
    // descriptor together with the text it was opened by. The descriptor is not closed here. A
    // folder that cannot be opened reaches PinBase as -1, so callers create it first.
    [[nodiscard]] static bool Pin(const std::string& path)
    {
        return File::PinBase(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), path.c_str());
    }

    TempDir m_dir;
};

TEST_F(PinnedBaseTests, PathsUnderTheBaseByTheirText)
{
    const std::string base = m_dir / "shared/Wyndmoor";
    std::filesystem::create_directories(base);
    ASSERT_TRUE(Pin(base));
    // The match goes by components: doubled slashes and "." between them are skipped, and rest is
    // the offset of the first component after the base, with the remainder left as written
    // ("Setup/./x"). A longer name such as "Wyndmoor2" is no match although its text begins with
    // the base, and a path with ".." is refused even where it would lead back to the base.
    const struct
    {
        std::string path;
        bool under;
        std::string rest;
    } cases[] = {
        {base, true, ""},
        {base + "/", true, ""},
        {base + "/Agent", true, "Agent"},
        {base + "//Setup/./x", true, "Setup/./x"},
        {m_dir / "shared/./Wyndmoor/Agent", true, "Agent"},
        {m_dir / "shared//Wyndmoor", true, ""},
        {base + "2/Agent", false, ""},
        {m_dir / "shared", false, ""},
        {m_dir / "shared/x/../Wyndmoor", false, ""},
        {"shared/Wyndmoor", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        // A start value past the end of the paths here: if a match left rest unset, substr below
        // would throw instead of comparing by luck.
        std::size_t rest = 12345;
        EXPECT_EQ(File::IsUnderPinnedBase(c.path.c_str(), c.path.size(), &rest), c.under);
        if (c.under)
        {
            EXPECT_EQ(c.path.substr(rest), c.rest);
        }
    }
    File::UnpinBase();
    // The offset is optional, so null may be passed for it.
    EXPECT_FALSE(File::IsUnderPinnedBase(base.c_str(), base.size(), nullptr)) << "nothing pinned";
    EXPECT_EQ(File::OpenPinnedBase(), -1);
}

TEST_F(PinnedBaseTests, OnlyACleanAbsolutePathIsPinned)
{
    for (const char* path : {"relative", "/a/../b", "/a/./b", "/a//b", "/a/b/", ""})
    {
        SCOPED_TRACE(path);
        // The descriptor is of a folder that exists, so a refusal can come from the text alone.
        EXPECT_FALSE(File::PinBase(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), path));
        EXPECT_FALSE(File::IsBasePinned());
    }
}

TEST_F(PinnedBaseTests, TheBaseIsHeldWhateverHappensToItsName)
{
    const std::string base = m_dir / "base";
    std::filesystem::create_directories(base);
    ASSERT_TRUE(Pin(base));
    std::filesystem::rename(base, m_dir / "moved");
    // The old name now leads to the parent folder. Opening the base by its path would give that
    // folder's inode, while the held descriptor must still give the inode of the renamed one.
    std::filesystem::create_directory_symlink(m_dir.Path(), base);
    const int held = File::OpenPinnedBase();
    ASSERT_GE(held, 0);
    struct stat opened{};
    struct stat moved{};
    ASSERT_EQ(::fstat(held, &opened), 0);
    ASSERT_EQ(::stat((m_dir / "moved").c_str(), &moved), 0);
    EXPECT_EQ(opened.st_ino, moved.st_ino);
    ::close(held);
}

TEST_F(PinnedBaseTests, AFolderIsTrustedOnlyWhenNoOtherUserCanChangeTheWayToIt)
{
    // Besides the way itself, the chown below needs root.
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "the way must be root's";
    }
    // The way: "/", the temporary folder (sticky /tmp), the test's root folder.
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
    // The folders named "inner" put the unsuitable folder in the middle of the way, so that the
    // checks must cover the parents and not just the last component.
    for (const char* name : {"sound/inner", "group-writable/inner", "others/inner", "sticky/inner", "target"})
    {
        std::filesystem::create_directories(m_dir / name);
    }
    // Modes are set by chmod because those given at creation are cut by the process's mask.
    ASSERT_EQ(::chmod((m_dir / "group-writable").c_str(), 0775), 0);
    ASSERT_EQ(::chown((m_dir / "others").c_str(), 4343, 4343), 0);
    ASSERT_EQ(::chmod((m_dir / "sticky").c_str(), 01777), 0);
    std::filesystem::create_directory_symlink(m_dir / "target", m_dir / "linked");
    // The sticky folder passes although anyone may write to it: there the sticky bit keeps other
    // users from renaming or removing root's "inner". The group-writable folder has no such bit
    // and fails both as the last component and as a parent.
    const struct
    {
        std::string path;
        const char* problem; // null: trusted
    } cases[] = {
        {m_dir / "sound/inner", nullptr},
        {m_dir / "sticky/inner", nullptr},
        {"/", nullptr},
        {m_dir / "group-writable/inner", "may be changed by other users"},
        {m_dir / "group-writable", "may be changed by other users"},
        {m_dir / "others/inner", "does not belong to root"},
        {m_dir / "linked", "is a link or no folder"},
        {m_dir / "missing", "does not exist"},
        {m_dir / "sound/../sound", "climbs back"},
        {"relative", "is not an absolute path"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        std::string problem;
        const int fd = File::OpenTrustedFolder(c.path.c_str(), &problem);
        EXPECT_EQ(fd >= 0, c.problem == nullptr) << problem;
        if (fd >= 0)
        {
            ::close(fd);
        }
        else
        {
            // The texts in the table are fragments, so the message may add the path or other words
            // around them.
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}
} // namespace
