// The listing queries on the process-wide manifest: what they list, the walk that stops
// when its function says so, and a manifest that is gone.
#include "streaming/manifest/FileManifest.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;

namespace
{
// Checks the listing queries against one small manifest held for the whole process. Set-up deletes
// whatever manifest is there, builds a new one from text, resolves it and then disables one file,
// so that six entries leave four to be listed. The tests compare the free functions with fixed
// lists and with the manifest object's own answers, and drive the walk through a callback that
// collects paths and can end it early. Because the manifest is shared process-wide, it is deleted
// again after each test.
class ManifestListing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DeleteManifest();
        FileManifest& manifest = GetManifest();
        manifest.SetBaseDirectory(m_dir.Path());
        // Two of the six entries must stay out of the lists: zero.bin through its size, and
        // off.bin once it is disabled below.
        const std::string text = "serverpath=p\npath=packs/\n"
                                 "file=Data/One.bin\nsize=1\nname=one\npath=p\n"
                                 "file=Data/two.bin\nsize=2\nname=two\n"
                                 "file=Data/Sub/three.bin\nsize=3\n"
                                 "file=Data/zero.bin\nsize=0\n"
                                 "file=Data/off.bin\nsize=5\n"
                                 "file=top.bin\nsize=4\n";
        ASSERT_TRUE(manifest.ReadDirectFileFromBuffer(text.data(), text.size()));
        ASSERT_TRUE(manifest.Resolve());
        // The id is made from the full path under the base directory, not from the relative name
        // in the text.
        manifest.SetFileEnabled(FileManifest::FileId((m_dir / "Data/off.bin").c_str()), false);
    }
    void TearDown() override { DeleteManifest(); }

    static std::vector<std::string> Sorted(std::vector<std::string> names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }

    TestSupport::TempDir m_dir;
};

struct Walk
{
    // Far above the four files listed, so a walk with the default value runs to its end.
    int stopAfter = 1000;
    std::vector<std::string> paths;
};

bool Visit(void* data, const ManifestFileInfo& info)
{
    auto* walk = static_cast<Walk*>(data);
    walk->paths.push_back(info.localPath);
    // The path is stored before the count is compared, so the file that ends the walk is kept too:
    // with stopAfter 2 the calls return 1 < 2, true, then 2 < 2, false, leaving two paths.
    return static_cast<int>(walk->paths.size()) < walk->stopAfter;
}
} // namespace

TEST_F(ManifestListing, TheFreeFormsListWhatTheProcessManifestHolds)
{
    FileManifest& manifest = GetManifest();
    EXPECT_EQ(Sorted(ListLocalPaths()),
              Sorted({m_dir / "Data/One.bin", m_dir / "Data/two.bin", m_dir / "Data/Sub/three.bin", m_dir / "top.bin"}))
        << "enabled files of non-zero size only";
    // Not sorted, unlike the check above: both forms must agree on the order as well.
    EXPECT_EQ(ListLocalPaths(), manifest.ListLocalPaths());
    // Paths come back relative to the base directory, and Data/Sub/three.bin is absent because
    // subdirectories are not entered.
    EXPECT_EQ(ListFilesInDirectory((m_dir / "Data").c_str()), (std::vector<std::string>{"Data/One.bin", "Data/two.bin"}));
    EXPECT_EQ(ListDirectoriesBelow(m_dir.Path().c_str()), (std::vector<std::string>{"Data/", "Data/Sub/"}));
    EXPECT_TRUE(ListFilesInDirectory(nullptr).empty());
    EXPECT_TRUE(ListDirectoriesBelow(nullptr).empty());

    const std::vector<ManifestFileInfo> files = ListFiles();
    ASSERT_EQ(files.size(), 4u);
    const auto one = std::find_if(files.begin(), files.end(),
                                  [&](const ManifestFileInfo& info) { return info.localPath == m_dir / "Data/One.bin"; });
    ASSERT_NE(one, files.end());
    EXPECT_STREQ(one->remoteRelativePath, "packs/one") << "the resolved remote path, then the remote name";
    EXPECT_EQ(one->size, 1u);
}

TEST_F(ManifestListing, TheWalkGoesInIdOrderAndStopsWhenTheFunctionSaysSo)
{
    Walk all;
    EXPECT_TRUE(ForEachFile(Visit, &all));
    std::vector<std::string> inIdOrder;
    for (const ManifestFileInfo& info : GetManifest().ListFiles())
    {
        inIdOrder.emplace_back(info.localPath);
    }
    EXPECT_EQ(all.paths, inIdOrder);

    Walk two;
    two.stopAfter = 2;
    EXPECT_FALSE(ForEachFile(Visit, &two));
    EXPECT_EQ(two.paths.size(), 2u);
    EXPECT_FALSE(ForEachFile(nullptr, nullptr)) << "no function, no walk";
}

TEST_F(ManifestListing, AManifestThatWentListsNothing)
{
    DeleteManifest();
    Walk walk;
    // A walk with nothing to visit counts as completed and returns true, whereas a null function
    // returns false.
    EXPECT_TRUE(ForEachFile(Visit, &walk));
    EXPECT_TRUE(walk.paths.empty());
    EXPECT_TRUE(ListFiles().empty());
    EXPECT_TRUE(ListLocalPaths().empty());
    EXPECT_TRUE(ListDirectoriesBelow(m_dir.Path().c_str()).empty());
}
