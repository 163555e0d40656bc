// An elevated Setup (root) refuses, before it writes anything, an install base, Agent
// folder or log folder that is a symbolic link or another user's folder: the run ends on
// the error with the folder named, and the link's target stays untouched. A sound
// layout reaches the end of the start-up (a forced error there). Needs root.
#include "tests/bootstrap/statemachine/BootstrapTestSupport.h"

#include "bootstrap/catalogues/ErrorCodeText.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SharedDataMark.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace Bootstrapper
{
namespace
{
using BootstrapTest::TestRun;

constexpr uid_t kOtherUser = 4242;
constexpr uid_t kInvokingUser = 4343;
constexpr int kForcedCode = 41;

TEST(ElevatedStartupTests, LinksAndOtherUsersFoldersUnderTheBaseAreRefused)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "the refusal is of elevated runs: run as root";
    }
    TestSupport::ScopedEnvironment environment;
    environment.Unset("SUDO_UID");
    environment.Set("PKEXEC_UID", std::to_string(kInvokingUser));
    struct Case
    {
        const char* what;
        const char* linked; // under "shared", made a link to "target"
        const char* owned;  // under "shared", made (when missing) and given to owner
        uid_t owner;
        int code;
    };
    const Case cases[] = {
        {"a sound layout", nullptr, nullptr, 0, kForcedCode},
        {"the invoking user's base", nullptr, "Wyndmoor", kInvokingUser, kForcedCode},
        {"the install base a link", "Wyndmoor", nullptr, 0, 17},
        {"the Agent folder a link", "Wyndmoor/Agent", nullptr, 0, 17},
        {"the log folder a link", "Wyndmoor/Setup/voidrunner/Logs", nullptr, 0, 17},
        {"the install base another user's", nullptr, "Wyndmoor", kOtherUser, 18},
        {"the Agent folder another user's", nullptr, "Wyndmoor/Agent", kOtherUser, 18},
        {"the log folder another user's", nullptr, "Wyndmoor/Setup/voidrunner/Logs", kOtherUser, 18},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestRun run;
        run.options.error = kForcedCode;
        const std::string target = run / "target";
        std::filesystem::create_directories(target);
        // The shared data folder is there, as /var/lib is, and marked for the platform.
        ASSERT_TRUE(TestSupport::MarkSharedDataFolder(run / "shared"));
        std::string offending;
        if (c.linked)
        {
            offending = run / (std::string("shared/") + c.linked);
            std::filesystem::create_directories(std::filesystem::path(offending).parent_path());
            std::filesystem::create_directory_symlink(target, offending);
        }
        if (c.owned)
        {
            offending = run / (std::string("shared/") + c.owned);
            std::filesystem::create_directories(offending);
            ASSERT_EQ(::chown(offending.c_str(), c.owner, c.owner), 0);
        }
        run.Make();
        ASSERT_TRUE(run.RunToEnd());
        EXPECT_EQ(run.gui.GetError().first, GetErrorCodeText(c.code));
        if (c.code != kForcedCode)
        {
            EXPECT_NE(run.gui.GetError().second.find(offending), std::string::npos) << run.gui.GetError().second;
        }
        EXPECT_TRUE(std::filesystem::is_empty(target)) << "written through the link";
    }
}
} // namespace
} // namespace Bootstrapper
