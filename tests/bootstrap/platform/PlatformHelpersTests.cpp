/*
 * Tests the helpers for preferences, user identifiers, session hashes and UUID text. The
 * preference tests go through real property list files: they set or plant a value, read it back
 * through the helper, and then inspect the file itself. The remaining tests call the helpers
 * directly and check text formats and buffer limits.
 */
#include "bootstrap/platform/PlatformHelpers.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <filesystem>
#include <sstream>

#include <unistd.h>

using namespace Bootstrapper;

namespace
{
// Points XDG_CONFIG_HOME into a temporary directory, so that the tests read and write preference
// files there and not in the settings of the user running them. m_environment is declared after
// m_dir and is therefore destroyed first, while the directory still exists.
class PreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override { m_environment.Set("XDG_CONFIG_HOME", m_dir.Path() + "/config"); }
    std::string File(const std::string& name) const { return m_dir.Path() + "/config/" + name; }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TestSupport::TempDir m_dir;
    TestSupport::ScopedEnvironment m_environment;
};
} // namespace

TEST(PlatformHelpers, PreferenceKeys)
{
    // Backslashes become slashes and a single slash joins path and name: a separator already at
    // the end is not doubled, and an empty path adds none.
    EXPECT_EQ(Platform::MakePreferenceKey("Ostrel\\abc", "Locale"), "Ostrel/abc/Locale");
    EXPECT_EQ(Platform::MakePreferenceKey("Ostrel/", "Locale"), "Ostrel/Locale");
    EXPECT_EQ(Platform::MakePreferenceKey("Ostrel\\", "Locale"), "Ostrel/Locale");
    EXPECT_EQ(Platform::MakePreferenceKey("", "Locale"), "Locale");
}

TEST_F(PreferencesTest, SetThenGetThroughTheDomainFile)
{
    std::string value = "unchanged";
    EXPECT_FALSE(Platform::GetPreference("Ostrel\\p", "Locale", value));
    Platform::SetPreference("Ostrel\\p", "Locale", "deDE");
    Platform::SetPreference("Ostrel\\p", "Region", "EU & <more>");
    Platform::SetPreference("Ostrel\\p", "Locale", "frFR"); // replaces, keeps the other key
    EXPECT_TRUE(Platform::GetPreference("Ostrel\\p", "Locale", value));
    EXPECT_EQ(value, "frFR");
    // The value was set under Ostrel\p and is read as Ostrel/p, since both spellings make the same
    // key.
    EXPECT_TRUE(Platform::GetPreference("Ostrel/p", "Region", value));
    EXPECT_EQ(value, "EU & <more>");
    const std::string text = Read(File("net.wyndmoor.plist"));
    EXPECT_NE(text.find("<key>Ostrel/p/Locale</key>"), std::string::npos);
    EXPECT_EQ(text.find("Ostrel\\p"), std::string::npos);
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path() + "/config"))
    {
        (void)entry;
        ++files;
    }
    // The one file is the domain's property list; a leftover temporary would make the count 2.
    EXPECT_EQ(files, 1);
}

TEST_F(PreferencesTest, AValueOfAnotherKindIsNoString)
{
    std::filesystem::create_directories(m_dir.Path() + "/config");
    std::ofstream(File("net.wyndmoor.plist")) << "<plist><dict><key>n</key><integer>4</integer></dict></plist>";
    std::string value = "unchanged";
    // The empty path makes the key plain n, which does exist in the file, so the refusal comes
    // from its integer value and not from a missing key.
    EXPECT_FALSE(Platform::GetPreference("", "n", value));
    EXPECT_EQ(value, "unchanged");
}

TEST_F(PreferencesTest, TheUserIdIsKeptOnlyWhereTheReporterFileExists)
{
    const std::string first = Platform::GetUserUUID();
    const std::string second = Platform::GetUserUUID();
    EXPECT_EQ(first.size(), 36u);
    EXPECT_NE(first, second); // no file: a new identifier each time, nothing written
    EXPECT_FALSE(std::filesystem::exists(File(Platform::kUserIdFile)));

    std::ofstream(File(Platform::kUserIdFile)) << "<plist><dict><key>Other</key><true/></dict></plist>";
    // Now that the file exists, this call has to store its identifier, because the next one must
    // return the same text. The unrelated Other key must survive that write.
    const std::string stored = Platform::GetUserUUID();
    EXPECT_EQ(Platform::GetUserUUID(), stored);
    EXPECT_NE(Read(File(Platform::kUserIdFile)).find("<key>Other</key>"), std::string::npos);
    for (char c : stored)
    {
        EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << stored;
    }
}

TEST(PlatformHelpers, HashesAndUuids)
{
    char session[32];
    Platform::MakeSessionHash(session, sizeof session);
    EXPECT_GT(std::strlen(session), 0u);
    EXPECT_EQ(std::strspn(session, "0123456789"), std::strlen(session));
    char small[4];
    Platform::MakeSessionHash(small, sizeof small);
    // Four bytes hold three digits and the terminator, so the hash is cut to fit the buffer.
    EXPECT_EQ(std::strlen(small), 3u);

    unsigned char uuid[16];
    char text[37];
    // A UUID is 36 characters of text and needs 37 bytes with its terminator, so a size of 36 is
    // refused.
    EXPECT_FALSE(Platform::GenerateUuidText(text, 36));
    ASSERT_TRUE(Platform::GenerateUuidText(text, sizeof text));
    ASSERT_TRUE(Platform::ParseUuid(uuid, text));
    char again[37];
    // Text to bytes and back must give the same text, letter case included.
    ASSERT_TRUE(Platform::UuidToText(again, sizeof again, uuid));
    EXPECT_STREQ(again, text);
    EXPECT_FALSE(Platform::ParseUuid(uuid, "not a uuid"));
    EXPECT_EQ(Platform::GetCurrentUserIdText(), std::to_string(getuid()));
    EXPECT_EQ(Platform::NeedsElevation(), !Platform::IsAdmin());
}
