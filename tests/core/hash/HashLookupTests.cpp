/*
 * Checks the lookup3 and lookup2 hashes against fixed values and against each other. For lookup3,
 * the byte, word, little-endian and big-endian forms are run over the same data and must agree,
 * whatever the alignment or length. For lookup2, the text and lower-case forms are compared with
 * the plain one. HashLittle2 and HashWord2 take two seeds through pointers and overwrite them with
 * two hashes, so callers here set them anew for each call.
 */
#include "core/hash/HashLookup.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Hash;

namespace
{
// The array also holds a terminator, so the length is given as 30 and not by sizeof.
const char kFourScore[] = "Four score and seven years ago"; // 30 bytes

// Bytes that wrap modulo 256: 11, 48, 85 and so on, with index 7 giving 270 - 256 = 14. As 37 is
// odd, no value repeats within 256 bytes, so bytes read from the wrong place differ from the right
// ones.
std::vector<u8> Pattern(std::size_t length)
{
    std::vector<u8> bytes(length);
    for (std::size_t n = 0; n < length; ++n)
    {
        bytes[n] = static_cast<u8>(n * 37 + 11);
    }
    return bytes;
}

// Turns a word copied from memory into the value its bytes have when read in big-endian order;
// SwapIfBig does the same for little-endian order. On a given host one of them changes nothing.
u32 SwapIfLittle(u32 v)
{
    return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}

u32 SwapIfBig(u32 v)
{
    return std::endian::native == std::endian::big ? __builtin_bswap32(v) : v;
}
} // namespace

// The published driver output of lookup3 (driver5).
TEST(HashLookup3, PublishedDriverValues)
{
    // An empty input skips the mixing and returns the start state, 0xdeadbeef plus length plus
    // seed. With seed 0xdeadbeef the sum wraps to 0xbd5b7dde.
    EXPECT_EQ(HashLittle("", 0, 0), 0xdeadbeefu);
    EXPECT_EQ(HashLittle("", 0, 0xdeadbeefu), 0xbd5b7ddeu);
    EXPECT_EQ(HashLittle(kFourScore, 30, 0), 0x17770551u);
    EXPECT_EQ(HashLittle(kFourScore, 30, 1), 0xcd628161u);

    struct Case
    {
        const char* text;
        u32 c, b;         // seeds in
        u32 hashC, hashB; // hashes out
    };
    const Case cases[] = {
        {"", 0, 0, 0xdeadbeefu, 0xdeadbeefu},
        {"", 0, 0xdeadbeefu, 0xbd5b7ddeu, 0xdeadbeefu},
        {"", 0xdeadbeefu, 0xdeadbeefu, 0x9c093ccdu, 0xbd5b7ddeu},
        {kFourScore, 0, 0, 0x17770551u, 0xce7226e6u},
        {kFourScore, 0, 1, 0xe3607caeu, 0xbd371de4u},
        {kFourScore, 1, 0, 0xcd628161u, 0x6cbea4b3u},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << '"' << k.text << "\" c " << k.c << " b " << k.b);
        // Copies, because the call replaces the seeds with the hashes.
        u32 c = k.c;
        u32 b = k.b;
        HashLittle2(k.text, std::strlen(k.text), &c, &b);
        EXPECT_EQ(c, k.hashC);
        EXPECT_EQ(b, k.hashB);
    }
}

// Every length across the 12-byte block edges, from every alignment: the word forms
// agree with the byte forms over the same words, and hashlittle2's c is hashlittle
// when b starts at 0.
TEST(HashLookup3, WordAndByteFormsAgree)
{
    const std::vector<u8> data = Pattern(64);
    // Up to 13 words is 52 bytes: four blocks of 12 and one word over, so every number of words
    // left after the last full block occurs.
    for (std::size_t words = 0; words <= 13; ++words)
    {
        std::vector<u32> little(words);
        std::vector<u32> big(words);
        for (std::size_t n = 0; n < words; ++n)
        {
            std::memcpy(&little[n], data.data() + 4 * n, 4);
            // Must come before the next line: big is made from the word as it lay in memory, and
            // little is changed in place there.
            big[n] = SwapIfLittle(little[n]);
            little[n] = SwapIfBig(little[n]);
        }
        SCOPED_TRACE(testing::Message() << words << " words");
        for (u32 seed : {0u, 1u, 0x9e3779b9u})
        {
            EXPECT_EQ(HashWord(little.data(), words, seed), HashLittle(data.data(), 4 * words, seed));
            EXPECT_EQ(HashWord(big.data(), words, seed), HashBig(data.data(), 4 * words, seed));

            // The second seed is not zero, so that a form which ignored it would give different
            // results.
            u32 wc = seed, wb = 7;
            u32 lc = seed, lb = 7;
            HashWord2(little.data(), words, &wc, &wb);
            HashLittle2(data.data(), 4 * words, &lc, &lb);
            EXPECT_EQ(wc, lc);
            EXPECT_EQ(wb, lb);
        }
    }
}

