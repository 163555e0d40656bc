/*
 * Checks how a log file is opened, written and refused, by looking at the disk after each call.
 * Open works on a path whose folder already exists, while OpenBelow also makes the folders that
 * follow a trusted leading part and applies its checks from there on. Refusals are tested twice
 * over: the call returns false, and the file or folder that a link leads to is unchanged. The
 * tests for an elevated run need root, because they give folders to other user ids and name the
 * invoking user through the environment.
 */
#include "core/log/CoreLogFile.h"

#include "core/base/ErrorChain.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using namespace Halvorne;
using Log::CoreLogFile;
using TestSupport::ReadFile;
using TestSupport::TempDir;
using TestSupport::WriteFile;

namespace
{
TEST(CoreLogFile, ModesAreReadFromFopenTexts)
{
    // The first letter picks the mode, and 'b' and '+' may follow in either order. 'r' counts only
    // together with '+', since a log that can only be read is of no use. Rows that are not valid
    // carry an empty mode, which is not compared.
    const struct
    {
        const char* text;
        bool valid;
        Log::LogFileMode mode;
    } rows[] = {
        {"a", true, Log::LOG_FILE_APPEND},
        {"ab", true, Log::LOG_FILE_APPEND},
        {"a+b", true, Log::LOG_FILE_APPEND},
        {"w", true, Log::LOG_FILE_TRUNCATE},
        {"wb+", true, Log::LOG_FILE_TRUNCATE},
        {"r+", true, Log::LOG_FILE_UPDATE},
        {"rb+", true, Log::LOG_FILE_UPDATE},
        {"r", false, {}},
        {"rb", false, {}},
        {"x", false, {}},
        {"", false, {}},
        {"ax", false, {}},
        {"+a", false, {}},
    };
    for (const auto& row : rows)
    {
        Log::LogFileMode mode = Log::LOG_FILE_APPEND;
        EXPECT_EQ(Log::ParseLogFileMode(row.text, &mode), row.valid) << row.text;
        if (row.valid)
        {
            EXPECT_EQ(mode, row.mode) << row.text;
        }
    }
    Log::LogFileMode mode;
    EXPECT_FALSE(Log::ParseLogFileMode(nullptr, &mode));
}

TEST(CoreLogFile, AppendCreatesThenAppends)
{
    TempDir dir;
    const std::string path = dir / "a.log";
    // Starts as the opposite of the expected answer, so the check below fails if Open does not set
    // it.
    bool existed = true;
    {
        // This object's life ends with the block and without a call to Close. The next open has
        // only the file on disk to go by.
        CoreLogFile file;
        ASSERT_TRUE(file.Open(path.c_str(), Log::LOG_FILE_APPEND, &existed));
        EXPECT_FALSE(existed);
        EXPECT_TRUE(file.Write("one\n", 4));
    }
    CoreLogFile file;
    ASSERT_TRUE(file.Open(path.c_str(), Log::LOG_FILE_APPEND, &existed));
    EXPECT_TRUE(existed);
    EXPECT_TRUE(file.Write("two\n", 4));
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    // After Close a write reports failure and leaves the file as it was, as the contents below
    // confirm.
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_EQ(ReadFile(path), "one\ntwo\n");
    const mode_t mask = umask(0);
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u & ~mask);
}

TEST(CoreLogFile, TruncateEmptiesAndUpdateNeedsAnExistingFile)
{
    TempDir dir;
    const std::string path = dir / "b.log";
    CoreLogFile file;
    // Update mode must fail on a missing file. The other two modes create it.
    EXPECT_FALSE(file.Open(path.c_str(), Log::LOG_FILE_UPDATE, nullptr));
    WriteFile(path, "old contents\n");
    ASSERT_TRUE(file.Open(path.c_str(), Log::LOG_FILE_UPDATE, nullptr));
    // Writing starts at the beginning and nothing is emptied first, so three bytes replace "old"
    // and " contents" stays.
    EXPECT_TRUE(file.Write("new", 3));
    file.Close();
    EXPECT_EQ(ReadFile(path), "new contents\n");
    bool existed = false;
    // The same object can be opened again after Close. The result "x\n" shows that the old
    // contents went before the first write.
    ASSERT_TRUE(file.Open(path.c_str(), Log::LOG_FILE_TRUNCATE, &existed));
    EXPECT_TRUE(existed);
    EXPECT_TRUE(file.Write("x\n", 2));
    file.Close();
    EXPECT_EQ(ReadFile(path), "x\n");
}

