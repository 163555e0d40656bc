// The container: byte-exact round trips of every method list over small and large
// inputs, blocks made by the libraries themselves, the storing rules and the records
// of bad blocks.
#include "archive/compression/CompressionContainer.h"
#include "core/base/ErrorChain.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<Halvorne::u8>;
using ArchiveTest::ArchiveCodesSince;
using ArchiveTest::PushedText;

// A fixed seed gives the same bytes on every run, because the standard fixes mt19937's output. The
// cast keeps the low 8 bits of each draw.
Bytes RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
    {
        x = static_cast<Halvorne::u8>(rng());
    }
    return b;
}

// About six bytes in seven are zero, which gives the sparse coding runs to shorten. The `| 1`
// keeps each chosen byte odd and so nonzero.
Bytes ZeroHeavy(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n, 0);
    for (size_t i = 0; i < n; ++i)
    {
        if (rng() % 7 == 0)
        {
            b[i] = static_cast<Halvorne::u8>(rng() | 1);
        }
    }
    return b;
}

// The index steps by 7 through a 61-character string and moves on one more every 13 bytes. At i =
// 13 it is (91 + 1) % 61 = 31. The pattern therefore repeats only after 13 * 61 = 793 bytes, yet
// stays easy to compress.
Bytes Text(size_t n)
{
    static const std::string words = "the quick brown fox jumps over the lazy archive sector table ";
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
    {
        b[i] = static_cast<Halvorne::u8>(words[(i * 7 + i / 13) % words.size()]);
    }
    return b;
}

// `pairs` holds a method byte and its parameter in turn, so the count handed over is half its
// size. The checks are EXPECT because gtest's ASSERT macros need a function that returns void, so
// a failure here is reported and the caller goes on.
Bytes Pack(const Bytes& in, std::vector<Halvorne::u8> pairs, bool* needsChecksum = nullptr)
{
    // The extra byte gives even an empty input a real output buffer, and lets the check below
    // notice a result longer than its input.
    Bytes out(in.size() + 1);
    Halvorne::u32 length = static_cast<Halvorne::u32>(out.size());
    bool checksum = false;
    EXPECT_TRUE(System_SComp::Compress(out.data(), &length, &checksum, in.data(), static_cast<Halvorne::u32>(in.size()),
                                       static_cast<Halvorne::u32>(pairs.size() / 2), pairs.data()));
    EXPECT_LE(length, in.size());
    out.resize(length);
    if (needsChecksum != nullptr)
    {
        *needsChecksum = checksum;
    }
    return out;
}

// On success `out` is cut to the length the container reports. On failure it keeps the expected
// size, so a caller must look at the result first.
bool Unpack(const Bytes& block, size_t expected, Bytes* out)
{
    // The 0xCC fill makes bytes the decoder skipped show up as a mismatch; with zeros they could
    // pass for decoded zero runs.
    out->assign(expected, 0xCC);
    Halvorne::u32 length = static_cast<Halvorne::u32>(expected);
    const bool ok = System_SComp::Decompress(out->data(), &length, block.data(), static_cast<Halvorne::u32>(block.size()));
    if (ok)
    {
        out->resize(length);
    }
    return ok;
}

TEST(CompressionContainer, EveryMethodListRoundTripsEverySizeAndKind)
{
    const std::vector<std::vector<Halvorne::u8>> lists = {
        {0x02, 0}, {0x02, 1}, {0x02, 2}, {0x10, 0}, {0x12, 0}, {0x20, 0}, {0x22, 0}, {0x30, 0},
        {0x08, 0}, {0x20, 0, 0x02, 0, 0x10, 0, 0x12, 0, 0x22, 0, 0x30, 0}};
    // The sizes added below, 127 to 135, straddle the longest runs one sparse control byte can
    // describe: 128 literal bytes and 130 zeros.
    std::vector<size_t> sizes = {0, 1, 2, 3, 4096, 65536};
    for (size_t n = 127; n <= 135; ++n)
    {
        sizes.push_back(n);
    }
    for (const auto& list : lists)
    {
        for (size_t n : sizes)
        {
            for (int kind = 0; kind < 3; ++kind)
            {
                const Bytes in = kind == 0 ? RandomBytes(n, static_cast<unsigned>(n)) : kind == 1 ? ZeroHeavy(n, 3) : Text(n);
                // Packing comes before the size check, so size 0 still proves that Compress
                // accepts an empty input and reports length 0.
                const Bytes block = Pack(in, list);
                Bytes out;
                if (n == 0)
                {
                    continue; // an empty block has nothing to unpack (size error)
                }
                ASSERT_TRUE(Unpack(block, n, &out)) << "method " << int(list[0]) << " size " << n << " kind " << kind;
                EXPECT_EQ(out, in) << "method " << int(list[0]) << " size " << n << " kind " << kind;
            }
        }
    }
}

