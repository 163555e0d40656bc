// Folders reached without following links, and what an elevated run opens and makes
// with them: a linked folder anywhere on the way is refused there, as is a link in the
// file's own place, while an ordinary run (and any read) follows links as before.
#include "core/file/FolderWalk.h"
#include "core/file/PinnedBase.h"

#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"

#include "platform/MadeByRunMark.h"
#include "tests/support/FileTesting.h"
#include "tests/support/MadeByRun.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

using namespace Halvorne;
using TestSupport::ReadFile;
using TestSupport::TempDir;
using TestSupport::WriteFile;

namespace
{
// A tree with a link to a folder outside it ("elsewhere") in the middle of a path:
// base/real/inner, base/linked -> elsewhere, base/file, base/linked-file -> base/file.
class FolderWalkTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir / "base/real/inner");
        std::filesystem::create_directories(m_dir / "elsewhere/inner");
        std::filesystem::create_directory_symlink(m_dir / "elsewhere", m_dir / "base/linked");
        WriteFile(m_dir / "base/file", "file");
        std::filesystem::create_symlink(m_dir / "base/file", m_dir / "base/linked-file");
    }

    TempDir m_dir;
};

TEST_F(FolderWalkTests, EveryComponentIsAFolderNotALink)
{
    const std::string longName(NAME_MAX + 1, 'n');
    struct Case
    {
        std::string path;
        int error; // 0: opens
    } cases[] = {
        {m_dir / "base/real/inner", 0},
        {m_dir / "base//real/./inner/", 0},
        {m_dir / "base/linked/inner", ENOTDIR},
        {m_dir / "base/linked", ENOTDIR},
        {m_dir / "base/file", ENOTDIR},
        {m_dir / "base/missing/inner", ENOENT},
        {m_dir / ("base/" + longName), ENAMETOOLONG},
        {"/", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        errno = 0;
        const int fd = File::OpenFolderWithoutLinks(c.path.c_str(), c.path.size());
        if (c.error == 0)
        {
            ASSERT_GE(fd, 0) << std::strerror(errno);
            struct stat opened{};
            struct stat named{};
            ASSERT_EQ(::fstat(fd, &opened), 0);
            ASSERT_EQ(::stat(c.path.c_str(), &named), 0);
            EXPECT_EQ(opened.st_ino, named.st_ino);
            ::close(fd);
        }
        else
        {
            EXPECT_EQ(fd, -1);
            // A link is refused as not a folder (O_PATH with O_NOFOLLOW) or as a loop.
            EXPECT_TRUE(errno == c.error || (c.error == ENOTDIR && errno == ELOOP)) << std::strerror(errno);
        }
    }
    // Only the first length bytes count.
    const std::string path = m_dir / "base/real/inner";
    const int fd = File::OpenFolderWithoutLinks(path.c_str(), path.size() - std::string("/inner").size());
    ASSERT_GE(fd, 0);
    struct stat opened{};
    ASSERT_EQ(::fstat(fd, &opened), 0);
    ::close(fd);
    struct stat real{};
    ASSERT_EQ(::stat((m_dir / "base/real").c_str(), &real), 0);
    EXPECT_EQ(opened.st_ino, real.st_ino);
}

TEST_F(FolderWalkTests, TheParentOfAPathAndItsLeaf)
{
    const char* leaf = nullptr;
    const std::string inside = m_dir / "base/real/name";
    int fd = File::OpenParentWithoutLinks(inside.c_str(), &leaf);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(leaf, "name");
    ::close(fd);
    fd = File::OpenParentWithoutLinks("relative-name", &leaf);
    ASSERT_GE(fd, 0) << "the working folder";
    EXPECT_STREQ(leaf, "relative-name");
    ::close(fd);
    const std::string throughLink = m_dir / "base/linked/name";
    EXPECT_EQ(File::OpenParentWithoutLinks(throughLink.c_str(), &leaf), -1);
    const std::string endsInSlash = m_dir / "base/real/";
    EXPECT_EQ(File::OpenParentWithoutLinks(endsInSlash.c_str(), &leaf), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FolderWalkTests, AnElevatedRunWritesAndMakesFoldersThroughNoLink)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    TestSupport::ScopedEnvironment environment;
    environment.Unset("SUDO_UID");
    environment.Set("PKEXEC_UID", "4343");
    struct Case
    {
        const char* what;
        std::string path;
        u32 mode;
        bool opens;
    } cases[] = {
        {"a file in a sound folder", m_dir / "base/real/new", 0x407, true},
        {"a file below a linked folder", m_dir / "base/linked/inner/new", 0x407, false},
        {"an existing file below a linked folder", m_dir / "base/linked/inner/old", 0x1003, false},
        {"a link in the file's place", m_dir / "base/linked-file", 0x1003, false},
        {"reading below a linked folder", m_dir / "base/linked/inner/old", 0x1001, true},
    };
    WriteFile(m_dir / "elsewhere/inner/old", "old");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        File::File* file = nullptr;
        const bool opened = File::Open(c.path.c_str(), c.mode, &file);
        EXPECT_EQ(opened, c.opens);
        if (opened)
        {
            EXPECT_TRUE(File::Close(file));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir / "elsewhere/inner/new"));
    EXPECT_EQ(ReadFile(m_dir / "elsewhere/inner/old"), "old");
    EXPECT_EQ(ReadFile(m_dir / "base/file"), "file");

    EXPECT_FALSE(File::CreateDirectory((m_dir / "base/linked/inner/made/deeper").c_str(), true, false));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "elsewhere/inner/made"));
    EXPECT_TRUE(File::CreateDirectory((m_dir / "base/real/made/deeper").c_str(), true, false));
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "base/real/made/deeper"));
}

