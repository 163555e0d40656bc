// The file functions on the global stack: open files, whole-file reads, reopening,
// modes of what they create, and paths that do not fit.
#include "core/file/FileApi.h"

#include "core/base/ErrorChain.h"
#include "tests/support/FileTesting.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Halvorne;
using TestSupport::Exists;
using TestSupport::ModeOf;
using TestSupport::PushedSince;
using TestSupport::ReadFile;
using TestSupport::TempDir;
using TestSupport::WriteFile;

namespace
{
// Sets the process umask for one test and puts the old one back.
class ScopedUmask
{
public:
    // umask returns the mask it replaces, so one call both sets the new one and saves the old. The
    // mask belongs to the whole process, and other threads creating files meanwhile are affected
    // too.
    explicit ScopedUmask(mode_t mask) : m_saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_saved); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_saved;
};

// Sets or clears an environment variable for one test.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
        {
            m_had = true;
            // Copied before the change below, because setenv and unsetenv may invalidate the
            // pointer that getenv returned.
            m_old = old;
        }
        // Null removes the variable, while "" sets it to an empty value. The tests for the
        // invoking user need both cases.
        if (value)
        {
            ::setenv(name, value, 1);
        }
        else
        {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        if (m_had)
        {
            ::setenv(m_name, m_old.c_str(), 1);
        }
        else
        {
            ::unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* m_name;
    // Tells a variable that was set to "" from one that was not set, which m_old alone could not.
    bool m_had = false;
    std::string m_old;
};

// Looks at the path itself and does not follow a link. A path that cannot be examined gives the
// largest uid_t, which no test expects as an owner.
uid_t OwnerOf(const std::string& path)
{
    struct stat data;
    return ::lstat(path.c_str(), &data) == 0 ? data.st_uid : static_cast<uid_t>(-1);
}

TEST(FileApi, ReadAndWriteCounts)
{
    TempDir dir;
    const std::string path = dir / "f";
    WriteFile(path, "0123456789");
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), 0x100F, &file));
    char buffer[32] = {};

    // The count goes both ways: the bytes wanted go in, the bytes transferred come out.
    u32 count = 4;
    EXPECT_TRUE(File::Read(file, buffer, &count));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    u64 position = 0;
    EXPECT_TRUE(File::GetPosition(file, &position));
    EXPECT_EQ(position, 4u);
    // Takes the 6 bytes from position 4 to the end at 10, so the next exact read finds nothing.
    EXPECT_TRUE(File::ReadExact(file, buffer, 6));
    EXPECT_FALSE(File::ReadExact(file, buffer, 1)); // at the end

    // 16 bytes from 8 before the end: only 8 come.
    EXPECT_FALSE(File::ReadAtExact(file, buffer, 2, 16, 0));
    count = 16;
    // Unlike ReadAtExact, ReadAt accepts a short read: it succeeds and lowers the count from 16 to
    // 8.
    EXPECT_TRUE(File::ReadAt(file, buffer, 2, &count, 0));
    EXPECT_EQ(count, 8u);

    count = 2;
    // Offset 10 is the current end, so this write extends the file to 12 bytes.
    EXPECT_TRUE(File::WriteAt(file, "AB", 10, &count, 0));
    EXPECT_EQ(count, 2u);
    count = 3;
    // Write works at the file position, which the reads above have moved, so it is put back to 0.
    // The three bytes then cover "012" of "0123456789AB".
    EXPECT_TRUE(File::SetPosition(file, 0, 0));
    EXPECT_TRUE(File::Write(file, "xyz", &count));
    EXPECT_EQ(ReadFile(path), "xyz3456789AB");
    EXPECT_TRUE(File::Flush(file));
    EXPECT_TRUE(File::SetEndOfFile(file, 5, 0));
    // The handle keeps file information of its own, which must not go on reporting the 12 bytes
    // from before the cut.
    EXPECT_EQ(File::GetFileInfoPtr(file)->size, 5u);
    EXPECT_TRUE(File::Close(file));

    // A failed read reports 0 bytes; a failed write leaves the count as it was.
    ASSERT_TRUE(File::Open(path.c_str(), 0x1001, &file));
    count = 7;
    EXPECT_FALSE(File::WriteAt(file, "1234567", 0, &count, 0));
    EXPECT_EQ(count, 7u);
    ::close(file->descriptor);
    // Puts a valid descriptor that is open for writing only into the handle. Reads fail on it, yet
    // Close still has a descriptor to close.
    file->descriptor = ::open("/dev/null", O_WRONLY | O_CLOEXEC); // reads now fail
    count = 7;
    EXPECT_FALSE(File::ReadAt(file, buffer, 0, &count, 0));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(File::Read(file, buffer, nullptr));
    EXPECT_TRUE(File::Close(file));
}