TEST(CompressionContainer, InPlaceCompressionOfEveryMethodRoundTrips)
{
    for (Halvorne::u8 method : {0x02, 0x10, 0x12, 0x20, 0x22, 0x30})
    {
        const Bytes in = ZeroHeavy(20000, method);
        Bytes buffer = in;
        Halvorne::u32 length = static_cast<Halvorne::u32>(buffer.size());
        bool checksum = false;
        // With a second pair the container has more work to do after the first method. As input
        // and output are one buffer, a first result written there too early would destroy the
        // input that the zlib attempt needs.
        const Halvorne::u8 pairs[4] = {method, 0, 0x02, 0};
        ASSERT_TRUE(System_SComp::Compress(buffer.data(), &length, &checksum, buffer.data(), length, 2, pairs));
        // The block has to be strictly shorter. At equal length it would be a stored copy, and the
        // round trip would prove nothing about the method.
        ASSERT_LT(length, in.size());
        buffer.resize(length);
        Bytes out;
        ASSERT_TRUE(Unpack(buffer, in.size(), &out)) << int(method);
        EXPECT_EQ(out, in);
        // Unpacking in place too: the block sits at the start of an expected-size buffer.
        Bytes place(in.size());
        // The block now lies where the output will go, so decoding straight over it could
        // overwrite packed bytes before they are read.
        std::copy(buffer.begin(), buffer.end(), place.begin());
        Halvorne::u32 expected = static_cast<Halvorne::u32>(in.size());
        ASSERT_TRUE(System_SComp::Decompress(place.data(), &expected, place.data(), length));
        EXPECT_EQ(place, in);
    }
}

TEST(CompressionContainer, StoringRulesAndChecksumFlag)
{
    const Bytes random = RandomBytes(1000, 9);
    bool checksum = false;
    // Empty list: stored, checksum wanted.
    EXPECT_EQ(Pack(random, {}, &checksum), random);
    EXPECT_TRUE(checksum);
    // Nothing shrinks random data: stored.
    EXPECT_EQ(Pack(random, {0x02, 0, 0x10, 0, 0x12, 0}, &checksum), random);
    EXPECT_TRUE(checksum);
    // zlib, bzip2 and LZMA blocks carry their own check; sparse ones do not.
    const Bytes text = Text(5000);
    const std::vector<std::pair<Halvorne::u8, bool>> cases = {
        {0x02, false}, {0x10, false}, {0x12, false}, {0x20, true}, {0x22, true}, {0x30, true}};
    for (auto [method, wanted] : cases)
    {
        // Text holds no zero bytes, so method 0x20 could not shrink it and would store it. The
        // sparse methods get zero-heavy input for that reason.
        const Bytes block = Pack(method >= 0x20 ? ZeroHeavy(5000, 2) : text, {method, 0}, &checksum);
        // This also proves the block was not stored: stored text would begin with 't', and
        // zero-heavy data with 0 or an odd byte, while 0x20, 0x22 and 0x30 are even.
        EXPECT_EQ(block[0], method);
        EXPECT_EQ(checksum, wanted) << int(method);
    }
    // One- and two-byte inputs are stored whatever the list.
    for (size_t n : {1, 2})
    {
        // Zeros are the sparse coding's best case, yet its 4-byte length and a control byte
        // already outweigh one or two bytes of input.
        const Bytes tiny(n, 0);
        EXPECT_EQ(Pack(tiny, {0x20, 0, 0x02, 0}), tiny);
    }
}

TEST(CompressionContainer, EqualTotalsKeepTheLaterPair)
{
    // Two zlib pairs at the same level give the same length: the second is kept, which
    // shows as a block identical to the single-pair result either way; with bzip2 first
    // and zlib after, zlib wins whenever it is not longer.
    const Bytes in = Text(3000);
    const Bytes zlibOnly = Pack(in, {0x02, 0});
    const Bytes both = Pack(in, {0x10, 0, 0x02, 0});
    const Bytes bzipOnly = Pack(in, {0x10, 0});
    // The expected winner is worked out from the sizes measured here, so the test does not depend
    // on exact library output. The `<=` is the rule under test: on a tie the later pair, zlib, is
    // kept.
    if (zlibOnly.size() <= bzipOnly.size())
    {
        EXPECT_EQ(both, zlibOnly);
    }
    else
    {
        EXPECT_EQ(both, bzipOnly);
    }
}

