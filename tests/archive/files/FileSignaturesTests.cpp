// Registering expected digests by name and finding blocks by their MD5.
#include "archive/files/FileSignatures.h"
#include "archive/files/SpecialFiles.h"
#include "archive/index/TableLoad.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

using namespace ArchiveTest;

TEST(FileSignaturesTest, DigestsAreRegisteredForArchiveFilesOnly)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = OpenBytes(dir, "s.vnq", BuildArchive({{"Data\\A.bin", "a"}, {"b", "b"}}, Options{}).bytes, 0);
    ASSERT_NE(h, 0u);
    const Halvorne::u8 digest[16] = {9, 8, 7};
    EXPECT_FALSE(SFileIsFileSigned("Data\\A.bin"));
    ASSERT_TRUE(SetFileSignature("Data\\A.bin", digest));
    EXPECT_TRUE(SFileIsFileSigned("data\\a.bin"));
    EXPECT_FALSE(SFileIsFileSigned("b"));
    {
        System_Vorna::ArchiveLock lock(h);
        EXPECT_TRUE(lock->digests.Contains("data\\a.bin"));
    }
    const int marker = Halvorne::Debug::ChainDepth();
    EXPECT_FALSE(SetFileSignature("missing", digest));
    EXPECT_TRUE(PushedText(marker, "SetFileSignature - GetFileBlockEntry returns 0"));
    SFileClearFileSignatures();
    EXPECT_FALSE(SFileIsFileSigned("Data\\A.bin"));
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(FileSignaturesTest, BlocksAreFoundByMd5FromAGivenIndex)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h =
        OpenBytes(dir, "m.vnq", BuildArchive({{"0", "x"}, {"1", "y"}, {"2", "x"}, {"3", "x"}}, Options{}).bytes, 0);
    ASSERT_NE(h, 0u);
    const Halvorne::u8 same[16] = {1, 2, 3};
    const Halvorne::u8 other[16] = {4};
    {
        System_Vorna::ArchiveLock lock(h);
        ASSERT_TRUE(System_Vorna::InitializeTables(lock.Get()));
        for (Halvorne::u32 block : {0u, 2u, 3u})
        {
            System_Vorna::SetEntryMd5(lock.Get(), block, same);
        }
        System_Vorna::SetEntryMd5(lock.Get(), 1, other);
    }
    const Halvorne::u32 any = 0xFFFFFFFFu;
    EXPECT_EQ(SFileFindBlockByMD5(h, same, &any), 0);
    const struct
    {
        Halvorne::u32 from;
        Halvorne::i32 block;
    } cases[] = {{0, 0}, {1, 2}, {3, 3}, {4, 3}, {100, 3}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(SFileFindBlockByMD5(h, same, &c.from), c.block) << c.from;
    }
    const Halvorne::u8 absent[16] = {0xEE};
    EXPECT_EQ(SFileFindBlockByMD5(h, absent, &any), -1);
    EXPECT_EQ(SFileFindBlockByMD5(0, same, &any), -1);
    EXPECT_TRUE(SFileCloseArchive(h));
}
