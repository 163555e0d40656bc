// The bundle as built keeps its program the only executable of Contents/MacOS (its
// helper lies in a folder of its own), so a renamed bundle's program is still found, as
// the elevated restart looks for it.
#include "platform/Bundle.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

TEST(BundleLayout, ARenamedBundlesProgramIsFound)
{
    TestSupport::TempDir dir;
    const std::string renamed = dir / "Renamed Setup.app";
    std::filesystem::copy(HALVORNE_SETUP_BUNDLE, renamed, std::filesystem::copy_options::recursive);
    std::string executable;
    ASSERT_TRUE(Halvorne::Platform::FindBundleExecutable(renamed, &executable));
    EXPECT_EQ(executable, renamed + "/Contents/MacOS/Wyndmoor Setup");
    EXPECT_TRUE(std::filesystem::is_regular_file(renamed + "/Contents/MacOS/Helpers/halvorne-proxy-script"));
}
