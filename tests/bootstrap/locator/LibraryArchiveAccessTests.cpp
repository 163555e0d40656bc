// The Locator's archive access over the archive library, through a folder archive
// (files read from disk) and an archive file, and the game-archive file load.
#include "bootstrap/locator/LibraryArchiveAccess.h"
#include "bootstrap/settings/GameArchiveFile.h"
#include "tests/archive/support/ArchiveBuilder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Bootstrapper;

// Walks one folder archive through its whole life, including a second close and a failed open, to
// pin down what the handles hold after each step.
TEST(LibraryArchiveAccessTest, OpensLoadsListsAndCloses)
{
    TestSupport::TempDir dir;
    ::mkdir((dir / "setup").c_str(), 0755);
    ::mkdir((dir / "setup/Data").c_str(), 0755);
    TestSupport::WriteFile(dir / "setup/Data/a.txt", "alpha");
    LibraryArchiveAccess access;
    ArchiveHandle archive = 0;
    // The path is a plain folder, not an archive file; the same call opens both kinds.
    ASSERT_TRUE(access.OpenArchive((dir / "setup").c_str(), kSetupArchivePriority, kSetupArchiveFlags, &archive));
    ASSERT_NE(archive, 0u);
    std::string content;
    ASSERT_TRUE(access.LoadFile(archive, "Data/a.txt", content));
    EXPECT_EQ(content, "alpha");
    EXPECT_FALSE(access.LoadFile(archive, "Data/missing.txt", content));
    ArchiveFileHandle file = 0;
    // The backslash spelling finds the file that was loaded with a forward slash above. The result
    // is a number, not a bool: 2 for a file on disk, 1 for a file inside an archive file, as in
    // the last test, and 0 when it is not found.
    EXPECT_EQ(access.OpenFile(archive, "Data\\a.txt", &file), 2);
    EXPECT_NE(file, 0u);
    EXPECT_TRUE(access.CloseFile(file));
    EXPECT_EQ(access.OpenFile(archive, "nothing", &file), 0);
    // The handle still held the closed file's value, so this shows that a failed open resets it to
    // zero.
    EXPECT_EQ(file, 0u);
    std::unique_ptr<ArchiveEnumerator> names = access.OpenEnumerator(archive, "", 7);
    ASSERT_NE(names, nullptr);
    char buffer[64];
    EXPECT_EQ(names->Next(buffer, sizeof buffer), ENUMERATE_FILE + 1); // the folder "Data" first
    EXPECT_STREQ(buffer, "Data");
    EXPECT_EQ(names->Next(buffer, sizeof buffer), ENUMERATE_FILE);
    // With this listing the names keep their folder and use backslashes, whatever the disk uses.
    EXPECT_STREQ(buffer, "Data\\a.txt");
    EXPECT_EQ(names->Next(buffer, sizeof buffer), ENUMERATE_DONE);
    // The enumerator reads from the archive, so it is released before the archive is closed.
    names.reset();
    EXPECT_TRUE(access.CloseArchive(archive));
    // A handle already closed is refused, while closing file handle 0 below counts as success.
    EXPECT_FALSE(access.CloseArchive(archive));
    EXPECT_FALSE(access.OpenArchive((dir / "absent.vnq").c_str(), 0, 0, &archive));
    EXPECT_EQ(archive, 0u);
    EXPECT_TRUE(access.CloseFile(0));
}

TEST(LibraryArchiveAccessTest, GameArchiveFilesLoadThroughTheLibrary)
{
    TestSupport::TempDir dir;
    ::mkdir((dir / "game").c_str(), 0755);
    TestSupport::WriteFile(dir / "game/ProductLocale.txt", "frFR");
    std::string content;
    ASSERT_TRUE(LoadGameArchiveFile(dir / "game", "ProductLocale.txt", content));
    EXPECT_EQ(content, "frFR");
    // A missing file and, below, a missing folder both give false, so a caller can't tell the two
    // apart.
    EXPECT_FALSE(LoadGameArchiveFile(dir / "game", "Other.txt", content));
    EXPECT_FALSE(LoadGameArchiveFile(dir / "none", "ProductLocale.txt", content));
}

TEST(LibraryArchiveAccessTest, ArchiveFilesAndArchivesInsideThem)
{
    using namespace ArchiveTest;
    TestSupport::TempDir dir;
    // The inner archive is built first because its bytes become the content of a file in the outer
    // one.
    const Bytes inner = BuildArchive({{"Agent.txt", "inner agent"}, {"(listfile)", ListfileOf({"Agent.txt"})}},
                                     Options{})
                            .bytes;
    const std::vector<FileSpec> files = {{"Setup\\Info.txt", "outer"},
                                         {"Installer Tome.vnq", AsString(inner)},
                                         {"(listfile)", ListfileOf({"Setup\\Info.txt", "Installer Tome.vnq"})}};
    TestSupport::WriteFile(dir / "outer.vnq", AsString(BuildArchive(files, Options{}).bytes));
    LibraryArchiveAccess access;
    ArchiveHandle outer = 0;
    ASSERT_TRUE(access.OpenArchive((dir / "outer.vnq").c_str(), kSetupArchivePriority, kSetupArchiveFlags, &outer));
    std::string content;
    ASSERT_TRUE(access.LoadFile(outer, "Setup\\Info.txt", content));
    EXPECT_EQ(content, "outer");
    // Only the contents of "Setup" are listed, and with these flags the name comes without its
    // folder: "Info.txt", not "Setup\Info.txt". The nested archive at the top level does not
    // appear.
    std::unique_ptr<ArchiveEnumerator> names = access.OpenEnumerator(outer, "Setup", kSetupCheckEnumerateFlags);
    ASSERT_NE(names, nullptr);
    char buffer[64];
    EXPECT_EQ(names->Next(buffer, sizeof buffer), ENUMERATE_FILE);
    EXPECT_STREQ(buffer, "Info.txt");
    EXPECT_EQ(names->Next(buffer, sizeof buffer), ENUMERATE_DONE);
    names.reset();
    ArchiveFileHandle file = 0;
    ASSERT_EQ(access.OpenFile(outer, "Installer Tome.vnq", &file), 1);
    ArchiveHandle nested = 0;
    // The nested archive is opened from an open file handle, not from a path on disk, so that file
    // stays open while the nested archive is in use.
    ASSERT_TRUE(access.OpenArchiveFromFile(file, "Installer Tome.vnq", kSetupArchivePriority, kSetupArchiveFlags,
                                           &nested));
    ASSERT_TRUE(access.LoadFile(nested, "Agent.txt", content));
    EXPECT_EQ(content, "inner agent");
    // Closing runs in the reverse order of opening: the nested archive, the file it is read from,
    // then the outer archive.
    EXPECT_TRUE(access.CloseArchive(nested));
    EXPECT_TRUE(access.CloseFile(file));
    EXPECT_TRUE(access.CloseArchive(outer));
}
