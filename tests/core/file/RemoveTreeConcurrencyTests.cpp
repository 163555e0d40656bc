// Tree removal and folder creation while another thread swaps a folder of the tree for
// a link to a folder outside it: nothing outside is ever removed, changed or handed over.
#include "core/file/FileApi.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

using namespace Halvorne;
using TestSupport::TempDir;
using TestSupport::WriteFile;

namespace
{
// Swaps the folder at path for a link to target and back, as fast as it can, until
// stopped; the folder itself waits under a second name meanwhile.
class FolderSwapper
{
public:
    FolderSwapper(std::string path, std::string target) : m_path(std::move(path)), m_target(std::move(target))
    {
        m_thread = std::thread([this] {
            const std::string aside = m_path + ".aside";
            while (!m_stop.load(std::memory_order_relaxed))
            {
                if (::rename(m_path.c_str(), aside.c_str()) != 0)
                {
                    continue; // removed already
                }
                (void)::symlink(m_target.c_str(), m_path.c_str());
                std::this_thread::yield();
                (void)::unlink(m_path.c_str());
                (void)::rename(aside.c_str(), m_path.c_str());
                std::this_thread::yield();
            }
        });
    }
    ~FolderSwapper()
    {
        m_stop.store(true, std::memory_order_relaxed);
        m_thread.join();
    }
    FolderSwapper(const FolderSwapper&) = delete;
    FolderSwapper& operator=(const FolderSwapper&) = delete;

private:
    std::string m_path;
    std::string m_target;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct stat StatOf(const std::string& path)
{
    struct stat data{};
    EXPECT_EQ(::lstat(path.c_str(), &data), 0) << path;
    return data;
}

constexpr int kRounds = 400;
} // namespace

TEST(RemoveTreeConcurrency, AFolderSwappedForALinkDuringRemovalLeadsNowhereOutside)
{
    TempDir dir;
    const std::string outside = dir / "outside";
    const std::string victim = outside + "/victim";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    WriteFile(victim, "keep");
    ASSERT_EQ(::chmod(victim.c_str(), 0444), 0);
    const std::string tree = dir / "tree";
    for (int round = 0; round < kRounds; ++round)
    {
        ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
        // Files before the folder make the listing take a moment.
        for (int i = 0; i < 8; ++i)
        {
            WriteFile(tree + "/file" + std::to_string(i), "x");
        }
        ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0755), 0);
        WriteFile(tree + "/sub/inner", "x");
        {
            FolderSwapper swapper(tree + "/sub", outside);
            (void)File::RemoveDirectoryTree(tree.c_str(), true);
        }
        ASSERT_EQ(TestSupport::ReadFile(victim), "keep") << "round " << round << ": a file outside the tree went";
        ASSERT_EQ(StatOf(victim).st_mode & 07777, 0444u) << "round " << round << ": its mode changed";
        std::error_code ignored;
        std::filesystem::remove_all(tree, ignored);
    }
}

TEST(RemoveTreeConcurrency, AFolderMadeInAnElevatedRunIsHandedOverAndNothingElse)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "hand-over needs an elevated run";
    }
    constexpr uid_t kInvoking = 4321;
    TestSupport::ScopedEnvironment environment;
    environment.Unset("SUDO_UID");
    environment.Set("PKEXEC_UID", std::to_string(kInvoking));
    TempDir dir;
    const std::string outside = dir / "outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    // The user's own folder: only there does a folder root makes go to the user.
    const std::string parent = dir / "parent";
    ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
    ASSERT_EQ(::chown(parent.c_str(), kInvoking, kInvoking), 0);
    for (int round = 0; round < kRounds * 5; ++round)
    {
        const std::string name = "made" + std::to_string(round);
        // What the swapped-in link leads to: a folder of the same name, not ours to give.
        ASSERT_EQ(::mkdir((outside + "/" + name).c_str(), 0755), 0);
        {
            FolderSwapper swapper(parent, outside);
            (void)File::CreateDirectory((parent + "/" + name).c_str(), false, false);
        }
        ASSERT_EQ(StatOf(outside + "/" + name).st_uid, 0u) << "round " << round << ": a folder outside was handed over";
        // The folder may not have been made: the link was in place when it was looked for.
        struct stat made{};
        if (::stat((parent + "/" + name).c_str(), &made) == 0 && made.st_ino != StatOf(outside + "/" + name).st_ino)
        {
            EXPECT_EQ(made.st_uid, kInvoking) << "round " << round << ": the folder made was not handed over";
        }
    }
    // Without a race the folder made goes to the invoking user.
    ASSERT_TRUE(File::CreateDirectory((parent + "/plain").c_str(), false, false));
    EXPECT_EQ(StatOf(parent + "/plain").st_uid, kInvoking);
}
