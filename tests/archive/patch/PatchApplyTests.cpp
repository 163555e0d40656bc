// Binary patches: every container and transform applied to buffers from patches the
// test-side builder writes; the parse failures with their reasons; damaged BSDIFF40
// data, run-length data, chunk walks and legacy headers failing cleanly.
#include "archive/globals/ArchiveErrors.h"
#include "archive/patch/ChunkWalk.h"
#include "archive/patch/Patch.h"
#include "archive/patch/PatchFormat.h"
#include "core/base/StartupSteps.h"

#include "tests/archive/support/ArchiveTesting.h"
#include "tests/archive/support/PatchBuilder.h"

#include <gtest/gtest.h>

#include <memory>

using namespace PatchTest;
using namespace Halvorne::Patch;

namespace
{
// The bytes are fixed by their index, so each run sees the same 3000 bytes. The i >> 5 term keeps
// the data from repeating every 256 bytes: moving 256 bytes on leaves i * 7 unchanged in the low
// byte but adds 8 through the shift. A patch that reads the old data 256 bytes off therefore gives
// a wrong result instead of passing by luck.
Bytes OldData()
{
    Bytes b(3000);
    for (std::size_t i = 0; i < b.size(); ++i)
    {
        b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 5));
    }
    return b;
}

// Differs from OldData in two ways a binary patch has to handle: 80 changed bytes at 100 to 179,
// and 500 bytes past the old end. Bytes 180 to 2999 stay equal, so a patch that ignores the old
// data cannot produce them.
Bytes NewData()
{
    Bytes b = OldData();
    b.resize(3500, 0);
    for (std::size_t i = 100; i < 180; ++i)
    {
        // XOR with a value other than zero changes each byte of the range, whatever it held
        // before.
        b[i] ^= 0x5A;
    }
    for (std::size_t i = 3000; i < 3500; i += 3)
    {
        // Just one byte in three is set and the others stay zero, so the grown part mixes zeros
        // with values. At i = 3000 the stored byte is 3000 - 11 * 256 = 184.
        b[i] = static_cast<std::uint8_t>(i);
    }
    return b;
}

// Applies through ApplyPatchFromMemory into a buffer of targetSize; nullopt-like empty
// result with ok false on failure.
Bytes Apply(const Bytes& patch, const Bytes& source, std::size_t targetSize, bool* ok)
{
    // The 0xEE fill makes bytes that were not written stand out. NewData has many zeros past 3000,
    // and a zeroed buffer would hide it if those were skipped.
    Bytes target(targetSize, 0xEE);
    *ok = ApplyPatchFromMemory(patch.data(), static_cast<Halvorne::u32>(patch.size()), target.data(),
                               static_cast<Halvorne::u32>(target.size()), source.data(),
                               static_cast<Halvorne::u32>(source.size()));
    return target;
}

// Owns the parsed patch and keeps a copy of the failure text. The patch is null when parsing
// failed, so tests check it before they use it.
struct Parsed
{
    std::unique_ptr<Patch> patch;
    std::string message;
};

// The reader is handed over to ParsePatch, and this helper keeps no pointer to it. It reads the
// caller's buffer without a copy made here, so a temporary may be passed just when the returned
// patch is not used afterwards, as in the failure cases.
Parsed Parse(const Bytes& bytes)
{
    const char* message = nullptr;
    Parsed p;
    p.patch.reset(ParsePatch(PatchReader::OverMemory(bytes.data(), static_cast<Halvorne::u32>(bytes.size())), &message));
    // Building a std::string from a null pointer is undefined, so a message that was left unset
    // becomes empty text.
    p.message = message != nullptr ? message : "";
    return p;
}

// The size of newData is an input: the caller gives the vector the length it expects before the
// call, and that length is checked against the one in the patch header. The "new size differs"
// case below relies on this.
bool BsDiff(const Bytes& patch, const Bytes& oldData, Bytes& newData)
{
    return ApplyBsDiff(patch.data(), static_cast<Halvorne::u32>(patch.size()), newData.data(),
                       static_cast<Halvorne::u32>(newData.size()), oldData.data(),
                       static_cast<Halvorne::u32>(oldData.size()));
}