TEST(FileApi, FileInformation)
{
    TempDir dir;
    const std::string path = dir / "f";
    WriteFile(path, "abc");
    File::FileInfo info{};
    ASSERT_TRUE(File::GetPathInfo(path.c_str(), &info));
    EXPECT_EQ(info.size, 3u);
    EXPECT_EQ(info.kind, File::kKindFile);
    EXPECT_FALSE(File::GetPathInfo((dir / "missing").c_str(), &info));

    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), 0x1001, &file));
    ASSERT_TRUE(File::GetFileInfo(file, &info));
    EXPECT_STREQ(info.name, path.c_str());
    const File::FileInfo* own = File::GetFileInfoPtr(file);
    // The pointer leads into the handle and not to a copy, so it must not be used after Close.
    EXPECT_EQ(own, &file->info);

    // When the descriptor can no longer be examined: the invalid information.
    ::close(file->descriptor);
    file->descriptor = -1;
    // Marks the stored information as out of date. The next request then has to examine the
    // descriptor, and with -1 that fails.
    file->infoValid = 0;
    const File::FileInfo* invalid = File::GetFileInfoPtr(file);
    // Failure gives a shared constant instead of null, so a caller can read the fields but has to
    // recognise the size of all ones or the kind 0. GetFileInfo reports the same case by returning
    // false.
    EXPECT_EQ(invalid, &File::kInvalidFileInfo);
    EXPECT_EQ(invalid->size, ~0ull);
    EXPECT_EQ(invalid->kind, 0u);
    EXPECT_FALSE(File::GetFileInfo(file, &info));
    // Close succeeds even though the handle no longer has a descriptor.
    EXPECT_TRUE(File::Close(file));
}

TEST(FileApi, PathFunctions)
{
    TempDir dir;
    WriteFile(dir / "f", "");
    EXPECT_EQ(File::GetPathKind(nullptr), 0);
    // Kind 0 stands for a path with nothing there, and a null path is answered the same way. A
    // directory gives 2, as "/" shows below.
    EXPECT_EQ(File::GetPathKind((dir / "missing").c_str()), 0);
    EXPECT_TRUE(File::IsFile((dir / "f").c_str()));
    EXPECT_FALSE(File::IsDirectory((dir / "f").c_str()));
    EXPECT_TRUE(File::IsDirectory(dir.Path().c_str()));
    EXPECT_TRUE(File::IsLocalFile((dir / "f").c_str()));
    EXPECT_TRUE(File::ExistsLocally(dir.Path().c_str()));
    EXPECT_EQ(File::GetPathKindOnStack(nullptr, "/"), 0);
    EXPECT_EQ(File::GetPathKindOnStack(File::GetFileStack(), "/"), 2);
    EXPECT_TRUE(File::IsAbsolutePath("/x"));
    EXPECT_FALSE(File::IsAbsolutePath("x"));
    EXPECT_GT(File::GetFreeSpace(dir.Path().c_str()), 0u);
    EXPECT_EQ(File::GetFreeSpace(""), 0u);

    char buffer[PATH_MAX] = "junk";
    // One byte has room for the NUL alone. The call fails and leaves an empty string, not the old
    // contents.
    EXPECT_FALSE(File::GetWorkingDirectory(buffer, 1));
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(File::GetWorkingDirectory(buffer, sizeof buffer));
    // "." is dropped and "b/.." cancels out, which leaves /a/c.
    EXPECT_TRUE(File::MakeAbsolutePath("/a/./b/../c", buffer, sizeof buffer, false));
    EXPECT_STREQ(buffer, "/a/c");

    // Read-only and back: the owner gets write access, nobody else.
    const std::string path = dir / "f";
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_TRUE(File::SetAttributes(path.c_str(), File::kAttributeFile));
    EXPECT_EQ(ModeOf(path), 0644);
    EXPECT_TRUE(File::SetAttributes(path.c_str(), File::kAttributeReadOnly));
    EXPECT_EQ(ModeOf(path), 0444);

    EXPECT_TRUE(File::Delete(path.c_str()));
    EXPECT_FALSE(File::Delete(path.c_str()));
}

