// The tree repair while someone else renames inside the tree: whatever the names point
// at by the time the repair gets to them, nothing outside the tree is ever changed.
#include "core/file/Permissions.h"
#include "core/file/PinnedBase.h"

#include "platform/MadeByRunMark.h"
#include "tests/support/MadeByRun.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

using namespace Halvorne::File;
using namespace TestSupport;

namespace
{
constexpr int kRounds = 400;

struct stat StatOf(const std::string& path)
{
    struct stat info
    {
    };
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Swaps two names of a folder over and over (each swap is one atomic rename), until
// it is destroyed.
class NameSwapper
{
public:
    NameSwapper(std::string first, std::string second)
        : m_first(std::move(first)), m_second(std::move(second))
    {
        m_thread = std::thread(
            [this]
            {
                while (!m_stop.load(std::memory_order_relaxed))
                {
                    (void)renameat2(AT_FDCWD, m_first.c_str(), AT_FDCWD, m_second.c_str(), RENAME_EXCHANGE);
                }
            });
    }
    ~NameSwapper()
    {
        m_stop.store(true);
        m_thread.join();
    }
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

private:
    std::string m_first;
    std::string m_second;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class PermissionRepairRaces : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_environment.Unset("PKEXEC_UID");
        m_environment.Unset("SUDO_UID");
        ASSERT_EQ(mkdir(Tree().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(Outside().c_str(), 0755), 0);
    }

    std::string Tree() const { return m_dir / "tree"; }
    std::string Outside() const { return m_dir / "outside"; }

    TempDir m_dir;
    ScopedEnvironment m_environment;
};

// A folder of the tree and a link to a folder outside trade names while the repair
// walks: the folder behind the link is never walked.
TEST_F(PermissionRepairRaces, AFolderSwappedForALinkIsNeverWalkedThrough)
{
    WriteFile(Outside() + "/precious", "x");
    ASSERT_EQ(chmod((Outside() + "/precious").c_str(), 0400), 0);
    ASSERT_EQ(mkdir((Tree() + "/sub").c_str(), 0755), 0);
    WriteFile(Tree() + "/sub/inner", "x");
    ASSERT_EQ(symlink(Outside().c_str(), (Tree() + "/alias").c_str()), 0);
    {
        NameSwapper swapper(Tree() + "/sub", Tree() + "/alias");
        for (int round = 0; round < kRounds; ++round)
        {
            (void)SetTreePermissions(Tree().c_str(), false);
            ASSERT_EQ(StatOf(Outside() + "/precious").st_mode & 07777, 0400u) << "round " << round;
        }
    }
}

// In an elevated run a root file an earlier run left in the tree and a hard link of a
// root file outside trade names: only the file of the tree is handed over, even when the
// file outside bears a run's mark too.
TEST_F(PermissionRepairRaces, AHandOverNeverReachesAnotherFileThatTookTheName)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to own entries for other users";
    }
    if (!TestSupport::TrustedMarksWork(Tree()))
    {
        GTEST_SKIP() << "no trusted extended attributes on " << Tree();
    }
    constexpr uid_t kInvoking = 4243;
    m_environment.Set("PKEXEC_UID", std::to_string(kInvoking));
    // The run's base, where root's entries go to the user.
    ASSERT_TRUE(PinBase(open(Tree().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), Tree().c_str()));
    WriteFile(Outside() + "/system", "x");
    ASSERT_EQ(chmod((Outside() + "/system").c_str(), 0400), 0);
    ASSERT_TRUE(TestSupport::MarkMadeByRun(Outside() + "/system", kInvoking));
    ASSERT_EQ(link((Outside() + "/system").c_str(), (Tree() + "/second").c_str()), 0);
    WriteFile(Tree() + "/left", "x");
    const int left = open((Tree() + "/left").c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(left, 0);
    {
        NameSwapper swapper(Tree() + "/left", Tree() + "/second");
        for (int round = 0; round < kRounds; ++round)
        {
            // The tree's file is root's again, and marked, for every round.
            ASSERT_EQ(fchownat(left, "", 0, static_cast<gid_t>(-1), AT_EMPTY_PATH), 0);
            ASSERT_TRUE(Halvorne::Platform::MarkMadeByRun(left, kInvoking));
            (void)SetTreePermissions(Tree().c_str(), false);
            ASSERT_EQ(StatOf(Outside() + "/system").st_uid, 0u) << "round " << round;
            ASSERT_EQ(StatOf(Outside() + "/system").st_mode & 07777, 0400u) << "round " << round;
        }
    }
    close(left);
    UnpinBase();
}
} // namespace
