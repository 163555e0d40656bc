// The library as a disk-file writer (archive 0, flags 0x3, the extractor's use): folders
// made on the way, replacing through a temporary name, links refused, and failing
// writes reported as failures with the old file left whole.
#include "archive/writing/FileCreate.h"

#include "archive/creation/ArchiveCreate.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileRead.h"
#include "archive/open/ArchiveOpen.h"
#include "tests/archive/support/ArchiveTesting.h"
#include "tests/support/FileTesting.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace
{
using Halvorne::u32;

// Names come in the order readdir gives them, so a caller may compare the whole list only when it
// expects a single name, and otherwise just the count. A folder that cannot be opened gives an
// empty list.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str()))
    {
        while (dirent* e = ::readdir(d))
        {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            {
                names.push_back(e->d_name);
            }
        }
        ::closedir(d);
    }
    return names;
}

// Archive 0 makes the library write a plain disk file. The declared size is the size of the data,
// so the single write fills the file exactly.
bool WriteDisk(const std::string& path, const std::string& data, u32 flags)
{
    HSFILERecord* file = nullptr;
    if (!SFileCreateFile(0, path.c_str(), static_cast<u32>(data.size()), flags, &file))
    {
        return false;
    }
    const bool written = SFileWriteFile(file, data.data(), static_cast<u32>(data.size()));
    // The close stands first so that it runs even after a failed write. The other way round, the
    // short circuit would leave the record open.
    return SFileCloseFile(file) && written;
}

TEST(DiskFileWriteTest, TheExtractorsCreateMakesFoldersAndWritesTheFile)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "a/b/c/file.bin";
    ASSERT_TRUE(WriteDisk(path, "extracted bytes", 0x3));
    EXPECT_EQ(TestSupport::ReadFile(path), "extracted bytes");
    // The umask is taken off the expected mode, so the test passes under whichever one it runs
    // with: 022 leaves 0755, while 077 leaves 0700.
    EXPECT_EQ(TestSupport::ModeOf(dir / "a/b") & 0777, 0755 & ~TestSupport::CurrentUmask());
    EXPECT_EQ(TestSupport::ModeOf(path) & 0777, 0644 & ~TestSupport::CurrentUmask());
    EXPECT_EQ(Names(dir / "a/b/c"), std::vector<std::string>{"file.bin"}); // no temporary left
    // Without the replace flag an existing file is refused and kept.
    EXPECT_FALSE(WriteDisk(path, "other", 0x2));
    EXPECT_EQ(TestSupport::ReadFile(path), "extracted bytes");
    EXPECT_EQ(SFileGetLastError(), 1006u);
}

TEST(DiskFileWriteTest, ReplacingWritesATemporaryFileAndRenamesItAtClose)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "target.txt";
    TestSupport::WriteFile(path, "old contents");
    HSFILERecord* file = nullptr;
    ASSERT_TRUE(SFileCreateFile(0, path.c_str(), 11, 0x3, &file));
    ASSERT_TRUE(SFileWriteFile(file, "new content", 11));
    // Until the close the old file stands, beside the temporary one.
    EXPECT_EQ(TestSupport::ReadFile(path), "old contents");
    // The temporary file's name is not fixed here, only that exactly one other entry lies beside
    // the target.
    EXPECT_EQ(Names(dir.Path()).size(), 2u);
    ASSERT_TRUE(SFileCloseFile(file));
    EXPECT_EQ(TestSupport::ReadFile(path), "new content");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"target.txt"});
}

TEST(DiskFileWriteTest, ALinkAtTheNameIsNeverWrittenThrough)
{
    TestSupport::TempDir dir;
    const std::string elsewhere = dir / "elsewhere";
    const std::string link = dir / "link";
    TestSupport::WriteFile(elsewhere, "not yours");
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
    // Taken before the failing call, so that only text pushed after this point can satisfy the
    // check below.
    const int depth = Halvorne::Debug::ChainDepth();
    EXPECT_FALSE(WriteDisk(link, "written through?", 0x2));
    EXPECT_TRUE(ArchiveTest::PushedText(depth, "SFileCreateFile - symbolic link at the file's name - " + link));
    EXPECT_EQ(TestSupport::ReadFile(elsewhere), "not yours");
    // Replacing refuses the link as well, and leaves both where they were.
    EXPECT_FALSE(WriteDisk(link, "replaced", 0x3));
    EXPECT_EQ(TestSupport::ReadFile(elsewhere), "not yours");
    // A rename onto the name would swap the link for a plain file and leave the other file's bytes
    // alone. The contents would not show that, so the link itself is checked too.
    EXPECT_TRUE(TestSupport::IsLink(link));
}

