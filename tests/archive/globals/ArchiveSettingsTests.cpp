// The library-wide settings and the library's last error.
#include "archive/globals/ArchiveGlobals.h"
#include "core/base/ErrorChain.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Checks the limits, normalization and read-back of settings that are shared by the whole process.
// Since a changed value outlives its test, most switches are put back after use, and BasePath
// reads the stored path so that each change can be compared.
std::string BasePath()
{
    char buffer[300];
    SFileGetBasePath(buffer, sizeof(buffer));
    return buffer;
}

TEST(ArchiveSettingsTest, BasePathLengthsAndSeparators)
{
    // 258 characters plus the added separator and the terminating null make 260; one character
    // more is refused with 161.
    const std::string fits = "/" + std::string(257, 'a');
    ASSERT_EQ(fits.size(), 258u);
    EXPECT_TRUE(SFileSetBasePath(fits.c_str()));
    EXPECT_EQ(BasePath(), fits + "/");

    const int marker = Halvorne::Debug::ChainDepth();
    EXPECT_FALSE(SFileSetBasePath((fits + "b").c_str()));
    EXPECT_EQ(SFileGetLastError(), 161u);
    const auto records = Halvorne::Debug::ErrorsSince(marker);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0]->message, "SFileSetBasePath - SFILE_ERROR_BAD_PATHNAME");
    EXPECT_EQ(records[0]->code, 161);
    EXPECT_EQ(records[0]->facility, 4);

    // The added separator follows the one already in the path, a path ending in one gets no
    // second, and a path without separators gets a slash.
    EXPECT_TRUE(SFileSetBasePath("data\\cache"));
    EXPECT_EQ(BasePath(), "data\\cache\\");
    EXPECT_TRUE(SFileSetBasePath("/tmp/x/"));
    EXPECT_EQ(BasePath(), "/tmp/x/");
    EXPECT_TRUE(SFileSetBasePath("plain"));
    EXPECT_EQ(BasePath(), "plain/");
    EXPECT_TRUE(SFileSetBasePath(""));
    EXPECT_NE(BasePath(), "plain/");
}

TEST(ArchiveSettingsTest, LogFileLengths)
{
    // Three characters plus 256 make 259, which is accepted, while 260 is refused. Null is
    // accepted too.
    EXPECT_TRUE(SFileSetArchiveLogFile(("C:\\" + std::string(256, 'l')).c_str()));
    EXPECT_FALSE(SFileSetArchiveLogFile(std::string(260, 'l').c_str()));
    EXPECT_EQ(SFileGetLastError(), 161u);
    EXPECT_TRUE(SFileSetArchiveLogFile(nullptr));
}

TEST(ArchiveSettingsTest, SearchFlagsKeepTwoBits)
{
    SFileSetDefaultSearchFlags(0xFF);
    EXPECT_EQ(SFileGetDefaultSearchFlags(), 3u);
    // The stored value keeps all eight bits; the masking to 3 happens when the getter reads it.
    EXPECT_EQ(*SFileGetDefaultSearchFlagsAddress(), 0xFFu);
    SFileSetDefaultSearchFlags(0);
}

TEST(ArchiveSettingsTest, SwitchesAndLastError)
{
    SFileDisableRepair(true);
    EXPECT_TRUE(System_Vorna::RepairsDisabled());
    SFileDisableRepair(false);
    EXPECT_FALSE(System_Vorna::RepairsDisabled());
    SFileSetAttributesEnabled(false);
    EXPECT_TRUE(System_Vorna::AttributesDisabled());
    SFileSetAttributesEnabled(true);
    // Needs tests that ran earlier in the same process to have left the fallback on.
    EXPECT_TRUE(SFileGetReadFallback()) << "on from the start";
    SFileSetReadFallback(false);
    EXPECT_FALSE(SFileGetReadFallback());
    SFileSetReadFallback(true);
    EXPECT_TRUE(SFileGetReadFallback());
    SFileSetVerifyOnRead(1);
    EXPECT_EQ(SFileGetVerifyOnRead(), 1u);
    SFileSetVerifyOnRead(0);
    SFileSetLastError(1234);
    EXPECT_EQ(SFileGetLastError(), 1234u);
    char out[8];
    SFileNormalizePathSeparators("a\\b\\cdefghij", out, sizeof(out));
    // Eight bytes hold seven characters and the null, so the result is cut after "cde".
    EXPECT_STREQ(out, "a/b/cde");
}

TEST(ArchiveSettingsTest, WorkerCacheIsTheGlobalsOne)
{
    ASSERT_NE(GetArchiveWorkerCache(), nullptr);
    EXPECT_EQ(GetArchiveWorkerCache(), System_Vorna::GetArchiveGlobals()->workerCache);
    SetArchiveWorkerCacheMax(3);
    EXPECT_EQ(GetArchiveWorkerCache()->GetMax(), 3);
}
} // namespace
