/*
 * Runs the image cache over a small bundle built on disk, with a back end that records the paths
 * it is asked to load. The fixture makes the folders, then the files, then the cache; the tests
 * read the recorded paths to tell which requests reached the back end.
 */
#include "gui/drawing/ImageCache.h"

#include "tests/gui/support/RecordingBackEnd.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
class ImageCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string bundle = m_dir / "Test.app";
        ASSERT_EQ(mkdir(bundle.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((bundle + "/Contents").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((bundle + "/Contents/Resources").c_str(), 0755), 0);
        TestSupport::WriteFile(bundle + "/Contents/Resources/logo.png", "png");
        TestSupport::WriteFile(bundle + "/Contents/Resources/plain", "raw");
        m_cache = std::make_unique<ui::ImageCache>(m_backEnd, bundle);
    }

    TestSupport::TempDir m_dir;
    TestSupport::RecordingBackEnd m_backEnd;
    std::unique_ptr<ui::ImageCache> m_cache;
};
} // namespace

TEST_F(ImageCacheTest, LoadsEachResourceOnceAndRemembersMissingOnes)
{
    const ui::ImageHandle logo = m_cache->Get("logo.png");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(m_cache->Get("logo.png"), logo);
    EXPECT_NE(m_cache->Get("plain"), nullptr);
    EXPECT_EQ(m_cache->Get("missing.png"), nullptr);
    EXPECT_EQ(m_cache->Get("missing.png"), nullptr);
    // Five requests but two loads: the repeated logo came from the cache, and the missing file
    // never reached the back end.
    ASSERT_EQ(m_backEnd.loaded.size(), 2u);
    EXPECT_EQ(m_backEnd.loaded[0], m_dir / "Test.app/Contents/Resources/logo.png");
}

TEST_F(ImageCacheTest, NamesThatLeaveTheResourcesAreNeverLoaded)
{
    TestSupport::WriteFile(m_dir / "Test.app/Contents/secret.png", "png");
    // The secret file does exist, so a null result for its paths comes from refusing the name.
    for (const char* name : {"../secret.png", "..", ".", "", ".png", "a/../../secret.png"})
    {
        EXPECT_EQ(m_cache->Get(name), nullptr) << name;
    }
    EXPECT_TRUE(m_backEnd.loaded.empty());
}

TEST_F(ImageCacheTest, GetImageUsesTheInstalledCache)
{
    ui::SetImageCache(nullptr);
    EXPECT_EQ(ui::GetImage("logo.png"), nullptr);
    // The fixture keeps ownership, so the deleter does nothing; a normal one would free the cache
    // twice.
    ui::SetImageCache(std::shared_ptr<ui::ImageCache>(m_cache.get(), [](ui::ImageCache*) {}));
    EXPECT_NE(ui::GetImage("logo.png"), nullptr);
    // Uninstalled before the fixture destroys the cache, or the global pointer would outlive it.
    ui::SetImageCache(nullptr);
}