// Runs body in a child whose files may not grow past limit bytes (a full disk), and
// gives its exit status.
template <typename Body>
int WithFullDisk(rlim_t limit, Body body)
{
    // The file size limit holds for a whole process and cannot simply be lifted again, so it is
    // set in a child. Assertions made there would not reach the parent's test result, so body has
    // to report through its return value.
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child. The child then leaves through _exit, which skips exit handlers and the flushing
        // of output buffers copied from the parent.
        const rlimit small = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives 100, a value that the bodies below do not return, so a crash
    // cannot pass for one of their results.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(DiskFileWriteTest, AFullDiskFailsTheWriteAndLeavesTheOldFile)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "big.bin";
    TestSupport::WriteFile(path, "small old file");
    // The statuses are 1 when the create fails, 2 when the write claims success, and 0 for the
    // expected failure. The limit of 4096 leaves room for the start of the 100000 bytes but not
    // for all of them.
    const int status = WithFullDisk(4096, [&] {
        HSFILERecord* file = nullptr;
        if (!SFileCreateFile(0, path.c_str(), 100000, 0x3, &file))
        {
            return 1;
        }
        const std::string data(100000, 'x');
        const bool written = SFileWriteFile(file, data.data(), static_cast<u32>(data.size()));
        (void)SFileCloseFile(file);
        return written ? 2 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(TestSupport::ReadFile(path), "small old file");
    // A close normally renames the temporary file over the target. After a failed write it has to
    // remove it instead, so the old file is alone in the folder.
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"big.bin"});
}

TEST(DiskFileWriteTest, AFullDiskFailsAnArchiveWriteAndTheFileNeverAppears)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "full.vnq";
    ArchiveHandle handle = 0;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &handle, nullptr));
    ASSERT_TRUE(SFileCloseArchive(handle));
    // The archive was created before the limit applied, so the child only has to open it. 60000
    // bytes hold the empty archive but not a file of 200000.
    const int status = WithFullDisk(60000, [&] {
        ArchiveHandle archive = 0;
        if (!SFileOpenArchive(path.c_str(), 0, 0x10, &archive))
        {
            return 1;
        }
        int result = 0;
        // Runs once for data stored as it comes and once for the compressing writer, under the
        // names huge0 and huge512.
        for (u32 flags : {0u, 0x200u})
        {
            HSFILERecord* file = nullptr;
            const std::string name = "huge" + std::to_string(flags);
            if (!SFileCreateFile(archive, name.c_str(), 200000, flags, &file))
            {
                return 2;
            }
            std::mt19937 random(11);
            std::string data(200000, '\0');
            for (char& c : data)
            {
                c = static_cast<char>(random()); // nothing to compress
            }
            // Results are collected as bits so that a failure in the first pass survives the
            // second: 4 means a write claimed success, 16 that the unfinished file could be
            // loaded. 1 and 2 report a failed set-up.
            result |= SFileWriteFile(file, data.data(), static_cast<u32>(data.size())) ? 4 : 0;
            (void)SFileCloseFile(file);
            void* buffer = nullptr;
            u32 size = 0;
            if (SFileLoadFile(archive, name.c_str(), &buffer, &size, 0, 0))
            {
                (void)SFileFreeBuffer(buffer);
                result |= 16;
            }
        }
        (void)SFileCloseArchive(archive);
        return result;
    });
    EXPECT_EQ(status, 0);
}
} // namespace

namespace
{
TEST(DiskFileWriteTest, SizeAndFlushThroughTheHandle)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "sized.bin";
    HSFILERecord* file = nullptr;
    ASSERT_TRUE(SFileCreateFile(0, path.c_str(), 10, 0x2, &file));
    ASSERT_TRUE(SFileWriteFile(file, "0123456789", 10));
    EXPECT_TRUE(SFileSetFileSize(file, 4));
    EXPECT_TRUE(SFileFlushFile(file));
    // Read before the close: without the replace flag the data goes straight to the file's own
    // name, unlike the replacing case above.
    EXPECT_EQ(TestSupport::ReadFile(path), "0123");
    EXPECT_TRUE(SFileCloseFile(file));
    EXPECT_TRUE(SFileSetFileSize(nullptr, 4)); // no stream: nothing to do
    EXPECT_TRUE(SFileFlushFile(nullptr));
    // Setting the size and flushing succeed without a handle, but a write has data to lose and
    // must fail.
    EXPECT_FALSE(SFileWriteFile(nullptr, "x", 1));
}
} // namespace
