/*
 * Checks reading, setting and clearing the immutable attribute on real files in a temporary
 * folder. Plain entries and failures are covered first, then a full set, read and clear cycle
 * where the run permits it.
 */
#include "platform/FileFlags.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Halvorne::Platform;

namespace
{
TEST(FileFlags, PlainEntriesHaveNone)
{
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "file", "x");
    ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    for (const char* name : {"file", "link"})
    {
        // Starting from 99 shows that the call itself writes the 0; the missing file below expects
        // the same even on failure.
        unsigned flags = 99;
        ASSERT_TRUE(GetFileFlags((dir / name).c_str(), &flags)) << name;
        EXPECT_EQ(flags, 0u) << name;
        EXPECT_TRUE(ClearImmutableAttribute((dir / name).c_str())) << "nothing to clear: " << name;
    }
    unsigned flags = 99;
    EXPECT_FALSE(GetFileFlags((dir / "missing").c_str(), &flags));
    EXPECT_EQ(flags, 0u);
    EXPECT_FALSE(ClearImmutableAttribute((dir / "missing").c_str()));
    EXPECT_FALSE(SetImmutableAttribute((dir / "link").c_str())) << "a link is never followed";
}

TEST(FileFlags, ImmutableSetReadAndCleared)
{
    TestSupport::TempDir dir;
    const std::string file = dir / "file";
    TestSupport::WriteFile(file, "x");
    if (!SetImmutableAttribute(file.c_str()))
    {
        GTEST_SKIP() << "the file system or the rights of this run keep no immutable attribute";
    }
    unsigned flags = 0;
    ASSERT_TRUE(GetFileFlags(file.c_str(), &flags));
    EXPECT_EQ(flags, kFlagsImmutable);
    EXPECT_NE(unlink(file.c_str()), 0) << "the kernel keeps an immutable file";
    // Besides being tested, clearing is needed for cleanup: the kernel would refuse to delete the
    // file along with its folder.
    ASSERT_TRUE(ClearImmutableAttribute(file.c_str()));
    ASSERT_TRUE(GetFileFlags(file.c_str(), &flags));
    EXPECT_EQ(flags, 0u);
}
} // namespace