TEST(CoreLogFile, LinksFifosFoldersAndMissingFoldersAreRefused)
{
    TempDir dir;
    const std::string target = dir / "target";
    WriteFile(target, "keep\n");
    ASSERT_EQ(symlink(target.c_str(), (dir / "link").c_str()), 0);
    // An open that followed this link with permission to create would make "nowhere", which is
    // looked for at the end.
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    // A plain open of a fifo for writing waits until a reader comes. An open that did not guard
    // against this would hang the test, not fail it.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::filesystem::create_directory(dir / "folder");
    for (const Log::LogFileMode mode : {Log::LOG_FILE_APPEND, Log::LOG_FILE_TRUNCATE, Log::LOG_FILE_UPDATE})
    {
        // The last name shows that Open does not make a missing parent folder, in any mode.
        for (const char* name : {"link", "dangling", "fifo", "folder", "missing/x.log"})
        {
            CoreLogFile file;
            EXPECT_FALSE(file.Open((dir / name).c_str(), mode, nullptr)) << name << " " << mode;
        }
    }
    EXPECT_EQ(ReadFile(target), "keep\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    CoreLogFile file;
    EXPECT_FALSE(file.Open(nullptr, Log::LOG_FILE_APPEND, nullptr));
    EXPECT_FALSE(file.Open("", Log::LOG_FILE_APPEND, nullptr));
}

TEST(CoreLogFile, BelowTheTrustedFolderNoLinkIsPassedThrough)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory(dir / "other");
    // The trusted folder is taken as it is, a link included.
    ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "trusted").c_str()), 0);
    // The closing '/' belongs to the trusted part, so its length ends exactly where the checked
    // names begin.
    const std::string trusted = dir / "trusted/";
    CoreLogFile file;
    bool existed = true;
    // "Logs" and "sub" do not exist yet. OpenBelow makes them on the way, inside "real", where the
    // trusted link leads.
    ASSERT_TRUE(file.OpenBelow((trusted + "Logs/sub/a.log").c_str(), static_cast<u32>(trusted.size()),
                               Log::LOG_FILE_APPEND, &existed));
    EXPECT_FALSE(existed);
    EXPECT_TRUE(file.Write("a\n", 2));
    file.Close();
    EXPECT_EQ(ReadFile(dir / "real/Logs/sub/a.log"), "a\n");
    const mode_t mask = umask(0);
    umask(mask);
    struct stat info;
    ASSERT_EQ(lstat((dir / "real/Logs/sub").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u & ~mask);

    // Below it, a link in the place of a folder is refused, and nothing is made through it.
    ASSERT_EQ(symlink((dir / "other").c_str(), (dir / "real/link").c_str()), 0);
    // The first two names pass through a link, once directly and once with a further folder to
    // make. The third uses a regular file, a.log, as if it were a folder.
    for (const char* name : {"link/b.log", "link/deeper/b.log", "Logs/sub/a.log/c.log"})
    {
        EXPECT_FALSE(file.OpenBelow((trusted + name).c_str(), static_cast<u32>(trusted.size()),
                                    Log::LOG_FILE_APPEND, nullptr))
            << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "other"));

    // A trusted length inside a name counts from the '/' before it.
    ASSERT_TRUE(file.OpenBelow((trusted + "Logsx/c.log").c_str(), static_cast<u32>(trusted.size() + 4),
                               Log::LOG_FILE_APPEND, nullptr));
    file.Close();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "real/Logsx/c.log"));
    EXPECT_FALSE(file.OpenBelow(nullptr, 0, Log::LOG_FILE_APPEND, nullptr));
}