// Whether the process is blocked in the system call of that number.
bool BlockedIn(pid_t pid, long call)
{
    const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
    return !text.empty() && std::atol(text.c_str()) == call;
}

TEST_F(FolderWalkTests, AnElevatedRunOpensNothingButARegularFileToRead)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    TestSupport::ScopedEnvironment environment;
    environment.Unset("SUDO_UID");
    environment.Set("PKEXEC_UID", "4343");
    // Where the user points root's reads (a game path, a media folder): a device, or a
    // link to one, is never opened (opening some starts hardware, a terminal may become
    // the run's own); a regular file is read, through a link as before.
    const std::string fifo = m_dir / "base/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    std::filesystem::create_symlink("/dev/null", m_dir / "base/device-link");
    const struct
    {
        const char* what;
        std::string path;
        bool opens;
    } cases[] = {
        {"a regular file", m_dir / "base/file", true},
        {"a link to a regular file", m_dir / "base/linked-file", true},
        {"a device", "/dev/null", false},
        {"a link to a device", m_dir / "base/device-link", false},
        {"a folder", m_dir / "base/real", false},
        {"a pipe", fifo, false},
    };
    const auto opensAsExpected = [&](const auto& c) {
        File::File* file = nullptr;
        const bool opened = File::Open(c.path.c_str(), 0x1001, &file);
        if (opened)
        {
            (void)File::Close(file);
        }
        return opened == c.opens;
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(opensAsExpected(c)) << c.what;
    }
    // The same where /proc is not mounted (a mount namespace of a child's own).
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::umount2("/proc", MNT_DETACH) != 0 || ::access("/proc/self/fd", F_OK) == 0)
        {
            ::_exit(100);
        }
        int wrong = 0;
        for (const auto& c : cases)
        {
            wrong += opensAsExpected(c) ? 0 : 1;
        }
        ::_exit(wrong);
    }
    int outcome = 0;
    ASSERT_EQ(::waitpid(child, &outcome, 0), child);
    if (!WIFEXITED(outcome) || WEXITSTATUS(outcome) != 100)
    {
        EXPECT_TRUE(WIFEXITED(outcome) && WEXITSTATUS(outcome) == 0) << "cases wrong without /proc";
    }
    // A writer waits at the pipe for a reader: an open for reading, even one refused once
    // made, lets it go. The refusal comes before any open.
    const std::string released = m_dir / "released";
    const pid_t writer = ::fork();
    if (writer == 0)
    {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0)
        {
            ::close(::open(released.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        }
        ::_exit(0);
    }
    ASSERT_GT(writer, 0);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return BlockedIn(writer, SYS_openat); }, std::chrono::seconds(10)));
    File::File* file = nullptr;
    EXPECT_FALSE(File::Open(fifo.c_str(), 0x1001, &file));
    ::usleep(200 * 1000);
    EXPECT_FALSE(std::filesystem::exists(released)) << "the pipe was opened";
    ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    int status = 0;
    ::waitpid(writer, &status, 0);
}

