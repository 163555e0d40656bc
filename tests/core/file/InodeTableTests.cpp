/*
 * Checks how path texts become numeric ids: InternPath cleans a text up and gives one id per
 * resulting path, or 0 when it can make no absolute path of it. Two counters show the table from
 * outside, one for the texts cached and one for the distinct paths behind them. The table is
 * shared by the whole process, so the fixture clears it before and after each test.
 */
#include "core/file/InodeTable.h"

#include "core/file/FileApi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>

using namespace Halvorne;

namespace
{
class InodeTable : public ::testing::Test
{
protected:
    void SetUp() override { Inode::ClearPathIds(); }
    void TearDown() override { Inode::ClearPathIds(); }
};

TEST_F(InodeTable, SpellingsOfOnePathShareAnId)
{
    const u32 id = Inode::InternPath("/Data/Game/File.BIN");
    EXPECT_NE(id, 0u);
    for (const char* spelling :
         {"\\Data\\Game\\File.BIN", "/Data/Game/File.BIN/", "/Data/./Game/x/../File.BIN", "/Data//Game/File.BIN"})
    {
        EXPECT_EQ(Inode::InternPath(spelling), id) << spelling;
    }
    EXPECT_NE(Inode::InternPath("/Data/Game/Other.BIN"), id);
    // Each distinct text is cached on its own; the paths are two.
    EXPECT_EQ(Inode::CachedTextCount(), 6u);
    EXPECT_EQ(Inode::NormalizedPathCount(), 2u);
}

TEST_F(InodeTable, NamesThatDifferInCaseAreDistinctFiles)
{
    const u32 id = Inode::InternPath("/Data/Game/File.BIN");
    const char* const others[] = {"/data/game/file.bin", "/Data/./Game/x/../File.bin", "/DATA//GAME/FILE.BIN"};
    for (const char* other : others)
    {
        const u32 otherId = Inode::InternPath(other);
        EXPECT_NE(otherId, 0u) << other;
        EXPECT_NE(otherId, id) << other;
    }
    // Four paths: the first one and the three others, each cleaned up but with its case kept, such
    // as /Data/Game/File.bin for the second text.
    EXPECT_EQ(Inode::NormalizedPathCount(), 4u);
}

TEST_F(InodeTable, RelativePathsAreTakenFromTheWorkingDirectory)
{
    TestSupport::TempDir dir;
    char saved[PATH_MAX];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(Inode::InternPath("sub/File"), Inode::InternPath((std::string(here) + "/sub/File").c_str()));
    // The working directory belongs to the whole process, so it goes back before dir is destroyed
    // and later tests run.
    ASSERT_EQ(::chdir(saved), 0);
}

TEST_F(InodeTable, IdsAreNeverGivenOutTwice)
{
    const u32 first = Inode::InternPath("/a");
    Inode::ClearPathIds();
    EXPECT_EQ(Inode::CachedTextCount(), 0u);
    EXPECT_EQ(Inode::NormalizedPathCount(), 0u);
    const u32 again = Inode::InternPath("/a");
    EXPECT_GT(again, first);
    Inode::Shutdown(); // frees the tables; a later use makes them again
    EXPECT_GT(Inode::InternPath("/a"), again);
}

TEST_F(InodeTable, PathsThatCannotBeMadeAbsoluteGetNoId)
{
    EXPECT_EQ(Inode::InternPath(nullptr), 0u);
    std::string tooLong(PATH_MAX + 10, 'x');
    tooLong[0] = '/';
    EXPECT_EQ(Inode::InternPath(tooLong.c_str()), 0u);
    // A refused text leaves no entry behind, not even as a cached failure.
    EXPECT_EQ(Inode::CachedTextCount(), 0u);
}
} // namespace