TEST(FileApi, ReadWholeFile)
{
    TempDir dir;
    const std::string path = dir / "f";
    WriteFile(path, "0123456789");
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), 0x1001, &file));
    char* data = nullptr;
    u32 length = 0;
    // The block goes to the caller, who releases it with std::free. The length does not count the
    // NUL added behind the data.
    ASSERT_TRUE(File::ReadWholeFile(file, &data, &length));
    EXPECT_EQ(length, 10u);
    // Compares 11 bytes: the ten digits and the NUL that ends the literal.
    EXPECT_EQ(std::memcmp(data, "0123456789", 11), 0); // with its NUL
    std::free(data);
    // The length is optional; null is accepted for it.
    ASSERT_TRUE(File::ReadWholeFile(file, &data, nullptr));
    std::free(data);
    EXPECT_TRUE(File::Close(file));

    WriteFile(path, "");
    ASSERT_TRUE(File::Open(path.c_str(), 0x1001, &file));
    // An empty file counts as a failure. "data" still held the block freed above, so the null
    // found afterwards shows that a failing call clears the pointer.
    EXPECT_FALSE(File::ReadWholeFile(file, &data, &length));
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(File::Close(file));
}

TEST(FileApi, ReadWholeFileRefusesWhatDoesNotFitItsLength)
{
    TempDir dir;
    const std::string path = dir / "huge";
    // The length is a u32. Cut to 32 bits, the first size becomes 0 and the second becomes 5,
    // which would pass for a small file, so the check has to use the full 64-bit size.
    for (const u64 size : {0x1'0000'0000ull, 0x1'0000'0005ull})
    {
        // A sparse file: nothing is written, and nothing may be allocated for it.
        const int descriptor = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::ftruncate(descriptor, static_cast<off_t>(size)), 0);
        ::close(descriptor);
        File::File* file = nullptr;
        ASSERT_TRUE(File::Open(path.c_str(), 0x1001, &file));
        // Marks the chain as it is now, so that PushedSince does not accept an error left by an
        // earlier step or test.
        const auto marker = Debug::ChainDepth();
        char* data = nullptr;
        // An arbitrary value that shows whether a refused read touches the length.
        u32 length = 77;
        EXPECT_FALSE(File::ReadWholeFile(file, &data, &length));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 77u);
        EXPECT_EQ(Debug::GetLastError(), 8);
        EXPECT_TRUE(PushedSince(marker, 8, "ReadWholeFile - File too large - "));
        EXPECT_TRUE(File::Close(file));
    }
}