// A hard link at name in the user's folder to a file of root's the user may not touch,
// planted by the user; where the kernel forbids that (fs.protected_hardlinks), by root
// for the user, as a machine without that protection lets the user do.
bool PlantHardLink(uid_t user, const std::string& target, const std::string& name)
{
    if (TestSupport::RunAsUser(user, [&] { return ::link(target.c_str(), name.c_str()) == 0; }) == 0)
    {
        return true;
    }
    return ::link(target.c_str(), name.c_str()) == 0 && ::lchown(name.c_str(), user, user) == 0;
}

TEST_F(FolderWalkTests, AnElevatedRunWritesNoFileWithAnotherNameOrOfAnotherUser)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    constexpr uid_t kInvoking = 4343;
    constexpr uid_t kStranger = 4546;
    TestSupport::ScopedEnvironment environment;
    environment.Unset("SUDO_UID");
    environment.Set("PKEXEC_UID", std::to_string(kInvoking));
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
    const std::string secret = m_dir / "root-only/secret";
    std::filesystem::create_directories(m_dir / "root-only");
    WriteFile(secret, "root's");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string users = m_dir / "base/users";
    std::filesystem::create_directories(users);
    ASSERT_EQ(::chown(users.c_str(), kInvoking, kInvoking), 0);
    ASSERT_TRUE(PlantHardLink(kInvoking, secret, users + "/planted"));
    for (const auto& [name, owner] :
         {std::pair<const char*, uid_t>{"strangers", kStranger}, {"own", kInvoking}, {"roots", 0}})
    {
        WriteFile(users + "/" + name, "old");
        ASSERT_EQ(::chown((users + "/" + name).c_str(), owner, owner), 0);
    }
    const struct
    {
        const char* name;
        bool opens;
    } cases[] = {{"planted", false}, {"strangers", false}, {"own", true}, {"roots", true}, {"new", true}};
    for (const u32 mode : {0x402u, 0x1003u, 0x202u})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(mode));
            File::File* file = nullptr;
            const std::string path = users + "/" + c.name;
            const bool opened = File::Open(path.c_str(), mode, &file);
            EXPECT_EQ(opened, c.opens);
            if (opened)
            {
                u32 count = 3;
                EXPECT_TRUE(File::Write(file, "new", &count));
                EXPECT_TRUE(File::Close(file));
            }
        }
    }
    EXPECT_EQ(ReadFile(secret), "root's");
    EXPECT_EQ(ReadFile(users + "/strangers"), "old");
}

