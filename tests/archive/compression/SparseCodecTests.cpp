// The sparse coding's exact output for the documented inputs and its runs at the
// boundaries of the control bytes.
#include "archive/compression/Codecs.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
using Bytes = std::vector<Halvorne::u8>;

// An empty result means failure, which cannot be confused with success because a block holds at
// least its 4-byte length. On failure the encoder must leave `length` alone, and on success it
// must set `extra` to 0.
Bytes Encode(const Bytes& in, Halvorne::u32 capacity)
{
    Bytes out(capacity);
    Halvorne::u32 length = capacity;
    int extra = 1;
    if (!System_SComp::SparseEncode(out.data(), &length, in.data(), static_cast<Halvorne::u32>(in.size()), &extra, 0))
    {
        EXPECT_EQ(length, capacity);
        return {};
    }
    EXPECT_EQ(extra, 0);
    out.resize(length);
    return out;
}

Bytes Decode(const Bytes& block, Halvorne::u32 capacity, bool* ok)
{
    Bytes out(capacity, 0xCC);
    Halvorne::u32 length = capacity;
    *ok = System_SComp::SparseDecode(out.data(), &length, block.data(), static_cast<Halvorne::u32>(block.size()));
    out.resize(*ok ? length : 0);
    return out;
}

TEST(SparseCodec, ThousandZerosGiveTwelveBytes)
{
    const Bytes zeros(1000, 0);
    const Bytes block = Encode(zeros, 999);
    // The first four bytes are the length, high byte first: 0x03E8 = 1000. A control byte below
    // 0x80 stands for its value plus 3 zeros, so seven 0x7F give 7 * 130 = 910 and 0x57 gives the
    // other 90.
    EXPECT_EQ(block, (Bytes{0, 0, 3, 0xE8, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x57}));
    bool ok = false;
    EXPECT_EQ(Decode(block, 1000, &ok), zeros);
    EXPECT_TRUE(ok);
}

TEST(SparseCodec, ShortInputIsOneCutLiteralRun)
{
    const Bytes in = {1, 2, 3};
    const Bytes block = Encode(in, 64);
    // 0xFF announces 128 literals although three follow. The decoder stops at the length in the
    // header, so the run is cut there.
    EXPECT_EQ(block, (Bytes{0, 0, 0, 3, 0xFF, 1, 2, 3}));
    bool ok = false;
    EXPECT_EQ(Decode(block, 3, &ok), in);
    EXPECT_TRUE(ok);
}

TEST(SparseCodec, RunsAtControlByteBoundariesRoundTrip)
{
    std::vector<Bytes> inputs;
    // One control byte covers up to 128 literals, hence the values around 128 and 256.
    for (Halvorne::u32 literal : {1u, 2u, 127u, 128u, 129u, 130u, 257u, 258u})
    {
        // A zero run needs at least 3 zeros and holds at most 130. So 131 and 132 leave one or two
        // over, while 133 and 263 leave exactly 3.
        for (Halvorne::u32 zeros : {0u, 1u, 2u, 3u, 4u, 130u, 131u, 132u, 133u, 134u, 263u, 264u})
        {
            Bytes b;
            for (Halvorne::u32 i = 0; i < literal; ++i)
            {
                // The values run from 1 to 255, so no zero splits the literal run.
                b.push_back(static_cast<Halvorne::u8>(i % 255 + 1));
            }
            b.insert(b.end(), zeros, 0);
            // The 9 ends the zero run, and the two zeros after it are too few for a run of their
            // own at the end.
            b.push_back(9);
            b.push_back(0);
            b.push_back(0);
            inputs.push_back(b);
            Bytes leading(zeros, 0);
            leading.insert(leading.end(), b.begin(), b.end());
            inputs.push_back(leading);
        }
    }
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i)
    {
        Bytes b(rng() % 600);
        for (auto& x : b)
        {
            x = rng() % 3 == 0 ? static_cast<Halvorne::u8>(rng()) : 0;
        }
        inputs.push_back(b);
    }
    for (const Bytes& in : inputs)
    {
        // The generous capacity keeps lack of room from making the encoder give up.
        const Bytes block = Encode(in, static_cast<Halvorne::u32>(in.size() * 2 + 16));
        ASSERT_FALSE(block.empty());
        bool ok = false;
        EXPECT_EQ(Decode(block, static_cast<Halvorne::u32>(in.size()), &ok), in);
        EXPECT_TRUE(ok);
    }
}

TEST(SparseCodec, TooSmallOutputAbandons)
{
    // Without zeros nothing shrinks: 4 bytes hold just the length field, and 50 cannot take 100
    // literals.
    const Bytes in(100, 7);
    EXPECT_TRUE(Encode(in, 4).empty());
    EXPECT_TRUE(Encode(in, 50).empty());
}

TEST(SparseCodec, DecoderRefusesShortAndOverlongBlocks)
{
    bool ok = true;
    (void)Decode({0, 0, 0, 1}, 10, &ok);
    EXPECT_FALSE(ok) << "fewer than 5 bytes";
    (void)Decode({0, 0, 0, 20, 0x7F}, 10, &ok);
    EXPECT_FALSE(ok) << "declared above capacity";
    (void)Decode({0, 0, 0, 10, 0x83, 1, 2}, 10, &ok);
    // 0x83 asks for four literals and only two follow, with ten bytes still owed, so this is not a
    // permitted cut.
    EXPECT_FALSE(ok) << "literal past the input";
    (void)Decode({0, 0, 0, 10, 0x00}, 10, &ok);
    // Control byte 0x00 yields 3 of the 10 declared bytes.
    EXPECT_FALSE(ok) << "ends with bytes unwritten";
}
} // namespace
