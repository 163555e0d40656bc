#include "platform/Elevation.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Halvorne::Platform;
using TestSupport::ScopedEnvironment;

namespace
{
TEST(ProgramOnPath, FirstExecutableInAnAbsoluteFolder)
{
    TestSupport::TempDir first;
    TestSupport::TempDir second;
    TestSupport::WriteFile(first / "tool", "not executable");
    TestSupport::WriteFile(second / "tool", "#!/bin/sh\n");
    ASSERT_EQ(chmod((second / "tool").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((first / "dir").c_str(), 0755), 0);

    ScopedEnvironment environment;
    environment.Set("PATH", "relative:" + first.Path() + "::" + second.Path() + "/");
    std::string found;
    ASSERT_TRUE(FindProgramOnPath("tool", &found));
    EXPECT_EQ(found, second / "tool");
    EXPECT_FALSE(FindProgramOnPath("dir", &found)) << "a folder is no program";
    EXPECT_FALSE(FindProgramOnPath("missing", &found));
    EXPECT_FALSE(FindProgramOnPath("sub/tool", &found));
    EXPECT_FALSE(FindProgramOnPath("", &found));
    EXPECT_FALSE(FindProgramOnPath(nullptr, &found));
}

TEST(ProgramOnPath, RelativeFolderIsSkipped)
{
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "tool", "#!/bin/sh\n");
    ASSERT_EQ(chmod((dir / "tool").c_str(), 0755), 0);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    ScopedEnvironment environment;
    environment.Set("PATH", ".");
    std::string found;
    EXPECT_FALSE(FindProgramOnPath("tool", &found));
    ASSERT_EQ(chdir(previous), 0);
}

TEST(InvokingUser, FromPkexecThenSudoOnlyAsRoot)
{
    struct Case
    {
        const char* pkexec;
        const char* sudo;
        bool found;
        uid_t uid;
    } cases[] = {
        {"1000", "2000", true, 1000}, {nullptr, "2000", true, 2000}, {"x", "2000", true, 2000},
        {"12x", nullptr, false, 0},   {"", nullptr, false, 0},       {"99999999999999", nullptr, false, 0},
        {"-1", nullptr, false, 0},    {nullptr, nullptr, false, 0},
    };
    for (const Case& c : cases)
    {
        ScopedEnvironment environment;
        c.pkexec ? environment.Set("PKEXEC_UID", c.pkexec) : environment.Unset("PKEXEC_UID");
        c.sudo ? environment.Set("SUDO_UID", c.sudo) : environment.Unset("SUDO_UID");
        uid_t uid = 0;
        const bool found = GetInvokingUser(&uid);
        if (geteuid() != 0)
        {
            EXPECT_FALSE(found) << "only an elevated run has an invoking user";
            continue;
        }
        EXPECT_EQ(found, c.found) << (c.pkexec ? c.pkexec : "-") << " " << (c.sudo ? c.sudo : "-");
        if (c.found)
        {
            EXPECT_EQ(uid, c.uid);
        }
    }
}
} // namespace
