/*
 * Checks which path each folder getter gives for a chosen process environment. One table pairs the
 * getters with the variable that moves them and with their default, and two tests run through it:
 * with an absolute value, then with none, a relative one or an empty one. The remaining tests
 * cover a folder derived from another folder and a home found without HOME.
 */
#include "platform/SpecialFolders.h"

#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvorne::Platform;
using TestSupport::ScopedEnvironment;

namespace
{
using Getter = bool (*)(std::string*);

struct FolderCase
{
    const char* what;
    Getter get;
    const char* variable;
    std::string fallback; // with HOME=/home/tester and no variable
};

std::vector<FolderCase> Cases()
{
    return {
        {"preferences", GetConfigHome, "XDG_CONFIG_HOME", "/home/tester/.config"},
        {"user library", GetDataHome, "XDG_DATA_HOME", "/home/tester/.local/share"},
        {"temporary items", GetTemporaryFolder, "TMPDIR", "/tmp"},
        {"shared user data", GetSharedUserDataFolder, kSharedDataVariable, "/var/lib"},
        {"maker's shared folder", GetMakerSharedFolder, kSharedFolderVariable, "/var/lib/Halvorne"},
    };
}

TEST(SpecialFolders, VariableMovesEachFolder)
{
    for (const FolderCase& c : Cases())
    {
        ScopedEnvironment environment;
        environment.Set("HOME", "/home/tester");
        // Must come before the case's own variable is set: for the shared user data these are the
        // same variable, and the other order would remove the value under test.
        environment.Unset(kSharedDataVariable);
        environment.Set(c.variable, "/somewhere/else//");
        std::string folder;
        ASSERT_TRUE(c.get(&folder)) << c.what;
        EXPECT_EQ(folder, "/somewhere/else") << c.what << ": trailing separators dropped";
    }
}

TEST(SpecialFolders, DefaultsWithoutOrWithARelativeVariable)
{
    // The null pointer stands for an unset variable; its cast gives the list a single element
    // type.
    for (const char* value : {static_cast<const char*>(nullptr), "relative/path", ""})
    {
        for (const FolderCase& c : Cases())
        {
            ScopedEnvironment environment;
            environment.Set("HOME", "/home/tester");
            // The maker's folder is built on the shared data folder, so a value left in either
            // variable would change its default.
            environment.Unset(kSharedDataVariable);
            environment.Unset(kSharedFolderVariable);
            if (value)
            {
                environment.Set(c.variable, value);
            }
            else
            {
                environment.Unset(c.variable);
            }
            std::string folder;
            ASSERT_TRUE(c.get(&folder)) << c.what;
            EXPECT_EQ(folder, c.fallback) << c.what << " with " << (value ? value : "no variable");
        }
    }
}

TEST(SpecialFolders, MakerFolderFollowsTheSharedDataFolder)
{
    ScopedEnvironment environment;
    environment.Unset(kSharedFolderVariable);
    environment.Set(kSharedDataVariable, "/srv/shared");
    std::string folder;
    ASSERT_TRUE(GetMakerSharedFolder(&folder));
    EXPECT_EQ(folder, "/srv/shared/Halvorne");
    // The root is all separator: the join must give one slash, not "//Halvorne".
    environment.Set(kSharedDataVariable, "/");
    ASSERT_TRUE(GetMakerSharedFolder(&folder));
    EXPECT_EQ(folder, "/Halvorne");
}

TEST(SpecialFolders, HomeFromThePasswordDatabase)
{
    ScopedEnvironment environment;
    environment.Unset("HOME");
    environment.Unset("XDG_CONFIG_HOME");
    std::string home;
    ASSERT_TRUE(GetHomeFolder(&home)) << "the test user has a home entry";
    EXPECT_EQ(home.front(), '/');
    std::string config;
    ASSERT_TRUE(GetConfigHome(&config));
    // A home of "/" is dropped before joining, so "/.config" is expected rather than "//.config".
    EXPECT_EQ(config, (home == "/" ? "" : home) + "/.config");
}
} // namespace