TEST(CompressionContainer, UnknownMethodInTheListFailsWithItsCode)
{
    const Bytes in = Text(1000);
    Bytes out(in.size());
    Halvorne::u32 length = static_cast<Halvorne::u32>(out.size());
    bool checksum = false;
    // The first pair is valid and could shrink the text by itself. The call must fail all the
    // same, so a usable earlier result does not hide an unknown method.
    const Halvorne::u8 pairs[4] = {0x02, 0, 0x41, 0};
    // The depth is taken just before the call, so the checks below see only the records this call
    // pushes.
    const auto marker = Halvorne::Debug::ChainDepth();
    EXPECT_FALSE(System_SComp::Compress(out.data(), &length, &checksum, in.data(), 1000, 2, pairs));
    EXPECT_EQ(ArchiveCodesSince(static_cast<int>(marker)), std::vector<int>{0x41});
    EXPECT_TRUE(PushedText(static_cast<int>(marker), "System_SComp::Compress - Unrecognized Compression Type"));
}

TEST(CompressionContainer, BadBlocksFailWithTheirRecords)
{
    struct Case
    {
        const char* name;
        Bytes block;
        size_t expected;
        int code; // -1: no record
    };
    // Code 87 marks the size errors, which are found before the method byte matters. The LZMA
    // cases expect 100 bytes because their blocks are 13 and 18 long and would fail as too long
    // against 10. Properties byte 225 is the first invalid one, as valid values stay below 9 * 5 *
    // 5. In the truncated sparse case 0x81 asks for two literals and one follows.
    const std::vector<Case> cases = {
        {"empty", {}, 10, 87},
        {"one longer than expected", Bytes(11, 1), 10, 87},
        {"expected 0", Bytes(1, 0x02), 0, 87},
        {"unknown method", {0x41, 1, 2, 3}, 10, 0x41},
        {"zlib garbage", {0x02, 1, 2, 3, 4}, 10, -1},
        {"bzip2 garbage", {0x10, 'B', 'Z', 'h', '9', 0}, 10, -1},
        {"lzma 13 bytes", Bytes{0x12, 0, 0x5D, 0, 0x10, 0, 0, 1, 0, 0, 0, 0, 0}, 100, -1},
        {"lzma first byte", Bytes{0x12, 1, 0x5D, 0, 0x10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 100, -1},
        {"lzma properties", Bytes{0x12, 0, 225, 0, 0x10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 100, -1},
        {"explode literal byte 2", {0x08, 2, 4, 1, 0xFF}, 10, -1},
        {"explode dictionary 3", {0x08, 0, 3, 1, 0xFF}, 10, -1},
        {"explode dictionary 7", {0x08, 0, 7, 1, 0xFF}, 10, -1},
        {"sparse truncated", {0x20, 0, 0, 0, 10, 0x81, 'a'}, 10, -1},
        {"sparse too long", {0x20, 0, 0, 0, 11, 0x7F}, 10, -1},
    };
    for (const Case& c : cases)
    {
        // A fresh marker for each case keeps the records of earlier cases out of the comparison.
        const auto marker = static_cast<int>(Halvorne::Debug::ChainDepth());
        Bytes out;
        EXPECT_FALSE(Unpack(c.block, c.expected, &out)) << c.name;
        const std::vector<int> codes = ArchiveCodesSince(marker);
        if (c.code < 0)
        {
            EXPECT_TRUE(codes.empty()) << c.name;
        }
        else
        {
            EXPECT_EQ(codes, std::vector<int>{c.code}) << c.name;
        }
    }
    const auto marker = static_cast<int>(Halvorne::Debug::ChainDepth());
    Bytes out;
    EXPECT_FALSE(Unpack({0x41, 1, 2, 3}, 10, &out));
    EXPECT_TRUE(PushedText(marker, "System_SComp::Decompress - Unrecognized Compression Type"));
}

TEST(CompressionContainer, BlockOfExpectedLengthIsCopied)
{
    // The first byte equals zlib's method number, but a block as long as the expected output is
    // taken as stored, so it is copied and not decoded. Packed blocks must therefore be shorter
    // than their input.
    const Bytes in = {0x02, 1, 2, 3};
    Bytes out;
    ASSERT_TRUE(Unpack(in, 4, &out));
    EXPECT_EQ(out, in);
}

// Blocks made by the libraries directly, independent of the container's packer.
TEST(CompressionContainer, UnpacksBlocksMadeByTheLibraries)
{
    const Bytes in = Text(30000);
    {
        // One byte is set aside for the method number. The library writes from offset 1 and is
        // told a capacity one smaller, and the final size adds that byte back.
        Bytes block(compressBound(in.size()) + 1);
        uLongf length = block.size() - 1;
        ASSERT_EQ(compress2(block.data() + 1, &length, in.data(), in.size(), 6), Z_OK);
        block[0] = 0x02;
        block.resize(length + 1);
        Bytes out;
        ASSERT_TRUE(Unpack(block, in.size(), &out));
        EXPECT_EQ(out, in);
    }
    {
        // bzip2 asks for room of 1% plus 600 bytes over the input, here 900, so 1000 is enough
        // even with the method byte.
        Bytes block(in.size() + 1000);
        unsigned int length = static_cast<unsigned int>(block.size() - 1);
        ASSERT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(block.data() + 1), &length,
                                           reinterpret_cast<char*>(const_cast<Halvorne::u8*>(in.data())),
                                           static_cast<unsigned int>(in.size()), 9, 0, 0),
                  BZ_OK);
        block[0] = 0x10;
        block.resize(length + 1);
        Bytes out;
        ASSERT_TRUE(Unpack(block, in.size(), &out));
        EXPECT_EQ(out, in);
    }
    {
        // The .lzma format's 13-byte header is the container's header after its 0x00
        // byte; that encoder ends its stream with an end marker.
        lzma_options_lzma options{};
        // This function returns true when the preset is not supported, hence ASSERT_FALSE.
        ASSERT_FALSE(lzma_lzma_preset(&options, 6));
        lzma_stream stream = LZMA_STREAM_INIT;
        ASSERT_EQ(lzma_alone_encoder(&stream, &options), LZMA_OK);
        Bytes block(in.size() + 1000);
        block[0] = 0x12;
        block[1] = 0x00;
        stream.next_in = in.data();
        stream.avail_in = in.size();
        // The encoder writes its own 13-byte header first, so it must start right after the method
        // byte and the 0x00 byte.
        stream.next_out = block.data() + 2;
        stream.avail_out = block.size() - 2;
        // All input and room are given at once, so a single call must reach the end of the stream.
        // LZMA_OK here would mean that output is still pending.
        ASSERT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
        // `total_out` leaves out the two bytes set by hand, and it is read before lzma_end
        // releases the encoder.
        block.resize(2 + stream.total_out);
        lzma_end(&stream);
        Bytes out;
        ASSERT_TRUE(Unpack(block, in.size(), &out));
        EXPECT_EQ(out, in);
    }
}

