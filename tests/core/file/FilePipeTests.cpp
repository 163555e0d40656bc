// A named pipe or a socket is no file: opening, copying or probing one fails at once, as
// for a folder, instead of waiting for the pipe's other end.
#include "core/file/FileApi.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

using namespace Halvorne;
using TestSupport::TempDir;

namespace
{
// Runs the call; when it is still blocked after a few seconds, opens both ends of the
// pipe so it can return, and reports that it blocked.
bool ReturnsWithoutBlocking(const std::string& pipe, const std::function<void()>& call)
{
    // Both threads touch these flags, hence the atomics. The result reads rescued only after the
    // join, when the helper can no longer change it.
    std::atomic<bool> done{false};
    std::atomic<bool> rescued{false};
    std::thread rescue([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done.load() && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A call may open the pipe more than once, so the rescue repeats until done is set. If
        // done came before the deadline, this loop is never entered and rescued stays false.
        while (!done.load())
        {
            rescued = true;
            // On Linux a pipe opened for both reading and writing needs no partner and serves as
            // one, so a blocked open for either direction gets through. The end stays open for 50
            // ms to let that happen.
            const int end = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (end >= 0)
            {
                ::close(end);
            }
        }
    });
    call();
    // Must come before the join, since the helper leaves its loops only when it sees this flag.
    done = true;
    rescue.join();
    return !rescued.load();
}

// Gives each test a fresh folder with a named pipe and a bound socket in it. Target() is only a
// name there, which no set-up step creates.
class PipesAreNoFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkfifo(Pipe().c_str(), 0644), 0);
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_socket, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(Socket().size(), sizeof address.sun_path);
        // The extra byte copies the terminating zero. The strict size check above leaves room for
        // it.
        std::memcpy(address.sun_path, Socket().c_str(), Socket().size() + 1);
        ASSERT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    void TearDown() override { ::close(m_socket); }

    std::string Pipe() const { return m_dir / "pipe"; }
    std::string Socket() const { return m_dir / "socket"; }
    std::string Target() const { return m_dir / "copy"; }

    TempDir m_dir;
    int m_socket = -1;
};
} // namespace

TEST_F(PipesAreNoFiles, OpenFailsForEveryModeAsForAFolder)
{
    const u32 modes[] = {
        File::OPEN_EXISTING | File::OPEN_READ,
        File::OPEN_EXISTING | File::OPEN_WRITE,
        File::OPEN_EXISTING | File::OPEN_READ | File::OPEN_WRITE,
        File::OPEN_READ | File::OPEN_WRITE | File::OPEN_TRUNCATE,
    };
    for (const std::string& path : {Pipe(), Socket()})
    {
        for (const u32 mode : modes)
        {
            File::File* file = nullptr;
            // Starts as true, so a call that never stored its answer would fail the check below.
            bool opened = true;
            EXPECT_TRUE(ReturnsWithoutBlocking(Pipe(), [&] { opened = File::Open(path.c_str(), mode, &file); }))
                << path << " mode " << mode;
            EXPECT_FALSE(opened) << path << " mode " << mode;
            EXPECT_EQ(file, nullptr);
            if (opened)
            {
                File::Close(file);
            }
        }
    }
}

TEST_F(PipesAreNoFiles, CopyAndIsReadOnlyFail)
{
    for (const std::string& path : {Pipe(), Socket()})
    {
        bool copied = true;
        EXPECT_TRUE(ReturnsWithoutBlocking(Pipe(), [&] { copied = File::Copy(path.c_str(), Target().c_str(), true); }))
            << path;
        EXPECT_FALSE(copied) << path;
        // Nothing creates the target beforehand, so finding it here would mean that the refused
        // copy left something behind.
        EXPECT_NE(::access(Target().c_str(), F_OK), 0) << path;
        bool readOnly = true;
        EXPECT_TRUE(ReturnsWithoutBlocking(Pipe(), [&] { readOnly = File::IsReadOnly(path.c_str()); })) << path;
        EXPECT_FALSE(readOnly) << path;
    }
}

TEST_F(PipesAreNoFiles, AFileOpenedForReadingBlocksAgainOnItsDescriptor)
{
    const std::string path = m_dir / "file";
    TestSupport::WriteFile(path, "data");
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::OPEN_EXISTING | File::OPEN_READ, &file));
    // A failed fcntl returns -1, which has every bit set, so that would fail this check too.
    EXPECT_EQ(::fcntl(file->descriptor, F_GETFL) & O_NONBLOCK, 0);
    File::Close(file);
}