TEST(FileApi, ReopenKeepsTheContents)
{
    TempDir dir;
    const std::string path = dir / "f";
    struct Row
    {
        // The mode given to Open, followed by the mode the handle must carry after Reopen.
        u32 mode;
        u32 reopenedMode;
    };
    // Create-or-truncate, truncate, exclusive creation and remove-on-open are dropped;
    // the file must exist.
    const Row rows[] = {
        {0x403, 0x1003},
        {0xC02, 0x1002},
        {0x1103, 0x1003},
        {0x620F, 0x720F},
    };
    for (const Row& row : rows)
    {
        (void)::unlink(path.c_str());
        // The unlink above gives each row a fresh start, but a mode that demands an existing file
        // needs one put there first.
        if (row.mode & File::OPEN_EXISTING)
        {
            WriteFile(path, "");
        }
        File::File* file = nullptr;
        ASSERT_TRUE(File::Open(path.c_str(), row.mode, &file)) << std::hex << row.mode;
        u32 count = 5;
        // Written through the first handle, so a Reopen that truncated or recreated the file would
        // lose it.
        ASSERT_TRUE(File::WriteAt(file, "hello", 0, &count, 0));
        // Takes the address of the handle because it puts a new one in its place. The old pointer
        // must not be used afterwards, and on failure the variable becomes null.
        ASSERT_TRUE(File::Reopen(&file)) << std::hex << row.mode;
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->mode, row.reopenedMode);
        EXPECT_EQ(ReadFile(path), "hello") << std::hex << row.mode;
        EXPECT_TRUE(File::Close(file));
    }
}

TEST(FileApi, AFailedReopenLeavesNoHandle)
{
    TempDir dir;
    const std::string path = dir / "f";
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), 0x403, &file));
    // The open descriptor keeps the file's contents alive, but Reopen goes by name and finds
    // nothing there.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_FALSE(File::Reopen(&file));
    EXPECT_EQ(file, nullptr);
    EXPECT_FALSE(Exists(path)); // not created again
    EXPECT_EQ(Debug::GetLastError(), 4);

    // A file opened with remove-on-open: a new file under the name is not removed.
    WriteFile(path, "first");
    ASSERT_TRUE(File::Open(path.c_str(), 0x1081, &file));
    // Open has already removed the name, so this creates a new file. If Reopen kept the removal,
    // it would delete that one too.
    WriteFile(path, "second");
    ASSERT_TRUE(File::Reopen(&file));
    EXPECT_EQ(ReadFile(path), "second");
    EXPECT_TRUE(File::Close(file));
    File::File* none = nullptr;
    // Neither a null handle nor a null address is dereferenced; both are plain failures.
    EXPECT_FALSE(File::Reopen(&none));
    EXPECT_FALSE(File::Reopen(nullptr));
}

TEST(FileApi, CreatedFilesAndFoldersGetSoundModes)
{
    TempDir dir;
    // Compared again at the very end, which catches a call that leaves the process umask changed.
    const mode_t before = TestSupport::CurrentUmask();
    {
        ScopedUmask mask(022);
        File::File* file = nullptr;
        ASSERT_TRUE(File::Open((dir / "plain").c_str(), 0x402, &file));
        EXPECT_TRUE(File::Close(file));
        // The executable bit changes the mode that is asked for: 0666 & ~022 gives 0644 for the
        // plain file, 0777 & ~022 gives 0755 for this one.
        ASSERT_TRUE(File::Open((dir / "tool").c_str(), 0x402 | File::OPEN_EXECUTABLE, &file));
        EXPECT_TRUE(File::Close(file));
        EXPECT_EQ(ModeOf(dir / "plain"), 0644);
        EXPECT_EQ(ModeOf(dir / "tool"), 0755);

        // The second argument asks for missing parents to be made as well. CreateDirectory takes a
        // third one, which asks for the open, shared mode.
        EXPECT_TRUE(File::CreateDirectoryKeepUmask((dir / "a/b").c_str(), true));
        EXPECT_EQ(ModeOf(dir / "a"), 0755);
        EXPECT_EQ(ModeOf(dir / "a/b"), 0755);
        // Open permissions: the shared mode on the folder asked for, not its parents.
        EXPECT_TRUE(File::CreateDirectory((dir / "s/t/shared").c_str(), true, true));
        EXPECT_EQ(ModeOf(dir / "s"), 0755);
        EXPECT_EQ(ModeOf(dir / "s/t"), 0755);
        EXPECT_EQ(ModeOf(dir / "s/t/shared"), 0777);
        // An existing folder keeps its mode.
        EXPECT_TRUE(File::CreateDirectory((dir / "s/t").c_str(), false, true));
        EXPECT_EQ(ModeOf(dir / "s/t"), 0755);
        // Trailing separators name the same folders.
        EXPECT_TRUE(File::CreateDirectory((dir / "u//v//").c_str(), true, true));
        EXPECT_EQ(ModeOf(dir / "u"), 0755);
        EXPECT_EQ(ModeOf(dir / "u/v"), 0777);
        // Parents are not asked for here. If the separator at the end counted as one more level,
        // "w" would be a missing parent and the call would fail.
        EXPECT_TRUE(File::CreateDirectory((dir / "w/").c_str(), false, true));
        EXPECT_EQ(ModeOf(dir / "w"), 0777);
    }
    {
        // The umask in force applies: the calls never clear it, not even for a moment.
        ScopedUmask mask(077);
        File::File* file = nullptr;
        ASSERT_TRUE(File::Open((dir / "private").c_str(), 0x402, &file));
        EXPECT_TRUE(File::Close(file));
        // 0666 & ~077 leaves 0600.
        EXPECT_EQ(ModeOf(dir / "private"), 0600);
        EXPECT_TRUE(File::CreateDirectory((dir / "p/q").c_str(), true, true));
        EXPECT_EQ(ModeOf(dir / "p"), 0700);
        // The shared mode is exact and not reduced by the umask. Creation alone would give 0700
        // here, as it does for the parent "p".
        EXPECT_EQ(ModeOf(dir / "p/q"), 0777);
        EXPECT_EQ(TestSupport::CurrentUmask(), 077u);
    }
    EXPECT_EQ(TestSupport::CurrentUmask(), before);
}

