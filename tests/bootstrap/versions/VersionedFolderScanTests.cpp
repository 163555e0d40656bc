/*
 * Checks the search for the highest-numbered versioned folder beside an application. A fixture
 * lays out folders in a temporary directory, and each scan starts from the path of the unversioned
 * application with a bit mask of the wanted kinds. The cases cover the choice of kind, the
 * fall-back when that kind is absent, and which entries count at all.
 */
#include "bootstrap/versions/VersionedFolderScan.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Bootstrapper;

namespace
{
class VersionedFolderScanTest : public ::testing::Test
{
protected:
    // Without the application inside, the folder is one that a scan has to pass over.
    void Folder(const std::string& name, bool withApp = true)
    {
        std::filesystem::create_directories(m_dir.Path() + "/" + name);
        if (withApp)
        {
            std::filesystem::create_directories(m_dir.Path() + "/" + name + "/Agent.app");
        }
    }
    // Gives the highest number found, or -1 when no folder counts.
    int Scan(int mask)
    {
        VersionedFolderScan scan(mask);
        scan.Scan((m_dir.Path() + "/Agent.app").c_str());
        return scan.GetNumber();
    }

    TestSupport::TempDir m_dir;
};
} // namespace

TEST_F(VersionedFolderScanTest, KindsAndFallBack)
{
    Folder("Agent.app", false);
    Folder("Agent.12");
    Folder("Agent.beta.15");
    Folder("Agent.ptr.3");
    // Bit 1 selects releases, 2 beta and 4 ptr, and an empty mask acts as 1. With several bits the
    // highest number wins: 6 takes beta 15 over ptr 3, and -1 has all bits set, so 15 also beats
    // release 12.
    const std::pair<int, int> cases[] = {{1, 12}, {0, 12}, {2, 15}, {4, 3}, {6, 15}, {-1, 15}};
    for (const auto& [mask, expected] : cases)
    {
        EXPECT_EQ(Scan(mask), expected) << mask;
    }
    std::filesystem::remove_all(m_dir.Path() + "/Agent.12");
    EXPECT_EQ(Scan(1), 15); // nothing of the wanted kind: every kind
}

TEST_F(VersionedFolderScanTest, NamesThatCountAndNamesThatDoNot)
{
    Folder("Agent.foo.7");      // a release with a word
    Folder("Agent.x");          // a kind, but no number
    Folder("Agent.20", false);  // no application inside
    Folder("AGENT.BETA.9");     // prefixes in any case
    std::ofstream(m_dir.Path() + "/Agent.30") << "a file";
    Folder("Agent.99999999999"); // beyond int32: no number
    // 20 and 30 are higher but do not count, one having no application inside and the other being
    // a plain file.
    EXPECT_EQ(Scan(1), 7);
    EXPECT_EQ(Scan(2), 9);

    VersionedFolderScan scan(2);
    scan.Scan((m_dir.Path() + "/Agent.app").c_str());
    EXPECT_TRUE(scan.Found());
    // The path keeps the spelling found on disk, though the prefix is matched in any case.
    EXPECT_EQ(scan.GetPath(), m_dir.Path() + "/AGENT.BETA.9/Agent.app");
    EXPECT_EQ(scan.ClassifyEntry("Agent.beta.1"), VersionedFolderScan::KIND_BETA);
    EXPECT_EQ(scan.ClassifyEntry("Other.1"), VersionedFolderScan::KIND_NONE);
    // With no digits after the prefix the number is 0.
    EXPECT_EQ(scan.ParseNumber("Agent.beta."), 0);
}

TEST_F(VersionedFolderScanTest, EmptyFolderAndNullPath)
{
    EXPECT_EQ(Scan(1), -1);
    VersionedFolderScan scan(0);
    scan.Scan(nullptr);
    EXPECT_FALSE(scan.Found());
    // The empty mask is replaced by the release kind, so this holds although nothing was scanned.
    EXPECT_EQ(scan.GetKindMask(), 1);
}
