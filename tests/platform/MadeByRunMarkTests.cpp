// The mark of what an elevated run made for its user: only root sets or sees it, it names
// the one user it was made for, and the hand-over takes it away.
#include "platform/MadeByRunMark.h"

#include "tests/support/FileTesting.h"
#include "tests/support/MadeByRun.h"
#include "tests/support/OtherUser.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

using namespace Halvorne::Platform;

namespace
{
// The tests refer to this user by number only; its decimal text, "4343", is what a valid mark
// holds.
constexpr uid_t kUser = 4343;

// Gives each test a root-owned folder with one file in it, both still unmarked. A skip in SetUp
// also keeps the test body from running.
class MadeByRunMarkTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestSupport::IsRoot())
        {
            GTEST_SKIP() << "only root sets trusted attributes";
        }
        // Being root is not enough: the file system or a container may still refuse trusted
        // attributes, so they are tried out first.
        if (!TestSupport::TrustedMarksWork(m_dir.Path()))
        {
            GTEST_SKIP() << "no trusted extended attributes on " << m_dir.Path();
        }
        // Other users need to pass through this folder. Otherwise the calls made as kUser would
        // fail on the path, and the test would pass without having reached the attribute.
        ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(Folder().c_str(), 0755), 0);
        TestSupport::WriteFile(File(), "root's");
    }
    std::string Folder() const { return m_dir / "made"; }
    std::string File() const { return m_dir / "made/file"; }

    TestSupport::TempDir m_dir;
};

// A descriptor opened without following a link, as the repair holds its entries.
int Held(const std::string& path)
{
    // O_PATH gives a handle on the entry itself without opening its content. The kernel refuses
    // fgetxattr and its kin on such a descriptor, so the functions under test must reach the
    // attribute another way.
    return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

TEST_F(MadeByRunMarkTests, AMarkNamesTheOneUserItWasMadeForAndGoesWithTheHandOver)
{
    // A folder and a file each go through the whole course: unmarked, marked, handed over.
    for (const std::string& path : {Folder(), File()})
    {
        SCOPED_TRACE(path);
        const int fd = Held(path);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(IsMadeByRunFor(fd, kUser)) << "no mark yet";
        ASSERT_TRUE(MarkMadeByRun(fd, kUser));
        EXPECT_TRUE(IsMadeByRunFor(fd, kUser));
        // These are 4344, 434 and 0: a neighbour, a number whose text begins "4343", and root.
        // Comparing only the start of the text would let 434 through.
        for (const uid_t other : {kUser + 1, kUser / 10, 0u})
        {
            EXPECT_FALSE(IsMadeByRunFor(fd, other)) << other;
        }
        struct stat before{};
        ASSERT_EQ(::fstat(fd, &before), 0);
        // One call does both, changing the owner and removing the mark; the checks below look at
        // each.
        ASSERT_TRUE(HandOverMadeEntry(fd, kUser));
        struct stat after{};
        ASSERT_EQ(::fstat(fd, &after), 0);
        EXPECT_EQ(after.st_uid, kUser);
        EXPECT_EQ(after.st_gid, before.st_gid) << "the group stays";
        EXPECT_FALSE(TestSupport::HasMadeByRunMark(path));
        ::close(fd);
    }
}

TEST_F(MadeByRunMarkTests, AMarkOfAnotherTextIsNone)
{
    const int fd = Held(File());
    ASSERT_GE(fd, 0);
    // The value must be exactly the digits "4343". Several of these would pass if it were read as
    // a number with leading zeros or trailing blanks allowed, and "43430" would pass a comparison
    // of its first four characters.
    for (const char* value : {"04343", "4343 ", "43430", "", "4343\n"})
    {
        SCOPED_TRACE(std::string("\"") + value + "\"");
        // With flags 0 the call creates or replaces the attribute, so each round overwrites the
        // value of the last.
        ASSERT_EQ(::lsetxattr(File().c_str(), kMadeByRunAttribute, value, std::strlen(value), 0), 0);
        EXPECT_FALSE(IsMadeByRunFor(fd, kUser));
    }
    ::close(fd);
}

// The user can neither set the mark on an entry of its own, see it, nor take it away.
TEST_F(MadeByRunMarkTests, NoUserCanSetSeeOrRemoveTheMark)
{
    // The folder belongs to the user, so ordinary ownership would allow setting an attribute on
    // it; only the trusted namespace stands in the way.
    const std::string own = m_dir / "users";
    ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
    ASSERT_EQ(::chown(own.c_str(), kUser, kUser), 0);
    ASSERT_TRUE(TestSupport::MarkMadeByRun(File(), kUser));
    // The chown comes after the mark and gives the file to the user, so the refusals below come
    // from the kind of attribute, not from the file's permissions.
    ASSERT_EQ(::chown(File().c_str(), kUser, kUser), 0); // the user's file, still marked
    const std::string value = std::to_string(kUser);
    EXPECT_EQ(TestSupport::RunAsUser(kUser,
                                     [&] {
                                         const int fd = Held(own);
                                         const bool marked = fd >= 0 && MarkMadeByRun(fd, kUser);
                                         if (fd >= 0)
                                         {
                                             ::close(fd);
                                         }
                                         char seen[16];
                                         // All of these have to hold in the child: neither the
                                         // function nor a direct call can set the mark, and the
                                         // existing one can be neither read nor removed.
                                         return !marked &&
                                                ::setxattr(own.c_str(), kMadeByRunAttribute, value.data(),
                                                           value.size(), 0) != 0 &&
                                                ::getxattr(File().c_str(), kMadeByRunAttribute, seen, sizeof seen) < 0 &&
                                                ::removexattr(File().c_str(), kMadeByRunAttribute) != 0;
                                     }),
              0);
    // Looked at again as root, because the child could not have seen a mark even if it had managed
    // to set one.
    EXPECT_FALSE(TestSupport::HasMadeByRunMark(own));
    EXPECT_TRUE(TestSupport::HasMadeByRunMark(File()));
}
} // namespace