TEST(PatchApplyTest, EveryContainerAndTransformGivesTheTarget)
{
    const Bytes source = OldData();
    const Bytes target = NewData();
    const Bytes diff = BuildBsDiff(source, target);
    // One diff is wrapped in several containers, so a failing case points to its container or
    // transform and not to the diff. The two plain legacy copies carry the target itself as their
    // data. In the packed legacy case the size word counts the 24-byte legacy header too: a
    // 100-byte diff would be stored with the word 124.
    struct Case
    {
        const char* name;
        Bytes patch;
        const char* typeName;
        std::uint32_t transform;
    } cases[] = {
        {"chunked BSDP", BuildChunked(source, target, "BSDP", diff), "v2patch", kTagBsDiff},
        {"chunked BSD0", BuildChunkedPacked(source, target), "v2patch", kTagBsDiffPacked},
        {"legacy BSDP", BuildLegacy(source, 3500, 2, diff), "legacy", kTagBsDiff},
        {"legacy BSD0", BuildLegacy(source, 3500, 4, PackRunLength(diff, static_cast<std::uint32_t>(diff.size() + 24))),
         "legacy", kTagBsDiffPacked},
        {"legacy COPY", BuildLegacy(source, 3500, 1, target), "legacy", kTagCopy},
        {"legacy CPOG", BuildLegacy(source, 3500, 16, target), "legacy", kTagCopyOgg},
    };
    for (const Case& c : cases)
    {
        bool ok = false;
        EXPECT_EQ(Apply(c.patch, source, target.size(), &ok), target) << c.name;
        EXPECT_TRUE(ok) << c.name;
        const Parsed p = Parse(c.patch);
        // The checks below go through the pointer, so a null patch has to end the test here.
        ASSERT_NE(p.patch, nullptr) << c.name;
        EXPECT_STREQ(p.patch->GetTypeName(), c.typeName);
        EXPECT_EQ(p.patch->GetTransformType(), c.transform) << c.name;
        EXPECT_EQ(p.patch->GetSourceSize(), source.size());
        EXPECT_EQ(p.patch->GetTargetSize(), target.size());
        // A matching source needs no message, so Verify is called with a null buffer of size 0.
        EXPECT_TRUE(p.patch->Verify(source.data(), static_cast<Halvorne::u32>(source.size()), nullptr, 0)) << c.name;
    }
    // The chunked COPY transform copies the source when the sizes agree.
    const Bytes same = FromText("copied as it is");
    // The patch carries no transform data here. Chunked COPY takes its bytes from the source,
    // while the legacy COPY case above takes them from the patch.
    bool ok = false;
    EXPECT_EQ(Apply(BuildChunked(same, same, "COPY", {}), same, same.size(), &ok), same);
    EXPECT_TRUE(ok);
}

TEST(PatchApplyTest, TransformDataAndHeaderSizes)
{
    const Bytes source = OldData();
    const Bytes diff = BuildBsDiff(source, NewData());
    // Parsed in place: the patch bytes must outlive the patch.
    const Bytes chunkedBytes = BuildChunked(source, NewData(), "BSDP", diff);
    const Parsed chunked = Parse(chunkedBytes);
    ASSERT_NE(chunked.patch, nullptr);
    Halvorne::u32 size = 0;
    const Halvorne::u8* data = chunked.patch->GetTransformData(&size);
    EXPECT_EQ(Bytes(data, data + size), diff);
    // The transform data starts after three parts: 16 bytes for the "PTCH" tag and its three
    // words, 40 for the MD5 chunk, and 12 for the tag, size and type of the transform chunk, 68 in
    // total.
    EXPECT_EQ(chunked.patch->GetHeaderSize(), 16u + 40u + 12u);
    // Kept in a named variable for the same reason as chunkedBytes: the pointer from
    // GetTransformData is read after Parse has returned.
    const Bytes legacyBytes = BuildLegacy(source, 3500, 2, diff);
    const Parsed legacy = Parse(legacyBytes);
    ASSERT_NE(legacy.patch, nullptr);
    data = legacy.patch->GetTransformData(&size);
    EXPECT_EQ(Bytes(data, data + size), diff);
    EXPECT_EQ(legacy.patch->GetHeaderSize(), 24u);
}

