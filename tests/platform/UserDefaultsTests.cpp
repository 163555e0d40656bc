/*
 * Reads booleans from a property list written into a temporary configuration folder, in the domain
 * named after the running executable.
 */
#include "platform/UserDefaults.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace Halvorne::Platform;

TEST(UserDefaults, TheProgramsOwnDomainAndItsBooleans)
{
    // A test program has no bundle: its domain is its executable's name.
    EXPECT_EQ(StandardUserDefaultsDomain(), "platform_UserDefaultsTests");
    TestSupport::TempDir dir;
    TestSupport::ScopedEnvironment environment;
    environment.Set("XDG_CONFIG_HOME", dir.Path());
    bool value = true;
    // The list does not exist yet, so false means that nothing was found, not that the value is
    // false.
    EXPECT_FALSE(ReadUserDefaultBool("DisableExceptionHandler", &value));
    std::ofstream(dir.Path() + "/platform_UserDefaultsTests.plist")
        << "<plist><dict><key>a</key><true/><key>b</key><false/><key>c</key><integer>0</integer>"
           "<key>d</key><string>YES</string><key>e</key><array/></dict></plist>";
    const std::pair<const char*, bool> cases[] = {{"a", true}, {"b", false}, {"c", false}, {"d", true}};
    for (const auto& [key, expected] : cases)
    {
        // A failed read ends the test here, since value would still hold the previous key's
        // answer.
        ASSERT_TRUE(ReadUserDefaultBool(key, &value)) << key;
        EXPECT_EQ(value, expected) << key;
    }
    // An array has no boolean reading and is reported like a missing key.
    EXPECT_FALSE(ReadUserDefaultBool("e", &value));
    EXPECT_FALSE(ReadUserDefaultBool("missing", &value));
}