TEST(CompressionContainer, TruncationsAndBitFlipsFailOrStayInBounds)
{
    const Bytes in = ZeroHeavy(9000, 4);
    for (Halvorne::u8 method : {0x02, 0x10, 0x12, 0x20, 0x22, 0x30})
    {
        const Bytes block = Pack(in, {method, 0});
        ASSERT_EQ(block[0], method);
        // The step limits the work to about 40 cuts per method. A 4000-byte block is cut at 1,
        // 102, 203 and so on, and never at its full length.
        for (size_t cut = 1; cut < block.size(); cut += 1 + block.size() / 40)
        {
            Bytes truncated(block.begin(), block.begin() + static_cast<long>(cut));
            Bytes out;
            // Both outcomes are accepted, since a sparse block has no check of its own and may
            // decode to wrong bytes. Only the length limit must hold.
            if (Unpack(truncated, in.size(), &out))
            {
                EXPECT_LE(out.size(), in.size());
            }
        }
        std::mt19937 rng(method);
        for (int flip = 0; flip < 40; ++flip)
        {
            Bytes damaged = block;
            // The index runs from 1 to the last byte, so the method number survives and the damage
            // reaches the intended decoder. The shift of 0 to 7 flips exactly one bit.
            damaged[1 + rng() % (damaged.size() - 1)] ^= static_cast<Halvorne::u8>(1u << (rng() % 8));
            Bytes out;
            if (Unpack(damaged, in.size(), &out))
            {
                EXPECT_LE(out.size(), in.size());
            }
        }
    }
}
} // namespace