TEST(PatchApplyTest, ParseFailuresGiveTheirReasons)
{
    // The smallest start of a chunked patch, the tag and three words. The later cases grow from
    // these 16 bytes, so each one gets one step further into the parser before it fails.
    Bytes noMd5;
    AppendTag(noMd5, "PTCH");
    Append32(noMd5, 0);
    Append32(noMd5, 1);
    Append32(noMd5, 1);
    Bytes noTransform = noMd5;
    AppendTag(noTransform, "MD5_");
    Append32(noTransform, 40);
    // The chunk size of 40 counts its own tag and size word, 8 bytes, plus two 16-byte digests.
    // The 32 zeros make the chunk complete, so the search for the transform chunk is what fails.
    noTransform.resize(noTransform.size() + 32, 0);
    // A legacy-looking header after the chunks must not be tried once "PTCH" was seen.
    Bytes noMd5ButLegacy = noMd5;
    const Bytes legacyTail = BuildLegacy({}, 0, 1, {});
    noMd5ButLegacy.insert(noMd5ButLegacy.begin(), legacyTail.begin(), legacyTail.end());
    Bytes transformTooLong = BuildChunked({}, {}, "COPY", {});
    // Offset 60 is the size field of the transform chunk, after the 16-byte start, the 40-byte MD5
    // chunk and the 4-byte tag. With no data the chunk is 12 bytes long and ends the patch, so 13
    // reaches one byte too far.
    Write32(transformTooLong.data() + 16 + 40 + 4, 13);
    Bytes transformTooShort = BuildChunked({}, {}, "COPY", {});
    // 11 is less than the 12 bytes that the chunk's own tag, size and type take up.
    Write32(transformTooShort.data() + 16 + 40 + 4, 11);
    // The limits are tested one step off: 23 bytes against a 24-byte legacy header, and a header
    // size of 25. That case passes version 4 explicitly to reach the header size argument, so the
    // size is the value that is wrong.
    const struct
    {
        const char* name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"PTCH without MD5_", noMd5, "New style patch - couldn't find MD5 chunk"},
        {"PTCH without XFRM", noTransform, "New style patch - couldn't find transform chunk"},
        {"23 bytes", Bytes(23, 0), "Failed to read old-style header - too short?"},
        {"empty", Bytes(), "Failed to read old-style header - too short?"},
        {"header size 25", BuildLegacy({}, 0, 1, {}, 4, 25), "Old style patch - header size mismatch"},
        {"version 3", BuildLegacy({}, 0, 1, {}, 3), "Old style patch - version mismatch"},
        {"flag 8", BuildLegacy({}, 0, 8, {}), "Old style patch - Invalid flag for transform type"},
        {"flag 0", BuildLegacy({}, 0, 0, {}), "Old style patch - Invalid flag for transform type"},
        {"XFRM past the end", transformTooLong, "New style patch - transform chunk does not fit the patch"},
        {"XFRM shorter than itself", transformTooShort, "New style patch - transform chunk does not fit the patch"},
    };
    for (const auto& c : cases)
    {
        const Parsed p = Parse(c.bytes);
        EXPECT_EQ(p.patch, nullptr) << c.name;
        EXPECT_EQ(p.message, c.message) << c.name;
        // The same bytes also go through the one-call path, where a parse failure has to come back
        // as a plain false.
        bool ok = true;
        (void)Apply(c.bytes, {}, 0, &ok);
        EXPECT_FALSE(ok) << c.name;
    }
    // noMd5ButLegacy starts with a legacy header: no "PTCH" at the walk's start, so it
    // parses as legacy (the walk stops at the header's first word, 24).
    EXPECT_NE(Parse(noMd5ButLegacy).patch, nullptr);
    const char* message = nullptr;
    // A null reader is a parse failure with its own message. PatchReader::OverStream returns null
    // for a null stream, so its result can be passed straight on.
    EXPECT_EQ(ParsePatch(nullptr, &message), nullptr);
    EXPECT_STREQ(message, "Unknown patch type!");
}