TEST(CoreLogFile, AnElevatedRunWritesNoLogIntoAnotherUsersFolder)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    // Beside a bundle in a folder everyone may write (as /tmp), another user made the
    // "Errors" folder before the run: root's log there would be that user's to read or
    // swap. The invoking user's folder and root's own take it.
    constexpr uid_t kInvoking = 4343;
    constexpr uid_t kStranger = 4546;
    TestSupport::ScopedEnvironment environment;
    // The run may itself have been started with sudo. Without this its SUDO_UID could name a
    // different invoking user than the one set below.
    environment.Unset("SUDO_UID");
    environment.Set("PKEXEC_UID", std::to_string(kInvoking));
    TempDir dir;
    // 01777 lets everyone write, with the sticky bit set, as is usual for a shared temporary
    // folder.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 01777), 0);
    const std::string trusted = dir.Path() + "/";
    const struct
    {
        const char* folder;
        uid_t owner;
        bool opens;
    } cases[] = {
        {"strangers", kStranger, false},
        {"invokings", kInvoking, true},
        {"roots", 0, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.folder);
        const std::string folder = trusted + c.folder;
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        // Giving a folder to another user needs root, which is why the test is skipped otherwise.
        ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
        CoreLogFile file;
        // The trusted part stops before the case's folder, so that folder's owner is among the
        // things checked.
        EXPECT_EQ(file.OpenBelow((folder + "/Assert.log").c_str(), static_cast<u32>(trusted.size()),
                                 Log::LOG_FILE_APPEND, nullptr),
                  c.opens);
        file.Close();
        // A refused open must not leave an empty log behind either.
        EXPECT_EQ(std::filesystem::exists(folder + "/Assert.log"), c.opens);
    }
    // A folder the open makes is root's or the invoking user's: it takes the log.
    CoreLogFile file;
    EXPECT_TRUE(file.OpenBelow((trusted + "made/Assert.log").c_str(), static_cast<u32>(trusted.size()),
                               Log::LOG_FILE_APPEND, nullptr));
}

TEST(CoreLogFile, AnElevatedRunWritesNoLogThroughAHardLink)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    // The invoking user's log folder holds a hard link, at the log's name, to a file of
    // root's (planted as root here for the user: fs.protected_hardlinks may forbid it):
    // neither appending nor emptying the log reaches that file.
    constexpr uid_t kInvoking = 4343;
    TestSupport::ScopedEnvironment environment;
    environment.Unset("SUDO_UID");
    environment.Set("PKEXEC_UID", std::to_string(kInvoking));
    TempDir dir;
    const std::string secret = dir / "secret";
    WriteFile(secret, "root's");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string logs = dir / "Logs";
    ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
    // The folder belongs to the invoking user, which the test above shows is accepted. The hard
    // link is then the one thing left that can cause the refusal.
    ASSERT_EQ(::chown(logs.c_str(), kInvoking, kInvoking), 0);
    ASSERT_EQ(::link(secret.c_str(), (logs + "/a.log").c_str()), 0);
    const std::string trusted = dir.Path() + "/";
    // Truncating matters most here: a file emptied as part of the open would be lost before its
    // links could be looked at.
    for (const Log::LogFileMode mode : {Log::LOG_FILE_APPEND, Log::LOG_FILE_TRUNCATE, Log::LOG_FILE_UPDATE})
    {
        SCOPED_TRACE(mode);
        CoreLogFile file;
        EXPECT_FALSE(file.OpenBelow((logs + "/a.log").c_str(), static_cast<u32>(trusted.size()), mode, nullptr));
        // A file that was refused must not take writes.
        EXPECT_FALSE(file.Write("log", 3));
    }
    EXPECT_EQ(ReadFile(secret), "root's");
}

TEST(CoreLogFile, MakingAFolderLeavesTheCallersLastErrorAlone)
{
    TempDir dir;
    // None of the three folders exists, so the whole chain is made in one call.
    EXPECT_TRUE(Log::CreateLogFolder((dir / "a/b/c").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    const mode_t mask = umask(0);
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat((dir / "a/b/c").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u & ~mask);
    // A file where a folder should be: the folder cannot be made.
    WriteFile(dir / "file", "");
    // Known values are planted first, because the failing call below meets system errors that
    // could otherwise end up in them.
    Debug::SetLastError(1234);
    Debug::SetAuxValue(77);
    EXPECT_FALSE(Log::CreateLogFolder((dir / "file/sub").c_str()));
    EXPECT_EQ(Debug::GetLastError(), 1234);
    EXPECT_EQ(Debug::GetAuxValue(), 77u);
}
} // namespace
