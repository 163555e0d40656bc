/*
 * Checks how a program is looked up on PATH and how an elevated run learns which user started it.
 * Both read environment variables, so each test sets its own values first. The lookup tests pair
 * real files with PATH entries that must be passed over. The user test runs a table of variable
 * values through three functions that have to agree with each other, and its full expectations
 * apply only when the tests run as root.
 */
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
    // The entries are a relative folder, one whose "tool" lacks the execute bit, an empty entry,
    // and the right folder with a trailing slash. The expected result has that slash only once.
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
    // The program does exist in the working folder, so a failed lookup shows that "." was skipped,
    // not that the file was absent.
    environment.Set("PATH", ".");
    std::string found;
    EXPECT_FALSE(FindProgramOnPath("tool", &found));
    // The working folder belongs to the whole process, so it is put back for later tests and
    // before the temporary folder goes.
    ASSERT_EQ(chdir(previous), 0);
}

TEST(InvokingUser, FromPkexecThenSudoOnlyAsRootAndNeverAFallBack)
{
    // A variable that is set decides; one that names no usable user leaves the run
    // without one (it must fail closed), never falling back on the other variable.
    struct Case
    {
        // Null means the variable is unset, while "" means set but empty, which counts as set and
        // therefore unusable.
        const char* pkexec;
        const char* sudo;
        InvokingUserState state;
        // Compared for known users only. 4294967294 is the highest id accepted here; 4294967295
        // equals uid_t(-1), which POSIX calls use for "no id".
        uid_t uid;
    } cases[] = {
        {"1000", "2000", INVOKINGUSER_KNOWN, 1000},
        {nullptr, "2000", INVOKINGUSER_KNOWN, 2000},
        {"4294967294", nullptr, INVOKINGUSER_KNOWN, 4294967294u},
        {"x", "2000", INVOKINGUSER_UNUSABLE, 0},
        {"12x", nullptr, INVOKINGUSER_UNUSABLE, 0},
        {"", nullptr, INVOKINGUSER_UNUSABLE, 0},
        {"0", nullptr, INVOKINGUSER_UNUSABLE, 0},
        {nullptr, "0", INVOKINGUSER_UNUSABLE, 0},
        {"4294967295", nullptr, INVOKINGUSER_UNUSABLE, 0},
        {"99999999999999", nullptr, INVOKINGUSER_UNUSABLE, 0},
        {"-1", nullptr, INVOKINGUSER_UNUSABLE, 0},
        {" 1000", nullptr, INVOKINGUSER_UNUSABLE, 0},
        {nullptr, nullptr, INVOKINGUSER_NONE, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.pkexec ? c.pkexec : "-") + " " + (c.sudo ? c.sudo : "-"));
        ScopedEnvironment environment;
        c.pkexec ? environment.Set("PKEXEC_UID", c.pkexec) : environment.Unset("PKEXEC_UID");
        c.sudo ? environment.Set("SUDO_UID", c.sudo) : environment.Unset("SUDO_UID");
        uid_t uid = 0;
        std::string problem;
        const InvokingUserState state = ReadInvokingUser(&uid, &problem);
        // Without root every row must give NONE, whatever the variables say, and the rest of the
        // row does not apply.
        if (geteuid() != 0)
        {
            EXPECT_EQ(state, INVOKINGUSER_NONE) << "only an elevated run has an invoking user";
            continue;
        }
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(GetInvokingUser(&uid), c.state == INVOKINGUSER_KNOWN);
        if (c.state == INVOKINGUSER_KNOWN)
        {
            EXPECT_EQ(uid, c.uid);
        }
        EXPECT_EQ(GetInvokingUserProblem(&problem), c.state == INVOKINGUSER_UNUSABLE);
        if (c.state == INVOKINGUSER_UNUSABLE)
        {
            // The message must name the variable that decided: for "x" with "2000" that is
            // PKEXEC_UID, although SUDO_UID holds a good id.
            EXPECT_NE(problem.find(c.pkexec ? "PKEXEC_UID" : "SUDO_UID"), std::string::npos) << problem;
        }
    }
}
} // namespace