TEST(PatchApplyTest, BsDiffPlansWithExtrasAndSeeks)
{
    const Bytes oldData = OldData();
    Bytes newData(oldData.begin() + 1000, oldData.begin() + 2000);
    newData.insert(newData.end(), 300, 0x11);
    newData.insert(newData.end(), oldData.begin(), oldData.begin() + 500);
    // A triple gives the count of bytes added to old data, the count of extra bytes, and the seek
    // in the old data. The counts of each plan sum to 1800, the size of newData. In the first plan
    // the old position goes from 1000 to 2000 by the diff bytes, then to 700 by the seek of -1300.
    // In the last it becomes 2000 + 2500 = 4500, past the 3000 old bytes, so the final 500 bytes
    // have no old data to be added to.
    const std::vector<std::vector<Triple>> plans = {
        {{1000, 300, -1300}, {500, 0, 0}},  // seek back
        {{0, 1800, 0}},                     // all extra
        {{1800, 0, 0}},                     // all diff, running past the old end
        {{500, 0, 0}, {0, 0, 0}, {1300, 0, 0}}, // an empty triple in between
        {{1000, 300, 2500}, {500, 0, 0}},   // old position beyond the old data
    };
    for (std::size_t k = 0; k < plans.size(); ++k)
    {
        // Every plan starts with a seek triple that moves the old position to 1000.
        std::vector<Triple> plan = plans[k];
        plan.insert(plan.begin(), Triple{0, 0, 1000});
        const Bytes patch = BuildBsDiff(oldData, newData, plan);
        Bytes out(newData.size());
        EXPECT_TRUE(BsDiff(patch, oldData, out)) << k;
        EXPECT_EQ(out, newData) << k;
    }
    // Empty new data with no triples is a valid patch and not an error, even though there is
    // nothing to write.
    Bytes empty;
    EXPECT_TRUE(BsDiff(BuildBsDiff(oldData, empty, {}), oldData, empty));
}

TEST(PatchApplyTest, BsDiffHeaderAndBlockChecks)
{
    const Bytes oldData = OldData();
    const Bytes newData = NewData();
    // The plan writes 2000 + 500 + 1000 = 3500 bytes, the whole of newData. Its two triples of
    // three 32-bit words make a 24-byte control block, which starts at offset 32, right after the
    // header.
    const Bytes good = BuildBsDiff(oldData, newData, {{2000, 500, 0}, {1000, 0, 0}});
    Bytes out(newData.size());
    // High words of the length fields are ignored.
    EXPECT_TRUE(BsDiff(BuildBsDiff(oldData, newData, {{2000, 500, 0}, {1000, 0, 0}}, 0xFFFFFFFFu), oldData, out));
    EXPECT_EQ(out, newData);

    // Works on a copy of the good patch, so a case differs from a working patch in a single word.
    // Offsets 8 and 16 are the control and diff lengths; 32 and 36 are x and y of the first
    // triple.
    auto changed = [&](std::size_t at, std::uint32_t value)
    {
        Bytes p = good;
        Write32(p.data() + at, value);
        return p;
    };
    Bytes leftoverExtra = good;
    leftoverExtra.push_back(0);
    Bytes badMagic = good;
    // Index 7 is the last character of the magic, so a check that compares fewer than 8 bytes
    // would let this through.
    badMagic[7] = '1';
    // Values are picked close to the limits. 31 bytes is one short of the header. An x of 4000
    // exceeds the 3500 new bytes. After x = 2000 there is room for 1500 more, so a y of 1501 is
    // one too many. A control length of 20 holds one 12-byte triple and 8 bytes of the next.
    const struct
    {
        const char* name;
        Bytes patch;
        std::size_t newSize;
    } cases[] = {
        {"short", Bytes(good.begin(), good.begin() + 31), newData.size()},
        {"magic", badMagic, newData.size()},
        {"negative control length", changed(8, 0x80000018u), newData.size()},
        {"negative diff length", changed(16, 0x80000001u), newData.size()},
        {"blocks past the end", changed(16, 0x7FFFFFFFu), newData.size()},
        {"new size differs", good, newData.size() - 1},
        {"negative x", changed(32, SignMagnitude(-5)), newData.size()},
        {"x past the new end", changed(32, 4000), newData.size()},
        {"negative y", changed(36, SignMagnitude(-1)), newData.size()},
        {"y past the new end", changed(36, 1501), newData.size()},
        {"extra left over", leftoverExtra, newData.size()},
        {"control cut mid-triple", changed(8, 20), newData.size()},
        {"truncated extra", Bytes(good.begin(), good.end() - 1), newData.size()},
    };
    for (const auto& c : cases)
    {
        Bytes target(c.newSize);
        EXPECT_FALSE(BsDiff(c.patch, oldData, target)) << c.name;
    }
    // Numbers are stored as sign and magnitude, not two's complement: the top bit is the sign and
    // the other 31 bits the value, so 0x80000005 is -5.
    EXPECT_EQ(ReadSignMagnitude(changed(32, 0x80000005u).data() + 32), -5);
}

