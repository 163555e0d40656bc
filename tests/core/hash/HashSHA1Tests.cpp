/*
 * Checks SHA-1 against published digests and checks that split input gives the one-shot digest.
 * The choice of block function lies outside the contexts and is shared by all tests, so the
 * fixture selects a path before each test body and puts the earlier one back afterwards. Within a
 * test, a context goes through SHA1Init, updates in message order, and SHA1Final. References for
 * Pattern data are computed on the selected path too, so the literal digests are what tie the two
 * paths to the same values.
 */
#include "core/hash/HashSHA1.h"

#include "tests/support/HexText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Hash;
using TestSupport::ToHex;

namespace
{
struct Vector
{
    const char* message;
    const char* digest;
};

const Vector kVectors[] = {
    // FIPS 180-1, appendices A and B.
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    // The empty message and lengths around the padding limits (55, 56 and 64 bytes).
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"1234567890123456789012345678901234567890123456789012345", "827a683fdfdbef225a2421078b7789b134c7eafa"},
    {"12345678901234567890123456789012345678901234567890123456", "0a84666b66e843a4146088fb46aabaa998b4c2b1"},
    {"1234567890123456789012345678901234567890123456789012345678901234",
     "c71490fc24aa3d19e11282da77032dd9cdb33103"},
};

// Only an array of exactly 20 bytes binds to this parameter, so sizeof covers the whole digest.
std::string Hex(const u8 (&digest)[20])
{
    return ToHex(digest, sizeof digest);
}

std::vector<u8> Pattern(std::size_t length)
{
    std::vector<u8> bytes(length);
    for (std::size_t n = 0; n < length; ++n)
    {
        // The added high part of n keeps the bytes from repeating every 256: byte 1 is 151, while
        // byte 257 is 151 + 1 = 152.
        bytes[n] = static_cast<u8>(n * 151 + (n >> 8));
    }
    return bytes;
}

// Every test runs on each block function the processor has, so the SHA-extensions
// path and the portable one are held to the same vectors.
class HashSHA1 : public testing::TestWithParam<SHA1Path>
{
protected:
    void SetUp() override
    {
        // Must come before the selection and the skip. GoogleTest calls TearDown even when SetUp
        // skips the test, and TearDown needs the saved path by then.
        m_saved = SHA1ActivePath();
        if (!SHA1SelectPath(GetParam()))
        {
            GTEST_SKIP() << "this processor has no " << SHA1PathName(GetParam()) << " path";
        }
    }
    void TearDown() override
    {
        // The saved path was active before, so selecting it again has to succeed. If it did not,
        // later tests would start on the wrong path.
        EXPECT_TRUE(SHA1SelectPath(m_saved));
    }

private:
    SHA1Path m_saved = SHA1_PATH_PORTABLE;
};
} // namespace

// The function supplies the last part of each test name. GoogleTest needs these names to be unique
// within the suite, so a further path would need a name of its own here.
INSTANTIATE_TEST_SUITE_P(Paths, HashSHA1, testing::Values(SHA1_PATH_PORTABLE, SHA1_PATH_EXTENSIONS),
                         [](const testing::TestParamInfo<SHA1Path>& info)
                         { return info.param == SHA1_PATH_PORTABLE ? "Portable" : "Extensions"; });

// A plain TEST, so no path is selected for it. It sees the choice made at start even after the
// other tests have run, because the fixture restores that choice each time.
TEST(HashSHA1Path, TheBestAvailablePathIsChosenAtStart)
{
    EXPECT_TRUE(SHA1PathAvailable(SHA1_PATH_PORTABLE));
    EXPECT_EQ(SHA1ActivePath(), SHA1PathAvailable(SHA1_PATH_EXTENSIONS) ? SHA1_PATH_EXTENSIONS : SHA1_PATH_PORTABLE);
}

TEST_P(HashSHA1, PublishedVectorsThroughEveryEntryPoint)
{
    for (const Vector& v : kVectors)
    {
        SCOPED_TRACE(v.message);
        u8 digest[20];
        SHA1(digest, v.message, static_cast<u32>(std::strlen(v.message)));
        EXPECT_EQ(Hex(digest), v.digest);

        SHA1String(digest, v.message);
        EXPECT_EQ(Hex(digest), v.digest);

        SHA1Context context;
        SHA1Init(&context);
        SHA1UpdateString(&context, v.message);
        SHA1Final(&context, digest);
        EXPECT_EQ(Hex(digest), v.digest);
    }
}

