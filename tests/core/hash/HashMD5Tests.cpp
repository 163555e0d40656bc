/*
 * Checks the MD5 functions in two ways. Published digests pin the values themselves, while inputs
 * built by Pattern are hashed by several routes that must agree: one call, a context fed in
 * pieces, and many buffers at once. A streamed digest needs MD5Init first, then the updates in
 * message order, then MD5Final. MD5Transform is run on its own from the standard starting state
 * and compared with what a context holds after one full block.
 */
#include "core/hash/HashMD5.h"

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
// The tests measure message with strlen, so a vector with a zero byte inside would be cut short.
// The digest is compared as text with ToHex output, so its 32 hex digits must be in lower case.
struct Vector
{
    const char* message;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// The parameter is a reference to an array, so sizeof gives 16. With a plain pointer parameter it
// would give the size of the pointer and only part of the digest would be compared.
std::string Hex(const u8 (&digest)[16])
{
    return ToHex(digest, sizeof digest);
}

// Bytes that differ from block to block, so a block hashed twice or skipped shows.
std::vector<u8> Pattern(std::size_t length)
{
    std::vector<u8> bytes(length);
    for (std::size_t n = 0; n < length; ++n)
    {
        // The product alone repeats after 256 bytes, so the high part of n is added to shift each
        // further run. Byte 0 is 0, byte 64 is 8384 mod 256 = 192, and byte 256 is 0 + 1 = 1.
        bytes[n] = static_cast<u8>(n * 131 + (n >> 8));
    }
    return bytes;
}
} // namespace

TEST(HashMD5, Rfc1321SuiteThroughEveryEntryPoint)
{
    for (const Vector& v : kRfc1321Suite)
    {
        SCOPED_TRACE(v.message);
        const auto length = static_cast<u32>(std::strlen(v.message));
        u8 digest[16];

        MD5(digest, v.message, length);
        EXPECT_EQ(Hex(digest), v.digest);

        MD5String(digest, v.message);
        EXPECT_EQ(Hex(digest), v.digest);

        const MD5Digest value = MD5Value(v.message);
        EXPECT_EQ(ToHex(value.m_bytes, 16), v.digest);
        // The form with an explicit length must agree with the form that measures the text itself.
        EXPECT_EQ(MD5Value(v.message, length), value);

        MD5Context context;
        MD5Init(&context);
        MD5UpdateString(&context, v.message);
        MD5Final(&context, digest);
        EXPECT_EQ(Hex(digest), v.digest);
    }
}

TEST(HashMD5, MillionAsInUnevenPieces)
{
    const std::string piece(999, 'a');
    MD5Context context;
    MD5Init(&context);
    // 1001 pieces of 999 bytes make 999999, so the loop ends with left at 1 and the last update
    // adds that byte. Since 999 is 15 * 64 + 39, the pieces keep starting at different places in a
    // block. The loop condition also keeps the unsigned left from wrapping below zero.
    u32 left = 1000000;
    for (; left >= piece.size(); left -= static_cast<u32>(piece.size()))
    {
        MD5Update(&context, piece.data(), static_cast<u32>(piece.size()));
    }
    MD5Update(&context, piece.data(), left);
    u8 digest[16];
    MD5Final(&context, digest);
    EXPECT_EQ(Hex(digest), "7707d6ae4e027c70eea2a935c2296f21");
}

// Every split of the input (at and around block boundaries), from every alignment,
// gives the one-shot digest.
TEST(HashMD5, SplitUpdatesFromAnyAlignmentMatchOneShot)
{
    const std::vector<u8> data = Pattern(300);
    // Padding takes one byte plus an 8-byte length. A 55-byte message therefore just fits one
    // block (55 + 9 = 64), while 56 bytes need a second. 119 and 120 are the same edge one block
    // later, as 119 + 9 = 128.
    const u32 lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 200, 300};
    const u32 cuts[] = {0, 1, 3, 55, 56, 63, 64, 65, 127, 128, 129};
    for (u32 offset = 0; offset < 4; ++offset)
    {
        // Four neighbouring offsets give p every remainder modulo 4, wherever the vector's storage
        // begins.
        std::vector<u8> shifted(offset + data.size());
        std::memcpy(shifted.data() + offset, data.data(), data.size());
        const u8* p = shifted.data() + offset;
        for (u32 length : lengths)
        {
            u8 expected[16];
            MD5(expected, data.data(), length);
            for (u32 cut : cuts)
            {
                // Without this skip, length - cut would wrap: length 1 with cut 3 gives
                // 4294967294, and the update would read far past the data.
                if (cut > length)
                {
                    continue;
                }
                SCOPED_TRACE(testing::Message()
                             << "offset " << offset << " length " << length << " cut " << cut);
                MD5Context context;
                MD5Init(&context);
                MD5Update(&context, p, cut);
                // An empty update between the two parts must change nothing, whether the context
                // holds a partly filled block or stands exactly on a block boundary.
                MD5Update(&context, p + cut, 0);
                MD5Update(&context, p + cut, length - cut);
                u8 digest[16];
                MD5Final(&context, digest);
                EXPECT_EQ(Hex(digest), Hex(expected));
            }
        }
    }
}

TEST(HashMD5, ByteAtATimeMatchesOneShot)
{
    const std::vector<u8> data = Pattern(200);
    MD5Context context;
    MD5Init(&context);
    // 200 bytes are 3 * 64 + 8, so single bytes complete a block three times and leave 8 pending
    // for MD5Final.
    for (u8 byte : data)
    {
        MD5Update(&context, &byte, 1);
    }
    u8 digest[16];
    u8 expected[16];
    MD5Final(&context, digest);
    MD5(expected, data.data(), static_cast<u32>(data.size()));
    EXPECT_EQ(Hex(digest), Hex(expected));
}