TEST(PatchApplyTest, RunLengthRuns)
{
    // Unpacking starts after the first four bytes, and the output size comes from the argument:
    // the word is 0 here, yet 6 bytes come out. A control byte below 0x80 gives that many zeros
    // plus one, so 0x02 gives three. With the top bit set, the low 7 bits plus one count literal
    // bytes, so 0x82 copies three.
    const Bytes packed = {0, 0, 0, 0, 0x02, 0x82, 'a', 'b', 'c'};
    const std::unique_ptr<Halvorne::u8[]> out(UnpackRunLength(packed.data(), static_cast<Halvorne::u32>(packed.size()), 6));
    EXPECT_EQ(Bytes(out.get(), out.get() + 6), (Bytes{0, 0, 0, 'a', 'b', 'c'}));
    // Runs are cut to the room left and to the input left; the rest stays zero.
    const std::unique_ptr<Halvorne::u8[]> cut(UnpackRunLength(packed.data(), static_cast<Halvorne::u32>(packed.size()), 4));
    EXPECT_EQ(Bytes(cut.get(), cut.get() + 4), (Bytes{0, 0, 0, 'a'}));
    // 0x85 announces six literals, but a single input byte follows it.
    const Bytes literalCut = {0, 0, 0, 0, 0x85, 'x'};
    const std::unique_ptr<Halvorne::u8[]> rest(UnpackRunLength(literalCut.data(), 6, 5));
    EXPECT_EQ(Bytes(rest.get(), rest.get() + 5), (Bytes{'x', 0, 0, 0, 0}));
    // One byte above the bound gives null in place of a buffer.
    EXPECT_EQ(UnpackRunLength(packed.data(), 9, kMaxPatchBuffer + 1), nullptr);
    // A packed patch whose size word asks for a huge buffer fails instead of allocating it.
    const Bytes source = OldData();
    Bytes huge = BuildChunkedPacked(source, NewData());
    // Offset 68 is the start of the transform data, where the packed data keeps its size word.
    Write32(huge.data() + 16 + 40 + 12, 0xFFFFFFF0u);
    bool ok = true;
    (void)Apply(huge, source, NewData().size(), &ok);
    EXPECT_FALSE(ok);
}

TEST(PatchApplyTest, TransformFailuresAndTheirRecords)
{
    const Bytes a = FromText("source");
    const Bytes b = FromText("longer target");
    // The depth of the error chain is noted before the call, so the checks below look just at
    // records pushed after it and not at those of earlier tests.
    const int marker = Halvorne::Debug::ChainDepth();
    bool ok = true;
    (void)Apply(BuildChunked(a, b, "COPY", {}), a, b.size(), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ArchiveTest::ArchiveCodesSince(marker), std::vector<int>{1006});
    char expected[128];
    // The text holds the transform tag, the size of the transform data, the target size and the
    // source size. Here those sizes are 0, 13 and 6, and COPY fails because the last two differ.
    std::snprintf(expected, sizeof expected, "ApplyTransform - apply patch error %u 0 %zu %zu", kTagCopy, b.size(),
                  a.size());
    EXPECT_TRUE(ArchiveTest::PushedText(marker, expected));

    const int second = Halvorne::Debug::ChainDepth();
    (void)Apply(BuildChunked(a, a, "COUP", {}), a, a.size(), &ok);
    EXPECT_FALSE(ok);
    // COUP fails without leaving an archive error record, unlike the unknown tag that follows.
    EXPECT_TRUE(ArchiveTest::ArchiveCodesSince(second).empty());

    const int third = Halvorne::Debug::ChainDepth();
    (void)Apply(BuildChunked(a, a, "ZZZZ", {1, 2}), a, a.size(), &ok);
    EXPECT_FALSE(ok);
    // The second number is now 2, for the two data bytes given to the unknown transform.
    std::snprintf(expected, sizeof expected, "ApplyTransform - apply patch error %u 2 %zu %zu", Tag("ZZZZ"), a.size(),
                  a.size());
    EXPECT_TRUE(ArchiveTest::PushedText(third, expected));
    EXPECT_EQ(SFileGetLastError(), 1006u);
}

