// The per-call lock of Open (OPEN_LOCK): held against other processes, released with
// the file, and no effect on other opens.
#include "core/file/FileApi.h"

#include "core/base/ErrorChain.h"
#include "tests/support/FileTesting.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

using namespace Halvorne;
using TestSupport::PushedSince;
using TestSupport::ReadFile;
using TestSupport::TempDir;
using TestSupport::WriteFile;

namespace
{
constexpr u32 kLockFileMode = 0x403 | File::OPEN_LOCK; // read and write, create or truncate

// What a forked child saw: 0 opened, 1 refused as the lock contract says, 2 other.
int OpenInChild(const std::string& path, u32 mode)
{
    int channel[2];
    if (::pipe(channel) != 0)
    {
        return -1;
    }
    const pid_t child = ::fork();
    if (child < 0)
    {
        return -1;
    }
    if (child == 0)
    {
        ::close(channel[0]);
        const auto marker = Debug::ChainDepth();
        File::File* file = nullptr;
        char answer = 2;
        if (File::Open(path.c_str(), mode, &file))
        {
            answer = 0;
        }
        else if (Debug::GetLastError() == 4 && PushedSince(marker, 4, "Posix Open"))
        {
            answer = 1;
        }
        (void)!::write(channel[1], &answer, 1);
        ::_exit(0);
    }
    ::close(channel[1]);
    char answer = -1;
    (void)!::read(channel[0], &answer, 1);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
}

TEST(FileLock, ASecondProcessCannotTakeTheLock)
{
    TempDir dir;
    const std::string path = dir / "lock";
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), kLockFileMode, &file));
    u32 count = 3;
    ASSERT_TRUE(File::WriteAt(file, "pid", 0, &count, 0));

    EXPECT_EQ(OpenInChild(path, kLockFileMode), 1);
    // The refused open did not truncate the holder's file.
    EXPECT_EQ(ReadFile(path), "pid");
    // Opens without the flag are not affected.
    EXPECT_EQ(OpenInChild(path, 0x403), 0);
    EXPECT_EQ(OpenInChild(path, 0x1001), 0);

    EXPECT_TRUE(File::Close(file));
    EXPECT_EQ(OpenInChild(path, kLockFileMode), 0);
}

TEST(FileLock, TheLockIsPerOpenNotPerProcess)
{
    TempDir dir;
    const std::string path = dir / "lock";
    // Another thread's unflagged open of a write-only file takes no lock, so a later
    // flagged open still succeeds.
    File::File* plain = nullptr;
    std::thread other([&] { EXPECT_TRUE(File::Open(path.c_str(), 0x402, &plain)); });
    other.join();
    File::File* locked = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), kLockFileMode, &locked));
    // A second flagged open, in this process too, is refused.
    const auto marker = Debug::ChainDepth();
    File::File* second = nullptr;
    EXPECT_FALSE(File::Open(path.c_str(), kLockFileMode, &second));
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(Debug::GetLastError(), 4);
    EXPECT_EQ(static_cast<int>(Debug::GetAuxValue()), EWOULDBLOCK);
    EXPECT_TRUE(PushedSince(marker, 4, "Posix Open"));
    EXPECT_TRUE(File::Close(locked));
    EXPECT_TRUE(File::Close(plain));
    // The mode stays with the record, so a reopen takes the lock again.
    ASSERT_TRUE(File::Open(path.c_str(), kLockFileMode, &locked));
    ASSERT_TRUE(File::Reopen(&locked));
    EXPECT_EQ(OpenInChild(path, kLockFileMode), 1);
    EXPECT_TRUE(File::Close(locked));
}
} // namespace
