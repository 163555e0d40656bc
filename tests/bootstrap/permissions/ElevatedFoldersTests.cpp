// The elevated run's folder check: every folder from the install base down to the one
// asked about is looked at without following links, and only root's and the invoking
// user's folders pass. Needs root (chown, and the check only acts elevated).
#include "bootstrap/errors/BootstrapperException.h"
#include "bootstrap/permissions/ElevatedFolders.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace Bootstrapper
{
namespace
{
// Plain numbers suffice, since chown needs no account behind an id. The two must differ from each
// other and from root's 0.
constexpr uid_t kOtherUser = 4242;
constexpr uid_t kInvokingUser = 4343;

class ElevatedFoldersTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the chown calls there are made
        // only as root.
        if (geteuid() != 0)
        {
            GTEST_SKIP() << "the check acts in elevated runs only: run as root";
        }
        // With SUDO_UID removed, PKEXEC_UID alone names the invoking user, whatever way the test
        // run itself was elevated.
        m_environment.Unset("SUDO_UID");
        m_environment.Set("PKEXEC_UID", std::to_string(kInvokingUser));
        std::filesystem::create_directories(m_dir / "base/Setup/product/Logs");
        std::filesystem::create_directories(m_dir / "elsewhere");
    }

    std::string Path(const std::string& name) const { return m_dir / name; }

    TestSupport::ScopedEnvironment m_environment;
    TestSupport::TempDir m_dir;
};
} // namespace

TEST_F(ElevatedFoldersTests, EachFolderOnTheWayDownIsLookedAtWithoutFollowingLinks)
{
    // One row describes a single change to a fresh tree, the folder asked about and the expected
    // answer. In linked and chowned, both nullptr and "" mean no change of that kind.
    struct Case
    {
        const char* what;
        const char* linked;   // made a link to "elsewhere", when set
        const char* chowned;  // given to owner, when set
        uid_t owner;
        const char* folder;   // asked about, under "base"
        ElevatedFolderVerdict verdict;
        const char* offending;
    };
    // The offending folder is the topmost bad one, not the one asked about: with
    // base/Setup/product a link, a question about its Logs names base/Setup/product. Folders that
    // do not exist yet pass, and a trailing slash is dropped from the reported path.
    const Case cases[] = {
        {"root's folders", nullptr, nullptr, 0, "base/Setup/product/Logs", ELEVATEDFOLDER_SOUND, ""},
        {"the invoking user's", "", "base/Setup", kInvokingUser, "base/Setup/product/Logs", ELEVATEDFOLDER_SOUND,
         ""},
        {"not made yet", nullptr, nullptr, 0, "base/Agent/Agent.app", ELEVATEDFOLDER_SOUND, ""},
        {"the base a link", "base", nullptr, 0, "base", ELEVATEDFOLDER_LINK, "base"},
        {"the base a link, seen from below", "base", nullptr, 0, "base/Agent", ELEVATEDFOLDER_LINK, "base"},
        {"the log folder a link", "base/Setup/product/Logs", nullptr, 0, "base/Setup/product/Logs",
         ELEVATEDFOLDER_LINK, "base/Setup/product/Logs"},
        {"a link between", "base/Setup/product", nullptr, 0, "base/Setup/product/Logs", ELEVATEDFOLDER_LINK,
         "base/Setup/product"},
        {"another user's base", nullptr, "base", kOtherUser, "base/Setup/product/Logs", ELEVATEDFOLDER_FOREIGN,
         "base"},
        {"another user's log folder", nullptr, "base/Setup/product/Logs", kOtherUser, "base/Setup/product/Logs",
         ELEVATEDFOLDER_FOREIGN, "base/Setup/product/Logs"},
        {"another user's, given with a trailing slash", nullptr, "base/Setup", kOtherUser, "base/Setup/",
         ELEVATEDFOLDER_FOREIGN, "base/Setup"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A tree of its own for each row, because links and owners left by one row would change
        // the verdict of the next.
        TestSupport::TempDir dir;
        std::filesystem::create_directories(dir / "base/Setup/product/Logs");
        std::filesystem::create_directories(dir / "elsewhere/Setup/product/Logs");
        if (c.linked && *c.linked)
        {
            // The real folder has to go first: a link cannot be created under a name that is
            // taken.
            std::filesystem::remove_all(dir / c.linked);
            std::filesystem::create_directory_symlink(dir / "elsewhere", dir / c.linked);
        }
        if (c.chowned)
        {
            // Only this one folder changes hands; those below it stay root's, so the verdict must
            // come from the folder named.
            ASSERT_EQ(::chown((dir / c.chowned).c_str(), c.owner, c.owner), 0);
        }
        // Starts as a value no row expects, so a sound verdict passes only if the check empties
        // the string.
        std::string offending = "?";
        EXPECT_EQ(CheckElevatedFolder(dir / "base", dir / c.folder, offending), c.verdict);
        EXPECT_EQ(offending, *c.offending ? dir / c.offending : "");
    }
}

TEST_F(ElevatedFoldersTests, AFolderOutsideTheBaseIsJudgedAlone)
{
    // Had the base been on the way down, this foreign owner would turn the sound verdicts below
    // into ELEVATEDFOLDER_FOREIGN.
    ASSERT_EQ(::chown(Path("base").c_str(), kOtherUser, kOtherUser), 0);
    std::string offending;
    // An Agent folder given elsewhere: the base above is not its way down.
    EXPECT_EQ(CheckElevatedFolder(Path("base"), Path("elsewhere"), offending), ELEVATEDFOLDER_SOUND);
    // A name that only starts like the base is not under it.
    std::filesystem::create_directories(Path("base2"));
    EXPECT_EQ(CheckElevatedFolder(Path("base"), Path("base2"), offending), ELEVATEDFOLDER_SOUND);
    std::filesystem::create_directory_symlink(Path("elsewhere"), Path("linked"));
    EXPECT_EQ(CheckElevatedFolder(Path("base"), Path("linked"), offending), ELEVATEDFOLDER_LINK);
    EXPECT_EQ(offending, Path("linked"));
}

TEST_F(ElevatedFoldersTests, TheRequirementThrowsTheCodeWithTheFolder)
{
    std::filesystem::create_directory_symlink(Path("elsewhere"), Path("base/Agent"));
    // Logs below it is still root's, so the second row can fail only through its parent, and the
    // exception has to name base/Setup rather than the folder asked for.
    ASSERT_EQ(::chown(Path("base/Setup").c_str(), kOtherUser, kOtherUser), 0);
    struct Case
    {
        const char* folder;
        int code;
        const char* directory;
    };
    const Case cases[] = {
        {"base/Agent", kElevatedFolderIsLinkCode, "base/Agent"},
        {"base/Setup/product/Logs", kElevatedFolderForeignCode, "base/Setup"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        try
        {
            RequireElevatedFolder(Path("base"), Path(c.folder));
            // Records the failure without leaving the loop, so the remaining row is still tried.
            ADD_FAILURE() << "no exception";
        }
        catch (const BootstrapperException& error)
        {
            EXPECT_EQ(error.GetCode(), c.code);
            EXPECT_EQ(error.GetDetails().at("directory"), Path(c.directory));
        }
    }
    // An empty folder name means there is nothing to check, even with the bad entries made above
    // still in place.
    EXPECT_NO_THROW(RequireElevatedFolder(Path("base"), ""));
}
} // namespace Bootstrapper
