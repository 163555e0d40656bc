/*
 * Checks the FNV-1 and FNV-1a hashes in their text, buffer, seeded and upper-case forms. The forms
 * of one hash must agree, so the same expected value is compared with every spelling of the call.
 * The seed is simply the hash so far, which is why an empty text returns it unchanged and a text
 * can be hashed in parts. The upper-case forms are measured against the plain form over text
 * already in capitals.
 */
#include "core/hash/HashFNV.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Hash;

namespace
{
// FNV-1 multiplies before it mixes in the byte and FNV-1a after, so the two 32-bit columns differ
// as soon as there is a byte; for the empty text both are the offset basis.
struct Published
{
    const char* text;
    u32 fnv1_32;
    u32 fnv1a_32;
    u64 fnv1a_64;
};

// Values of the FNV reference test suite.
const Published kPublished[] = {
    {"", 0x811c9dc5u, 0x811c9dc5u, 0xcbf29ce484222325ull},
    {"a", 0x050c5d7eu, 0xe40c292cu, 0xaf63dc4c8601ec8cull},
    {"foobar", 0x31f0b262u, 0xbf9cf968u, 0x85944171f73967e8ull},
};
} // namespace

TEST(HashFNV, PublishedValuesInEveryForm)
{
    for (const Published& p : kPublished)
    {
        SCOPED_TRACE(p.text);
        const std::size_t length = std::strlen(p.text);
        EXPECT_EQ(FNV1_32(p.text, length, kFNV32OffsetBasis), p.fnv1_32);
        EXPECT_EQ(FNV1_32String(p.text, kFNV32OffsetBasis), p.fnv1_32);

        EXPECT_EQ(FNV1a32Buffer(p.text, length, kFNV32OffsetBasis), p.fnv1a_32);
        EXPECT_EQ(FNV1a32(p.text, kFNV32OffsetBasis), p.fnv1a_32);
        EXPECT_EQ(FNV1a32Data(p.text, length), p.fnv1a_32);

        EXPECT_EQ(FNV1a64Buffer(p.text, length, kFNV64OffsetBasis), p.fnv1a_64);
        EXPECT_EQ(FNV1a64Seeded(p.text, kFNV64OffsetBasis), p.fnv1a_64);
        EXPECT_EQ(FNV1a64Data(p.text, length), p.fnv1a_64);
        EXPECT_EQ(FNV1a64(p.text), p.fnv1a_64);
    }
}

// A seed is the running value: hashing a text from the hash of its first part gives
// the hash of the whole.
TEST(HashFNV, SeedsContinueARunningHash)
{
    // "foo" and then "bar" must give the value listed for "foobar" above. The FNV1a32Data and
    // FNV1a64 forms take no seed, so they can supply the first part but not continue one.
    EXPECT_EQ(FNV1_32String("bar", FNV1_32String("foo", kFNV32OffsetBasis)), 0x31f0b262u);
    EXPECT_EQ(FNV1_32("bar", 3, FNV1_32("foo", 3, kFNV32OffsetBasis)), 0x31f0b262u);
    EXPECT_EQ(FNV1a32("bar", FNV1a32("foo", kFNV32OffsetBasis)), 0xbf9cf968u);
    EXPECT_EQ(FNV1a32Buffer("bar", 3, FNV1a32Data("foo", 3)), 0xbf9cf968u);
    EXPECT_EQ(FNV1a64Seeded("bar", FNV1a64("foo")), 0x85944171f73967e8ull);
    EXPECT_EQ(FNV1a64Buffer("bar", 3, FNV1a64Data("foo", 3)), 0x85944171f73967e8ull);
}

TEST(HashFNV, NullAndEmptyTextsGiveTheStartValue)
{
    // Seeds that differ from the offset basis, so that returning the basis instead of the seed
    // would be noticed.
    const u32 seed32 = 0x01234567u;
    const u64 seed64 = 0x0123456789abcdefull;
    EXPECT_EQ(FNV1a32("", seed32), seed32);
    EXPECT_EQ(FNV1a32(nullptr, seed32), seed32);
    EXPECT_EQ(FNV1_32String("", seed32), seed32);
    EXPECT_EQ(FNV1_32String(nullptr, seed32), seed32);
    EXPECT_EQ(FNV1a64Seeded(nullptr, seed64), seed64);
    // Without a seed argument the start value is the offset basis, for null as for empty text.
    EXPECT_EQ(FNV1a64(nullptr), kFNV64OffsetBasis);
    EXPECT_EQ(FNV1a64Upper(nullptr), kFNV64OffsetBasis);
    EXPECT_EQ(FNV1a64Upper(""), kFNV64OffsetBasis);
    EXPECT_EQ(FNV1a32Data(nullptr, 0), kFNV32OffsetBasis);
    EXPECT_EQ(FNV1a64UpperData(nullptr, 0), kFNV64OffsetBasis);
}

TEST(HashFNV, UpperFormsIgnoreLetterCase)
{
    const char* spellings[] = {"foobar", "FOOBAR", "FooBar", "fOObAR"};
    // Folding happens before hashing, so the result equals the plain hash of the capitals. Hashes
    // from the upper-case forms can therefore be compared with plain ones made from upper-case
    // text.
    const u64 expected64 = FNV1a64("FOOBAR");
    const u32 expected32 = FNV1a32("FOOBAR", kFNV32OffsetBasis);
    for (const char* text : spellings)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(FNV1a64Upper(text), expected64);
        EXPECT_EQ(FNV1a64UpperData(text, 6), expected64);
        EXPECT_EQ(FNV1a32Upper(text, 6), expected32);
    }
    // Guards the test itself: if the plain form ignored case too, the comparisons above would
    // prove nothing.
    EXPECT_NE(FNV1a64("foobar"), expected64);
    // Digits and punctuation pass through unchanged.
    EXPECT_EQ(FNV1a64Upper("id-42_{x}"), FNV1a64("ID-42_{X}"));
}

TEST(HashFNV, BufferFormsHashEmbeddedZeros)
{
    const char bytes[] = {'a', '\0', 'b'};
    // A zero byte leaves the value unchanged in the exclusive-or but is still followed or preceded
    // by a multiplication, so it counts in the hash.
    EXPECT_NE(FNV1a32Data(bytes, 3), FNV1a32Data(bytes, 1));
    EXPECT_NE(FNV1a64Data(bytes, 3), FNV1a64Data(bytes, 1));
    EXPECT_NE(FNV1_32(bytes, 3, kFNV32OffsetBasis), FNV1_32(bytes, 1, kFNV32OffsetBasis));
    // The array has no terminator at its end; the text form is still within bounds because it
    // stops at the zero in the middle.
    EXPECT_EQ(FNV1a32(bytes, kFNV32OffsetBasis), FNV1a32Data(bytes, 1))
        << "the text form stops at the terminator";
}