TEST(PatchApplyTest, LegacyApplyChecksItsHeader)
{
    const Bytes source = OldData();
    const Bytes target = NewData();
    const Bytes diff = BuildBsDiff(source, target);
    const Bytes patch = BuildLegacy(source, 3500, 2, diff);
    bool ok = true;
    Bytes otherSource = source;
    // Flipping one bit keeps the size right, so the checksum is what has to catch the change.
    otherSource[10] ^= 1;
    (void)Apply(patch, otherSource, target.size(), &ok);
    EXPECT_FALSE(ok) << "CRC of the source";
    (void)Apply(patch, Bytes(source.begin(), source.end() - 1), target.size(), &ok);
    EXPECT_FALSE(ok) << "source size";
    (void)Apply(patch, source, target.size() - 1, &ok);
    EXPECT_FALSE(ok) << "target below the header's size";
    // The size word includes the 24-byte header, so 23 is too small to describe even empty data,
    // and taking 24 from it in unsigned arithmetic would wrap to a huge size.
    const Bytes packedLow = BuildLegacy(source, 3500, 4, PackRunLength(diff, 23));
    (void)Apply(packedLow, source, target.size(), &ok);
    EXPECT_FALSE(ok) << "packed size word below 24";
    (void)Apply(BuildLegacy(source, 3500, 1, target), source, target.size() - 1, &ok);
    EXPECT_FALSE(ok) << "copy larger than the target";
    (void)Apply(BuildLegacy(source, 0, 32, {}), source, 0, &ok);
    EXPECT_FALSE(ok) << "COUP";
    (void)Apply(BuildLegacy(source, 0, 2, {1, 2, 3}), source, 0, &ok);
    EXPECT_FALSE(ok) << "BSDP shorter than 32 bytes in all";
}

TEST(PatchApplyTest, VerifyMessages)
{
    const Bytes source = FromText("the source");
    const Bytes chunkedBytes = BuildChunked(source, source, "COPY", {});
    const Parsed chunked = Parse(chunkedBytes);
    ASSERT_NE(chunked.patch, nullptr);
    // The longest text checked here is the MD5 one: 103 characters with two digests of 32 digits,
    // plus the terminator.
    char message[128];
    const Bytes other = FromText("another");
    EXPECT_FALSE(chunked.patch->Verify(other.data(), static_cast<Halvorne::u32>(other.size()), message, sizeof message));
    // The digests are formatted here by hand, so the test also fixes the case and padding of the
    // message: upper case, two digits a byte, 0x0A as "0A".
    std::string expectedHex;
    std::string actualHex;
    for (std::uint8_t byte : Md5Of(source))
    {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", byte);
        expectedHex += two;
    }
    for (std::uint8_t byte : Md5Of(other))
    {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", byte);
        actualHex += two;
    }
    EXPECT_EQ(std::string(message), "(MD5 mismatch: expected 0x" + expectedHex + ", actual 0x" + actualHex + ".)");

    const Bytes legacyBytes = BuildLegacy(source, 0, 1, {});
    const Parsed legacy = Parse(legacyBytes);
    ASSERT_NE(legacy.patch, nullptr);
    // The two texts differ in length as well, 10 and 7 bytes, but the message is about the
    // checksum. It prints lower-case digits, unlike the MD5 message.
    EXPECT_FALSE(legacy.patch->Verify(other.data(), static_cast<Halvorne::u32>(other.size()), message, sizeof message));
    char expected[64];
    std::snprintf(expected, sizeof expected, "(CRC mismatch: expected 0x%08x, actual 0x%08x.)",
                  Halvorne::Hash::CRC32(source.data(), static_cast<Halvorne::u32>(source.size()), 0),
                  Halvorne::Hash::CRC32(other.data(), static_cast<Halvorne::u32>(other.size()), 0));
    EXPECT_STREQ(message, expected);
}