TEST(HashMD5, FinalLeavesTheRunningDigestUsable)
{
    MD5Context context;
    MD5Init(&context);
    MD5UpdateString(&context, "message ");
    u8 first[16];
    u8 again[16];
    MD5Final(&context, first);
    // If the first call left its padding or length in the context, this second digest would come
    // out different.
    MD5Final(&context, again);
    EXPECT_EQ(Hex(first), Hex(again));
    EXPECT_EQ(Hex(first), ToHex(MD5Value("message ").m_bytes, 16));

    // Carries on from the 8 bytes already hashed, so the result must be the published digest of
    // the whole text "message digest".
    MD5UpdateString(&context, "digest");
    MD5Final(&context, again);
    EXPECT_EQ(Hex(again), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(HashMD5, NullTextsAddNothing)
{
    u8 digest[16];
    MD5String(digest, nullptr);
    EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(ToHex(MD5Value(static_cast<const char*>(nullptr)).m_bytes, 16),
              "d41d8cd98f00b204e9800998ecf8427e");

    MD5Context context;
    MD5Init(&context);
    MD5UpdateString(&context, "ab");
    // A null text in the middle must keep the pending "ab" as it is, so that "c" completes the
    // message "abc".
    MD5UpdateString(&context, nullptr);
    MD5UpdateString(&context, "c");
    MD5Final(&context, digest);
    EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(HashMD5, TransformGivesTheSameStateForAlignedAndUnalignedBlocks)
{
    const std::vector<u8> data = Pattern(64);
    // The forced alignment makes offsets 1 to 3 truly misaligned. The 8 bytes beyond the block
    // leave room to shift it, as the furthest copy ends at 3 + 64 = 67.
    alignas(8) u8 buffer[72];
    u32 aligned[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    std::memcpy(buffer, data.data(), 64);
    MD5Transform(aligned, buffer);
    for (int offset = 1; offset < 4; ++offset)
    {
        // MD5Transform updates the state in place, so each offset has to begin again from the same
        // four starting words.
        u32 shifted[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
        std::memcpy(buffer + offset, data.data(), 64);
        MD5Transform(shifted, buffer + offset);
        EXPECT_EQ(std::memcmp(aligned, shifted, sizeof aligned), 0) << "offset " << offset;
    }

    // The block function is the one the context uses.
    MD5Context context;
    MD5Init(&context);
    // Exactly 64 bytes complete a block, so the update must process it at once and not hold it
    // until MD5Final. The comparison also fails if MD5Init sets other starting words than those
    // used above.
    MD5Update(&context, data.data(), 64);
    EXPECT_EQ(std::memcmp(aligned, context.m_state, sizeof aligned), 0);
}

TEST(HashMD5, BitCountCarriesIntoTheHighWord)
{
    MD5Context context;
    MD5Init(&context);
    context.m_bitCount[0] = 0xfffffe00u; // a whole number of blocks, 64 bytes short of 2^29 bytes
    // The count is in bits with the low word first. 64 bytes add 512, and 0xfffffe00 + 0x200 =
    // 0x100000000, which leaves 0 in the low word and carries 1 into the high one.
    MD5Update(&context, "0123456789012345678901234567890123456789012345678901234567890123", 64);
    EXPECT_EQ(context.m_bitCount[0], 0u);
    EXPECT_EQ(context.m_bitCount[1], 1u);
}

// Each buffer's digest is its own, for counts that fill, part-fill and overrun the
// vector lanes, lengths around the padding's block boundaries, and buffers at odd
// addresses.
TEST(HashMD5, ManyBuffersGiveEachBuffersOwnDigest)
{
    const u32 lengths[] = {0, 1, 55, 56, 63, 64, 65, 128, 1000, 16384};
    const u32 counts[] = {1, 2, 3, 7, 8, 9, 16, 19};
    for (u32 length : lengths)
    {
        for (u32 count : counts)
        {
            SCOPED_TRACE(testing::Message() << "length " << length << " count " << count);
            // Buffers start 3 bytes apart from an odd address and overlap, so a lane that
            // hashes its neighbour's bytes shows.
            const std::vector<u8> data = Pattern(std::size_t{length} + 3 * count + 1);
            std::vector<const u8*> buffers;
            for (u32 i = 0; i < count; ++i)
            {
                // The last buffer starts at 3 * count - 2 and ends length bytes later, which stays
                // inside the length + 3 * count + 1 bytes of data.
                buffers.push_back(data.data() + 1 + 3 * i);
            }
            std::vector<MD5Digest> digests(count);
            MD5Many(buffers.data(), length, count, digests.data());
            for (u32 i = 0; i < count; ++i)
            {
                EXPECT_EQ(digests[i], MD5Value(buffers[i], length)) << "buffer " << i;
            }
        }
    }

    // A published digest in every lane.
    const Vector& digits = kRfc1321Suite[6];
    const u32 length = static_cast<u32>(std::strlen(digits.message));
    // Comparing with MD5Value alone would miss a mistake common to both routes, so all nine
    // entries point at one text whose digest is known. Its 80 bytes take two blocks once padded.
    const std::vector<const u8*> same(9, reinterpret_cast<const u8*>(digits.message));
    MD5Digest digests[9];
    MD5Many(same.data(), length, 9, digests);
    for (const MD5Digest& digest : digests)
    {
        EXPECT_EQ(ToHex(digest.m_bytes, 16), digits.digest);
    }
}
