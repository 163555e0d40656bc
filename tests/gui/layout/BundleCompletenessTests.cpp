// What the completeness check makes of a bundle's resources on disk: a resource that is
// missing is missing, but one that is there and cannot be used (unreadable, no regular
// file) is damaged, named with what stands in the way.

#include "gui/layout/BundleCompleteness.h"

#include "tests/support/OtherUser.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace
{
// A user with no claim on the bundle's files: it reads what others may read.
constexpr uid_t kReader = 65534;

constexpr const char* kLayout = R"({"screen": [{"frame": {"bounds": [0, 0, 600, 400]}}]})";

std::string Reason(const ui::BundleCheck& check, const std::string& file)
{
    const auto found = std::find_if(check.damaged.begin(), check.damaged.end(),
                                    [&file](const ui::DamagedResource& damaged) { return damaged.name == file; });
    return found == check.damaged.end() ? std::string("(not damaged)") : found->reason;
}

bool Missing(const ui::BundleCheck& check, const std::string& file)
{
    return std::find(check.missing.begin(), check.missing.end(), file) != check.missing.end();
}

TEST(BundleCompleteness, AResourceThatIsThereButCannotBeUsedIsDamagedNotMissing)
{
    TestSupport::TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0); // the reader may look inside
    const std::string bundle = dir / "Test.app";
    const std::string resources = bundle + "/Contents/Resources/";
    std::filesystem::create_directories(resources);
    for (const char* name : {"splash", "language", "bootstrap", "error"})
    {
        TestSupport::WriteFile(resources + "screen." + name + ".json", kLayout);
    }
    // Unreadable to all but root; a folder where the string table should be; no install
    // screen at all.
    TestSupport::WriteFile(resources + "screen.interstitial.json", kLayout);
    ASSERT_EQ(chmod((resources + "screen.interstitial.json").c_str(), 0), 0);
    TestSupport::WriteFile(resources + "screen.error.json", kLayout);
    ASSERT_EQ(chmod((resources + "screen.error.json").c_str(), 0), 0);
    std::filesystem::create_directory(resources + "Strings.bin");

    const auto steps = [&bundle] {
        const ui::BundleCheck check = ui::CheckBundleResourcesOf(bundle);
        EXPECT_EQ(Reason(check, "screen.error.json"), "it cannot be read (Permission denied)");
        EXPECT_FALSE(Missing(check, "screen.error.json"));
        // The optional screen as well: present and unusable is no leaving out.
        EXPECT_EQ(Reason(check, "screen.interstitial.json"), "it cannot be read (Permission denied)");
        EXPECT_EQ(Reason(check, "Strings.bin"), "it is no regular file");
        EXPECT_TRUE(Missing(check, "screen.install.json"));
        EXPECT_EQ(Reason(check, "screen.install.json"), "(not damaged)");
        EXPECT_EQ(Reason(check, "screen.splash.json"), "(not damaged)");
        EXPECT_FALSE(Missing(check, "screen.splash.json"));
        EXPECT_FALSE(check.Whole());
        return !::testing::Test::HasFailure();
    };
    // Root reads every file whatever its mode: the check runs as a user of its own.
    EXPECT_TRUE(TestSupport::IsRoot() ? TestSupport::RunAsUser(kReader, steps) == 0 : steps());
}
} // namespace