TEST(PatchApplyTest, ChunkWalkStopsInsteadOfWrapping)
{
    // A chunk whose size would wrap a 32-bit offset back to the start.
    Bytes bytes;
    AppendTag(bytes, "JUNK");
    Append32(bytes, 0xFFFFFFF8u);
    AppendTag(bytes, "MD5_");
    Append32(bytes, 40);
    // The MD5 chunk starts at 8 and ends at 48, so 64 bytes hold it with room to spare. The first
    // search can fail just because of the size in front of it.
    bytes.resize(64, 0);
    std::uint64_t at = 0;
    EXPECT_FALSE(FindChunk(bytes.data(), bytes.size(), kTagMd5, kMd5ChunkLength, &at));
    // Skipping by the sizes finds the chunk; one cut short of its length is not found.
    Write32(bytes.data() + 4, 8);
    EXPECT_TRUE(FindChunk(bytes.data(), bytes.size(), kTagMd5, kMd5ChunkLength, &at));
    EXPECT_EQ(at, 8u);
    // 47 bytes is one less than the 48 where the chunk ends.
    EXPECT_FALSE(FindChunk(bytes.data(), 47, kTagMd5, kMd5ChunkLength, &at));
    // A zero size ends the walk.
    Write32(bytes.data() + 4, 0);
    // With a size of 0 the next chunk would be the same one again, and the walk would not end.
    EXPECT_FALSE(FindChunk(bytes.data(), bytes.size(), kTagMd5, kMd5ChunkLength, &at));
}

// A stream over a byte buffer that counts its read calls, so a test can tell when data is fetched.
// With failing set it still reports its real size but refuses each read.
class CountingStream final : public IStream
{
public:
    explicit CountingStream(Bytes bytes, bool failing = false) : m_bytes(std::move(bytes)), m_failing(failing) {}
    Halvorne::u32 GetSize() override { return static_cast<Halvorne::u32>(m_bytes.size()); }
    bool Read(Halvorne::u32 offset, Halvorne::u8* destination, Halvorne::u32 count) override
    {
        // Counted before the checks, so refused reads are included.
        ++reads;
        // The sum is made in 64 bits. In 32 bits an offset of 0xFFFFFFFF plus a count of 2 would
        // wrap to 1 and pass the bounds check.
        if (m_failing || static_cast<std::uint64_t>(offset) + count > m_bytes.size())
        {
            return false;
        }
        std::memcpy(destination, m_bytes.data() + offset, count);
        return true;
    }
    int reads = 0;

private:
    Bytes m_bytes;
    bool m_failing;
};

TEST(PatchApplyTest, ReaderOverAStreamPullsBytesOnDemand)
{
    const Bytes source = OldData();
    const Bytes target = NewData();
    // Declared before the patch, so it is destroyed after it. The patch still reads from the
    // stream during Apply.
    CountingStream stream(BuildLegacy(source, 3500, 2, BuildBsDiff(source, target)));
    const char* message = nullptr;
    const std::unique_ptr<Patch> patch(ParsePatch(PatchReader::OverStream(&stream), &message));
    ASSERT_NE(patch, nullptr);
    const int afterParse = stream.reads;
    Bytes out(target.size());
    EXPECT_TRUE(patch->Apply(source.data(), static_cast<Halvorne::u32>(source.size()), out.data(),
                             static_cast<Halvorne::u32>(out.size())));
    EXPECT_EQ(out, target);
    EXPECT_GT(stream.reads, afterParse); // the transform data came later

    CountingStream failing(BuildLegacy(source, 3500, 2, {}), true);
    EXPECT_EQ(ParsePatch(PatchReader::OverStream(&failing), &message), nullptr);
    // A null stream gives no reader at all, not one that fails later.
    EXPECT_EQ(PatchReader::OverStream(nullptr), nullptr);
}

TEST(PatchApplyTest, NullStreamIsSetUpFirst)
{
    IStream* null = GetNullStream();
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(null->GetSize(), 0u);
    Halvorne::u8 byte = 0;
    EXPECT_FALSE(null->Read(0, &byte, 1));
    EXPECT_EQ(Halvorne::Startup::RunPosition(Halvorne::Startup::STEP_NULL_STREAM), 0);
    // This reader is not passed to ParsePatch, so the test has to own and free it.
    const std::unique_ptr<PatchReader> reader(PatchReader::OverMemory(&byte, 1));
    // A reader over memory points to the shared null stream and not to nullptr, which is why that
    // stream has to exist before readers are made.
    EXPECT_EQ(reader->stream, null);
}
} // namespace