TEST(FileApi, FoldersAnElevatedRunMakesGoToTheInvokingUserOnlyInThatUsersFolders)
{
    // Only root can give a folder to another user, and the owners expected below assume that root
    // creates them.
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root";
    }
    // Root hands a folder it made to the invoking user only where the folder holding it
    // is that user's already (the user could have made it there); in root's folders it
    // stays root's. A variable that names no user hands nothing to anyone.
    TempDir dir;
    // Two parents that differ only in their owner: one stays root's, the other goes to the user
    // that the variables will name.
    ASSERT_EQ(::mkdir((dir / "roots").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "users").c_str(), 0755), 0);
    ASSERT_EQ(::chown((dir / "users").c_str(), 65534, 65534), 0);
    struct Row
    {
        const char* pkexec;
        const char* sudo;
        uid_t owner; // in the user's folder
    };
    // The first row shows that PKEXEC_UID wins over SUDO_UID. In the rows with a malformed,
    // negative or oversized number the owner stays 0. 99999999999999999999 exceeds even 64 bits,
    // and a wrapped value could name some user by accident.
    const Row rows[] = {
        {"65534", "1", 65534},
        {nullptr, "65534", 65534},
        {"", "65534", 0}, // set, and names nobody: no fall-back on sudo's
        {"not-a-number", nullptr, 0},
        {"99999999999999999999", nullptr, 0},
        {"-5", nullptr, 0},
        {nullptr, nullptr, 0},
    };
    int index = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(index);
        ScopedEnv pkexec("PKEXEC_UID", row.pkexec);
        ScopedEnv sudo("SUDO_UID", row.sudo);
        // A new name for each row, because a folder that already exists keeps its owner and would
        // prove nothing.
        const std::string name = "n" + std::to_string(index++);
        EXPECT_TRUE(File::CreateDirectory((dir / ("roots/" + name + "/inner")).c_str(), true, false));
        EXPECT_EQ(OwnerOf(dir / ("roots/" + name)), 0u);
        EXPECT_EQ(OwnerOf(dir / ("roots/" + name + "/inner")), 0u);
        EXPECT_TRUE(File::CreateDirectory((dir / ("users/" + name + "/inner")).c_str(), true, false));
        EXPECT_EQ(OwnerOf(dir / ("users/" + name)), row.owner);
        // The inner folder goes to the user only because the one holding it was handed over first.
        // Changing owners after both are made, innermost first, would find root's folder around
        // it.
        EXPECT_EQ(OwnerOf(dir / ("users/" + name + "/inner")), row.owner);
        EXPECT_EQ(OwnerOf(dir / "roots"), 0u); // made before: untouched
    }
}

