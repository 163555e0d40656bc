// The services the files area lends the index: the "(listfile)" reader that the
// in-memory HET build calls when an archive is opened in the HET/BET form.
#include "archive/index/ArchiveLookup.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ArchiveTest;

namespace
{
struct ListfileCase
{
    const char* label;
    std::string listfile;
    long readmeBlock; // where the built HET finds "readme.txt"
};

// An empty listfile is read as an empty text (not a missing file): the build succeeds
// with no names, the classic hash table is freed as for any other built HET.
TEST(FileServicesTest, ListfileReaderFeedsTheHetBuildOnOpen)
{
    const ListfileCase cases[] = {
        {"empty", "", -1},
        {"one name", "readme.txt\r\n", 0},
    };
    for (const ListfileCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        TestSupport::TempDir dir;
        const std::vector<FileSpec> files = {{"readme.txt", "hello"}, {"(listfile)", c.listfile}};
        const ArchiveHandle h = OpenBytes(dir, "list.vnq", BuildArchive(files, Options{}).bytes, 0x800 | 0x400);
        ASSERT_NE(h, 0u);
        {
            System_Vorna::ArchiveLock lock(h);
            EXPECT_NE(lock->bet, nullptr);
            EXPECT_NE(lock->het, nullptr);
            EXPECT_TRUE(lock->hashes.empty());
            EXPECT_EQ(System_Vorna::FindBlockIndex(lock.Get(), "readme.txt"), c.readmeBlock);
        }
        EXPECT_TRUE(SFileCloseArchive(h));
    }
}
} // namespace