TEST(HashLookup3, ResultsDoNotDependOnAlignment)
{
    const std::vector<u8> data = Pattern(40);
    // Eight spare bytes leave room for the longest input at the largest offset, 7.
    std::vector<u8> buffer(data.size() + 8);
    for (std::size_t length = 0; length <= data.size(); ++length)
    {
        const u32 little = HashLittle(data.data(), length, 3);
        const u32 big = HashBig(data.data(), length, 3);
        // With the second seed 0, the first hash of the pair must equal the single hash.
        u32 c0 = 3, b0 = 0;
        HashLittle2(data.data(), length, &c0, &b0);
        EXPECT_EQ(c0, little) << length;
        for (std::size_t offset = 1; offset < 8; ++offset)
        {
            // The same bytes at another address: word-wise reading may take another path for each
            // offset, but the result has to stay the same.
            std::memcpy(buffer.data() + offset, data.data(), length);
            const u8* p = buffer.data() + offset;
            EXPECT_EQ(HashLittle(p, length, 3), little) << length << " at " << offset;
            EXPECT_EQ(HashBig(p, length, 3), big) << length << " at " << offset;
        }
    }
}

TEST(HashLookup3, EveryTailByteCounts)
{
    // Changing any single byte of inputs of 1 to 24 bytes changes the hash.
    std::vector<u8> data = Pattern(24);
    for (std::size_t length = 1; length <= data.size(); ++length)
    {
        const u32 little = HashLittle(data.data(), length, 0);
        const u32 big = HashBig(data.data(), length, 0);
        for (std::size_t n = 0; n < length; ++n)
        {
            // Flips the top bit of one byte and flips it back after the checks, so the next round
            // starts from the same data.
            data[n] ^= 0x80;
            EXPECT_NE(HashLittle(data.data(), length, 0), little) << length << " byte " << n;
            EXPECT_NE(HashBig(data.data(), length, 0), big) << length << " byte " << n;
            data[n] ^= 0x80;
        }
    }
}

// lookup2 has no published driver output; these values come from a separate
// implementation of the published description.
TEST(HashLookup2, ReferenceValues)
{
    // The texts of 12 and 13 bytes sit on either side of a block edge: one full block with nothing
    // left, and one with a single byte left.
    struct Case
    {
        const char* text;
        u32 initial;
        u32 hash;
    };
    const Case cases[] = {
        {"", 0, 0xbd49d10du},
        {"", 1, 0x6ddfb8c9u},
        {"a", 0, 0x29eec818u},
        {"abc", 0, 0x251e4793u},
        {"abcdefghijkl", 0, 0x0b1b3ea5u},
        {"abcdefghijklm", 0, 0x3122b031u},
        {"hello", 0x12345678u, 0xdf9be133u},
        {kFourScore, 0, 0x50f2424bu},
        {kFourScore, 1, 0x89deae7eu},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(Lookup2(k.text, std::strlen(k.text), k.initial), k.hash);
        EXPECT_EQ(Lookup2String(k.text, k.initial), k.hash);
    }
    EXPECT_EQ(Lookup2String(nullptr, 1), 0x6ddfb8c9u) << "a null text hashes as length 0";
}

TEST(HashLookup2, LowerFoldsOnlyAsciiCapitals)
{
    // Next to the letters stand the characters just outside both ranges (@ [ ` {) and two bytes
    // above ASCII. They are equal in both strings, so folding any of them would change the hash.
    const std::string mixed = "Four SCORE and Seven YEARS ago\xC4\xE9@[`{";
    const std::string lower = "four score and seven years ago\xC4\xE9@[`{";
    EXPECT_EQ(Lookup2Lower(mixed.data(), mixed.size(), 5), Lookup2(lower.data(), lower.size(), 5));
    // Text already in lower case must come through unchanged.
    EXPECT_EQ(Lookup2Lower(lower.data(), lower.size(), 5), Lookup2(lower.data(), lower.size(), 5));
    EXPECT_NE(Lookup2(mixed.data(), mixed.size(), 5), Lookup2(lower.data(), lower.size(), 5));
}

TEST(HashLookup2, LengthComesFromTheArgumentNotATerminator)
{
    // Seven bytes are written out, with zeros in the middle and at the end; the literal adds its
    // own terminator as an eighth.
    const char withZeros[] = "ab\0cd\0\0";
    EXPECT_NE(Lookup2(withZeros, 7, 0), Lookup2(withZeros, 2, 0));
    // The text form stops at the first zero, after "ab".
    EXPECT_EQ(Lookup2String(withZeros, 0), Lookup2(withZeros, 2, 0));
    // The two inputs differ by one trailing zero byte. The length is part of the start state,
    // which keeps them apart even though a zero adds nothing to the sums.
    EXPECT_NE(HashLittle(withZeros, 7, 0), HashLittle(withZeros, 6, 0));
}