// A path of 4096 bytes or more is refused, and nothing is done with a cut form of it.
TEST(FileApi, PathsThatDoNotFitAreRefused)
{
    TempDir dir;
    WriteFile(dir / "f", "data");
    std::string tooLong = dir.Path() + "/";
    // Grows by whole components until PATH_MAX is reached, so a cut form would still be a usable
    // path inside the temporary folder. The check for "component" at the end would reveal it.
    while (tooLong.size() < PATH_MAX)
    {
        tooLong += "component/";
    }
    tooLong += "end";
    const char* path = tooLong.c_str();
    const std::string fits = dir / "f";

    File::File* file = nullptr;
    // Cleared first, so that the ENAMETOOLONG read below must come from this Open.
    Debug::SetAuxValue(0);
    EXPECT_FALSE(File::Open(path, 0x402, &file));
    EXPECT_EQ(Debug::GetLastError(), 4);
    EXPECT_EQ(static_cast<int>(Debug::GetAuxValue()), ENAMETOOLONG);
    EXPECT_EQ(File::GetPathKind(path), 0);
    EXPECT_FALSE(File::Delete(path));
    EXPECT_FALSE(File::CreateDirectory(path, true, true));
    EXPECT_EQ(static_cast<int>(Debug::GetAuxValue()), ENAMETOOLONG);
    EXPECT_FALSE(File::RemoveDirectory(path));
    EXPECT_FALSE(File::Move(fits.c_str(), path));
    EXPECT_FALSE(File::Move(path, (dir / "g").c_str()));
    EXPECT_FALSE(File::Copy(fits.c_str(), path, true));
    EXPECT_FALSE(File::Copy(path, (dir / "g").c_str(), true));
    EXPECT_FALSE(File::ProcessDirFast(
        path, nullptr, [](File::DirEntry*) { return true; }, false));
    // A shortened path could name a real folder higher up, and removing the tree there would
    // delete much more than was asked for.
    EXPECT_FALSE(File::RemoveDirectoryTree(path, false));
    char buffer[PATH_MAX];
    EXPECT_FALSE(File::MakeAbsolutePath(path, buffer, sizeof buffer, false));
    EXPECT_FALSE(File::SetAttributes(path, 0));
    EXPECT_EQ(File::GetFreeSpace(path), 0u);
    // Nothing else was touched.
    EXPECT_EQ(ReadFile(fits), "data");
    EXPECT_FALSE(Exists(dir / "g"));
    EXPECT_FALSE(Exists(dir / "component"));
}

TEST(FileApi, PathsLongerThanTheOldLimitWork)
{
    TempDir dir;
    std::string deep = dir.Path();
    // Each round adds 101 characters, so the path ends between 3000 and 3100. That leaves room for
    // the file names below 4096, and each component stays within the usual limit of 255.
    while (deep.size() < 3000)
    {
        deep += "/" + std::string(100, 'd');
    }
    EXPECT_TRUE(File::CreateDirectory(deep.c_str(), true, false));
    EXPECT_TRUE(File::IsDirectory(deep.c_str()));
    const std::string file = deep + "/file";
    File::File* handle = nullptr;
    ASSERT_TRUE(File::Open(file.c_str(), 0x402, &handle));
    EXPECT_TRUE(File::Close(handle));
    EXPECT_TRUE(File::Copy(file.c_str(), (deep + "/copy").c_str(), false));
    EXPECT_TRUE(File::Move((deep + "/copy").c_str(), (deep + "/moved").c_str()));
    EXPECT_TRUE(File::IsFile((deep + "/moved").c_str()));
    // Every level hangs below the first folder of d's, so removing that one must empty the
    // temporary folder.
    EXPECT_TRUE(File::RemoveDirectoryTree((dir / std::string(100, 'd')).c_str(), false));
    EXPECT_TRUE(File::IsDirectoryEmpty(dir.Path().c_str()));
}