TEST_P(HashSHA1, MillionAsInUnevenPieces)
{
    const std::string piece(1001, 'a');
    SHA1Context context;
    SHA1Init(&context);
    // 999 pieces of 1001 bytes make 999999, which leaves one byte for the update after the loop.
    // As 1001 is 15 * 64 + 41, the pieces begin at changing positions within a block.
    u32 left = 1000000;
    for (; left >= piece.size(); left -= static_cast<u32>(piece.size()))
    {
        SHA1Update(&context, piece.data(), static_cast<u32>(piece.size()));
    }
    SHA1Update(&context, piece.data(), left);
    u8 digest[20];
    SHA1Final(&context, digest);
    EXPECT_EQ(Hex(digest), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_P(HashSHA1, SplitUpdatesFromAnyAlignmentMatchOneShot)
{
    const std::vector<u8> data = Pattern(300);
    // The limits follow from 9 bytes of padding and length: 55 + 9 = 64 fills one block and 119 +
    // 9 = 128 fills two, while 56 and 120 each spill into one more.
    const u32 lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 200, 300};
    const u32 cuts[] = {0, 1, 3, 55, 56, 63, 64, 65, 127, 128, 129};
    for (u32 offset = 0; offset < 4; ++offset)
    {
        std::vector<u8> shifted(offset + data.size());
        std::memcpy(shifted.data() + offset, data.data(), data.size());
        const u8* p = shifted.data() + offset;
        for (u32 length : lengths)
        {
            u8 expected[20];
            // The reference reads the unshifted data in one call, so both the offset and the cut
            // are ruled out as influences on it.
            SHA1(expected, data.data(), length);
            for (u32 cut : cuts)
            {
                // The unsigned length - cut below would wrap if the cut lay beyond the end.
                if (cut > length)
                {
                    continue;
                }
                SCOPED_TRACE(testing::Message()
                             << "offset " << offset << " length " << length << " cut " << cut);
                SHA1Context context;
                SHA1Init(&context);
                SHA1Update(&context, p, cut);
                // An empty update must leave the pending bytes and the count as they were, also
                // when the cut falls on a block boundary.
                SHA1Update(&context, p + cut, 0);
                SHA1Update(&context, p + cut, length - cut);
                u8 digest[20];
                SHA1Final(&context, digest);
                EXPECT_EQ(Hex(digest), Hex(expected));
            }
        }
    }
}

TEST_P(HashSHA1, FinalLeavesTheRunningDigestUsable)
{
    SHA1Context context;
    SHA1Init(&context);
    SHA1UpdateString(&context, "ab");
    u8 first[20];
    u8 again[20];
    SHA1Final(&context, first);
    // Gives the same digest only if the first call kept its padding out of the running context.
    SHA1Final(&context, again);
    EXPECT_EQ(Hex(first), Hex(again));

    // The null text adds nothing, so the message goes on from "ab" to "abc", whose published
    // digest is expected below.
    SHA1UpdateString(&context, nullptr);
    SHA1UpdateString(&context, "c");
    SHA1Final(&context, again);
    EXPECT_EQ(Hex(again), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_P(HashSHA1, NullTextIsTheDigestOfNothing)
{
    u8 digest[20];
    SHA1String(digest, nullptr);
    EXPECT_EQ(Hex(digest), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_P(HashSHA1, BitCountCarriesIntoTheHighWord)
{
    SHA1Context context;
    SHA1Init(&context);
    context.m_bitCount[0] = 0xfffffe00u; // a whole number of blocks, 64 bytes short of 2^29 bytes
    const std::vector<u8> block = Pattern(64);
    // One block adds 512 bits: 0xfffffe00 + 0x200 = 0x100000000, so the low word becomes 0 and the
    // high word takes the carry.
    SHA1Update(&context, block.data(), 64);
    EXPECT_EQ(context.m_bitCount[0], 0u);
    EXPECT_EQ(context.m_bitCount[1], 1u);
}
