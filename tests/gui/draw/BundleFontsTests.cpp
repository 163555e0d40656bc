// The bundle's fontconfig file is found where the build puts it, and a bundle without
// one (or a broken file) leaves the back end on the system's fonts, still drawing.
#include "gui/draw/BundleFonts.h"
#include "gui/draw/CairoBackEnd.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
TEST(BundleFonts, TheBundlesFileIsFoundOrNone)
{
    TestSupport::TempDir dir;
    const std::string bundle = dir / "Test.app";
    ASSERT_EQ(mkdir(bundle.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((bundle + "/Contents").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((bundle + "/Contents/Resources").c_str(), 0755), 0);
    EXPECT_EQ(ui::BundleFontConfig(bundle), "");
    TestSupport::WriteFile(bundle + "/Contents/Resources/fonts.conf", "<fontconfig>broken");
    EXPECT_EQ(ui::BundleFontConfig(bundle), bundle + "/Contents/Resources/fonts.conf");

    // A file that does not load: the system's fonts measure the text instead.
    ui::CairoBackEnd backEnd(ui::BundleFontConfig(bundle));
    EXPECT_GT(backEnd.MeasureText("Install", "Halvorne", 14, 200).w, 10);
}
} // namespace