TEST(FileApi, MoveToAnotherVolumeCopiesAndRemoves)
{
    struct stat tmp;
    struct stat shm;
    TempDir dir;
    // Different device numbers mean different volumes. A rename cannot cross between them, so Move
    // has to copy the file and then remove the source.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.Path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
    {
        GTEST_SKIP() << "needs a second writable volume";
    }
    const std::string from = dir / "f";
    WriteFile(from, "across");
    // The process id keeps parallel runs apart. This file lies outside the TempDir, so the test
    // removes it by itself, before in case one was left over and again at the end.
    const std::string to = "/dev/shm/halvorne-move-" + std::to_string(::getpid());
    (void)::unlink(to.c_str());
    EXPECT_TRUE(File::Move(from.c_str(), to.c_str()));
    EXPECT_FALSE(Exists(from));
    EXPECT_EQ(ReadFile(to), "across");
    // Never onto an existing name, on another volume either, and told as on one.
    WriteFile(from, "again");
    // The copy must not start when the target exists: both files have to keep their contents.
    EXPECT_FALSE(File::Move(from.c_str(), to.c_str()));
    EXPECT_EQ(Debug::GetLastError(), 8);
    EXPECT_EQ(ReadFile(to), "across");
    EXPECT_EQ(ReadFile(from), "again");
    (void)::unlink(to.c_str());
}
} // namespace

TEST(FileApi, NoFollowRefusesALinkInTheFilesPlace)
{
    TempDir dir;
    const std::string target = dir / "target";
    const std::string link = dir / "link";
    WriteFile(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // Create-and-truncate and plain read-write opens: the link is never written through.
    for (u32 mode : {0x407u | File::OPEN_NO_FOLLOW, 0x1003u | File::OPEN_NO_FOLLOW})
    {
        File::File* file = nullptr;
        // The link has to be refused as part of the open itself. With the truncating mode, finding
        // out afterwards would be too late, because the target would already be empty.
        EXPECT_FALSE(File::Open(link.c_str(), mode, &file)) << std::hex << mode;
        EXPECT_EQ(file, nullptr);
        // ELOOP is what the system reports when an open that must not follow links meets one in
        // the last component.
        EXPECT_EQ(static_cast<int>(Debug::GetAuxValue()), ELOOP);
    }
    EXPECT_EQ(ReadFile(target), "keep");
    // Without the bit the link is followed, as before.
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(link.c_str(), 0x1003, &file));
    EXPECT_TRUE(File::Close(file));
    // A plain file opens with the bit.
    ASSERT_TRUE(File::Open(target.c_str(), 0x407u | File::OPEN_NO_FOLLOW, &file));
    EXPECT_TRUE(File::Close(file));
    // The mode truncates, so the empty file shows that this open reached the target, unlike the
    // refused ones above.
    EXPECT_EQ(ReadFile(target), "");
}

TEST(FileApi, ReplaceSwapsTheNameInOneStep)
{
    TempDir dir;
    const std::string from = dir / "new";
    const std::string to = dir / "old";
    WriteFile(from, "fresh");
    WriteFile(to, "stale");
    EXPECT_FALSE(File::Move(from.c_str(), to.c_str())); // Move never replaces
    // Where Move refuses an existing name, Replace puts the new file over it, and the source name
    // is gone afterwards.
    ASSERT_TRUE(File::Replace(from.c_str(), to.c_str()));
    EXPECT_EQ(ReadFile(to), "fresh");
    EXPECT_FALSE(Exists(from));
    // A link at the target is replaced as a link; what it pointed to stays.
    const std::string pointed = dir / "pointed";
    WriteFile(pointed, "keep");
    ASSERT_EQ(::symlink(pointed.c_str(), (dir / "link").c_str()), 0);
    WriteFile(from, "over the link");
    // Only the name "link" is exchanged. Afterwards it is a plain file holding the new text, and
    // nothing was written through to "pointed".
    ASSERT_TRUE(File::Replace(from.c_str(), (dir / "link").c_str()));
    EXPECT_EQ(ReadFile(pointed), "keep");
    EXPECT_EQ(ReadFile(dir / "link"), "over the link");
    EXPECT_FALSE(File::Replace((dir / "missing").c_str(), to.c_str()));
}