TEST_F(FolderWalkTests, AnOrdinaryRunFollowsLinksAsBefore)
{
    TestSupport::ScopedEnvironment environment;
    environment.Unset("SUDO_UID");
    environment.Unset("PKEXEC_UID");
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open((m_dir / "base/linked/inner/new").c_str(), 0x407, &file));
    EXPECT_TRUE(File::Close(file));
    EXPECT_TRUE(std::filesystem::exists(m_dir / "elsewhere/inner/new"));
    EXPECT_TRUE(File::CreateDirectory((m_dir / "base/linked/inner/made").c_str(), true, false));
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "elsewhere/inner/made"));
}
TEST_F(FolderWalkTests, AWalkNeverClimbsBack)
{
    const std::string climbing = m_dir / "base/real/../real/inner";
    errno = 0;
    EXPECT_EQ(File::OpenFolderWithoutLinks(climbing.c_str(), climbing.size()), -1);
    EXPECT_EQ(errno, EINVAL);
    const int base = ::open((m_dir / "base/real").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(base, 0);
    errno = 0;
    EXPECT_EQ(File::OpenFolderBelow(base, "inner/../..", 11), -1);
    EXPECT_EQ(errno, EINVAL);
    const char* leaf = nullptr;
    EXPECT_EQ(File::OpenParentWithoutLinks((m_dir / "base/real/..").c_str(), &leaf), -1);
    ::close(base);
}

TEST_F(FolderWalkTests, MissingFoldersAreMadeAsAskedAndNeverThroughALink)
{
    const struct
    {
        const char* what;
        std::string path;
        File::FolderWalkMake make;
        bool opens;
        std::string absent; // what does not exist afterwards
    } cases[] = {
        {"the last one", m_dir / "base/real/last", File::FOLDERWALK_MAKE_LAST, true, ""},
        {"not all with the last", m_dir / "base/real/a/b", File::FOLDERWALK_MAKE_LAST, false, m_dir / "base/real/a"},
        {"all", m_dir / "base/real/a/b/c", File::FOLDERWALK_MAKE_ALL, true, ""},
        {"none", m_dir / "base/real/none", File::FOLDERWALK_MAKE_NONE, false, m_dir / "base/real/none"},
        {"below a link", m_dir / "base/linked/made", File::FOLDERWALK_MAKE_ALL, false, m_dir / "elsewhere/made"},
        {"a link at the name", m_dir / "base/linked", File::FOLDERWALK_MAKE_LAST, false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int fd = File::OpenFolderWithoutLinks(c.path.c_str(), c.path.size(), c.make);
        EXPECT_EQ(fd >= 0, c.opens) << std::strerror(errno);
        if (fd >= 0)
        {
            ::close(fd);
        }
        if (c.opens)
        {
            EXPECT_TRUE(std::filesystem::is_directory(c.path));
        }
        if (!c.absent.empty())
        {
            EXPECT_FALSE(std::filesystem::exists(c.absent));
        }
    }
}

TEST_F(FolderWalkTests, AFolderMadeGoesToTheUserOnlyWhereItsHolderIsTheUsers)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "only root makes folders for another user";
    }
    constexpr uid_t kUser = 4343;
    std::filesystem::create_directories(m_dir / "users");
    ASSERT_EQ(::chown((m_dir / "users").c_str(), kUser, kUser), 0);
    // Each folder made is marked as made for the user at once, and loses the mark when it
    // is handed over; one that stays root's keeps it, for the repair of a later run.
    const bool marks = TestSupport::TrustedMarksWork(m_dir.Path());
    const struct
    {
        std::string path;
        std::string made;
        uid_t owner;
    } cases[] = {
        {m_dir / "users/new", m_dir / "users/new", kUser},
        {m_dir / "users/new/deeper", m_dir / "users/new/deeper", kUser},
        {m_dir / "roots/new", m_dir / "roots", 0},
        {m_dir / "roots/new", m_dir / "roots/new", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.made);
        const int fd = File::OpenFolderWithoutLinks(c.path.c_str(), c.path.size(), File::FOLDERWALK_MAKE_ALL, kUser);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ::close(fd);
        struct stat info{};
        ASSERT_EQ(::lstat(c.made.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, c.owner);
        const int made = ::open(c.made.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(made, 0);
        EXPECT_EQ(Halvorne::Platform::IsMadeByRunFor(made, kUser), marks && c.owner == 0);
        EXPECT_EQ(TestSupport::HasMadeByRunMark(c.made), marks && c.owner == 0);
        ::close(made);
    }
}

TEST_F(FolderWalkTests, OnlyTheEmptyFolderJustMadeGoesToTheUser)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "only root makes folders for another user";
    }
    // The user owns the folder root makes one in, and keeps swapping a folder of root's
    // from the same folder (holding a file of root's) with the new one's name, to have
    // root hand over that folder in place of the one it made.
    constexpr uid_t kUser = 4545;
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
    const std::string top = m_dir / "race";
    std::filesystem::create_directories(top);
    const std::string holder = top + "/holder";
    const std::string victim = holder + "/victim";
    const std::string made = holder + "/new";
    TestSupport::StartedUser racer(kUser, [&] {
        for (;;)
        {
            (void)::renameat2(AT_FDCWD, victim.c_str(), AT_FDCWD, made.c_str(), RENAME_EXCHANGE);
        }
        return true;
    });
    ASSERT_GT(racer.Pid(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int handedOver = 0;
    int rounds = 0;
    for (; rounds < 8000 && handedOver == 0 && std::chrono::steady_clock::now() < deadline; ++rounds)
    {
        ASSERT_EQ(::mkdir(holder.c_str(), 0755), 0);
        ASSERT_EQ(::chown(holder.c_str(), kUser, kUser), 0);
        ASSERT_EQ(::mkdir(victim.c_str(), 0755), 0);
        WriteFile(victim + "/secret", "root's");
        ASSERT_EQ(::chmod((victim + "/secret").c_str(), 0600), 0);
        const int kept = ::open(victim.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int parent = ::open(holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(kept, 0);
        ASSERT_GE(parent, 0);
        (void)File::MakeFolderAt(parent, "new", kUser);
        struct stat info{};
        ASSERT_EQ(::fstat(kept, &info), 0);
        handedOver += info.st_uid != 0 || Halvorne::Platform::IsMadeByRunFor(kept, kUser) ? 1 : 0;
        ::close(kept);
        ::close(parent);
        // Out of the racer's reach before it goes.
        const std::string done = top + "/done";
        ASSERT_EQ(::rename(holder.c_str(), done.c_str()), 0);
        // A swap the racer began before the rename may still land inside it meanwhile.
        std::error_code ignored;
        for (int tries = 0; tries < 100 && std::filesystem::exists(done); ++tries)
        {
            (void)std::filesystem::remove_all(done, ignored);
        }
        ASSERT_FALSE(std::filesystem::exists(done));
    }
    EXPECT_EQ(handedOver, 0) << "root's folder went to the user, or was marked for it, in round " << rounds;
}

TEST_F(FolderWalkTests, APathUnderThePinnedBaseIsWalkedFromItsDescriptor)
{
    // The base is pinned, then renamed away and a link put in its place: a walk to a path
    // under it still reaches the pinned folder, never the link's target.
    const std::string base = m_dir / "base/real";
    ASSERT_TRUE(File::PinBase(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), base.c_str()));
    std::filesystem::rename(base, m_dir / "base/moved");
    std::filesystem::create_directory_symlink(m_dir / "elsewhere", base);
    const std::string inner = base + "/inner";
    const int fd = File::OpenFolderWithoutLinks(inner.c_str(), inner.size());
    File::UnpinBase();
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat opened{};
    struct stat moved{};
    ASSERT_EQ(::fstat(fd, &opened), 0);
    ASSERT_EQ(::stat((m_dir / "base/moved/inner").c_str(), &moved), 0);
    EXPECT_EQ(opened.st_ino, moved.st_ino);
    ::close(fd);
    // Nothing pinned: the same path meets the link and is refused.
    EXPECT_EQ(File::OpenFolderWithoutLinks(inner.c_str(), inner.size()), -1);
}
} // namespace
