// Registering expected digests by name (checked when the file is read) and finding
// blocks by their MD5.
#include "archive/files/FileRead.h"
#include "archive/files/FileSignatures.h"
#include "archive/files/SpecialFiles.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/index/TableLoad.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

using namespace ArchiveTest;

// Registers digests under file names, looks blocks up by digest and checks that a registered
// digest affects later reads. SetFileSignature takes only a name and finds the archive by itself,
// so the archive must be open first. The digest is then kept in that archive's record, which the
// tests inspect under an ArchiveLock held in its own block, so that it is released before the next
// call by handle or name.
TEST(FileSignaturesTest, DigestsAreRegisteredForArchiveFilesOnly)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = OpenBytes(dir, "s.vnq", BuildArchive({{"Data\\A.bin", "a"}, {"b", "b"}}, Options{}).bytes, 0);
    ASSERT_NE(h, 0u);
    const Halvorne::u8 digest[16] = {9, 8, 7};
    EXPECT_FALSE(SFileIsFileSigned("Data\\A.bin"));
    ASSERT_TRUE(SetFileSignature("Data\\A.bin", digest));
    // Registered with capitals and asked for in lower case: the case of a name makes no
    // difference.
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
        // The tables are prepared before digests are written into their entries.
        ASSERT_TRUE(System_Vorna::InitializeTables(lock.Get()));
        for (Halvorne::u32 block : {0u, 2u, 3u})
        {
            // The digests are set by hand and do not come from the contents. Blocks 0, 2 and 3
            // share one and block 1 has another, which leaves a gap in the run of matches.
            System_Vorna::SetEntryMd5(lock.Get(), block, same);
        }
        System_Vorna::SetEntryMd5(lock.Get(), 1, other);
    }
    const Halvorne::u32 any = 0xFFFFFFFFu;
    // With all bits set as the start index, the first match in the table is returned.
    EXPECT_EQ(SFileFindBlockByMD5(h, same, &any), 0);
    // The search takes the first match at or after the start: from 1 it passes block 1 and returns
    // 2. From 4 or 100 no match follows, and the last one, 3, is returned instead of -1.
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

TEST(FileSignaturesTest, ADigestCountsOrIsRefusedWhereTheTablesKeepNoSignatureFlag)
{
    // An archive on its HET and BET tables keeps the signature-registered flag only when
    // opened to (0x200); without it a registered digest could never be checked, so it is
    // refused rather than reported as set.
    TestSupport::TempDir dir;
    Options o;
    o.version = 3;
    o.hetBet = true;
    const std::string data(3000, 'd');
    const Bytes bytes = BuildArchive({{"f.bin", data}, {"g.bin", "g"}}, o).bytes;
    const Halvorne::u8 wrong[16] = {1, 2, 3};
    // Both settings apply beyond this archive, so they are put back after the loop. Checking on
    // read lets the wrong digest take effect, and repair is off so that the mismatch shows as a
    // plain failure.
    SFileSetVerifyOnRead(1);
    SFileDisableRepair(true);
    for (const bool keepsFlag : {false, true})
    {
        SCOPED_TRACE(keepsFlag);
        const ArchiveHandle h = OpenBytes(dir, keepsFlag ? "keeps.vnq" : "bare.vnq", bytes,
                                          0x800 | 0x400 | (keepsFlag ? 0x200 : 0));
        ASSERT_NE(h, 0u);
        {
            System_Vorna::ArchiveLock lock(h);
            ASSERT_NE(lock->bet, nullptr);
        }
        const int marker = Halvorne::Debug::ChainDepth();
        EXPECT_EQ(SetFileSignature("f.bin", wrong), keepsFlag);
        EXPECT_EQ(SFileIsFileSigned("f.bin"), keepsFlag);
        // The text ends in 1 where the missing name in the first test gave 0: the file was found,
        // but the signature was refused.
        EXPECT_EQ(PushedText(marker, "SetFileSignature - GetFileBlockEntry returns 1"), !keepsFlag);
        {
            System_Vorna::ArchiveLock lock(h);
            EXPECT_EQ(lock->digests.Contains("f.bin"), keepsFlag);
        }
        // A digest that was set is checked: the read of data that does not match it fails.
        void* buffer = nullptr;
        Halvorne::u32 size = 0;
        // With the flag, the wrong digest was registered and the load must fail. Without it
        // nothing was registered, so the same bytes load and are compared below.
        EXPECT_EQ(SFileLoadFile(h, "f.bin", &buffer, &size, 0, 0), !keepsFlag);
        if (buffer != nullptr)
        {
            EXPECT_EQ(std::string(static_cast<const char*>(buffer), size), data);
        }
        (void)SFileFreeBuffer(buffer);
        EXPECT_TRUE(SFileCloseArchive(h));
    }
    SFileDisableRepair(false);
    SFileSetVerifyOnRead(0);
}
