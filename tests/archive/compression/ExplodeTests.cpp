// The implode decoder against the format's vectors, its errors, and a stream fed one
// byte at a time.
#include "archive/compression/Codecs.h"
#include "archive/compression/Explode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<Halvorne::u8>;

// The feed borrows the input, which must outlive the decoding. `byte` gives the piece handed out
// an address that stays valid until the next call overwrites it.
struct ByteFeed
{
    const Bytes* data;
    size_t at;
    Halvorne::u8 byte;
};

// Returning 0 signals the end of the input and leaves `piece` untouched. One-byte pieces make the
// decoder refill at every possible point in a code.
Halvorne::u32 OneByte(void* context, const Halvorne::u8** piece)
{
    ByteFeed* feed = static_cast<ByteFeed*>(context);
    if (feed->at >= feed->data->size())
    {
        return 0;
    }
    feed->byte = (*feed->data)[feed->at++];
    *piece = &feed->byte;
    return 1;
}

// It appends, so output delivered in several pieces ends up in order.
int Collect(void* context, const Halvorne::u8* data, Halvorne::u32 length)
{
    static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), data, data + length);
    return 0;
}

int ExplodeBytes(const Bytes& in, Bytes* out)
{
    ByteFeed feed{&in, 0, 0};
    out->clear();
    return System_SComp::ExplodeStream(OneByte, &feed, Collect, out);
}

Bytes Of(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

TEST(Explode, PublishedAndDerivedVectors)
{
    struct Case
    {
        Bytes in;
        Bytes out;
    };
    // The first byte is the literal mode, the second the dictionary size in bits. In the last
    // vector a literal 'A' is followed by a 3-byte match at distance 1, which copies its own
    // output and gives "AAAA". The 519 bytes are one literal and a 518-byte match.
    const std::vector<Case> cases = {
        {{0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F}, Of("AIAIAIAIAIAIA")},
        {{0x01, 0x05, 0x0E, 0x93, 0x41, 0xB7, 0xB7, 0x49, 0x6C, 0x02, 0xFE, 0x01}, Of("abcdeababcdeababc")},
        {{0x00, 0x04, 0x01, 0xFF}, {}},
        {{0x01, 0x06, 0x01, 0xFF}, {}},
        {{0x00, 0x06, 0xF0, 0x02, 0xFC, 0x07, 0x02, 0xFE, 0x01}, Bytes(519, 'x')},
        {{0x00, 0x04, 0x82, 0x3E, 0x04, 0xFC, 0x03}, Of("AAAA")},
    };
    for (const Case& c : cases)
    {
        Bytes out;
        EXPECT_EQ(ExplodeBytes(c.in, &out), 0);
        EXPECT_EQ(out, c.out);
        // Through the container's codec: the whole block at once.
        Bytes direct(c.out.size() + 5, 0xEE);
        Halvorne::u32 length = static_cast<Halvorne::u32>(direct.size());
        ASSERT_TRUE(System_SComp::ExplodeDecode(direct.data(), &length, c.in.data(), static_cast<Halvorne::u32>(c.in.size())));
        direct.resize(length);
        EXPECT_EQ(direct, c.out);
    }
}

TEST(Explode, ErrorVectors)
{
    struct Case
    {
        Bytes in;
        int result;
    };
    // A lone 0x02 gives -1 and not 2, so the first byte is judged before the second is asked for.
    // The -3 stream writes one 'A' and then asks for distance 2, before the start of the output.
    // Running out of input gives 2.
    const std::vector<Case> cases = {
        {{0x02, 0x04, 0x01, 0xFF}, -1}, {{0x02}, -1},
        {{0x00, 0x07, 0x01, 0xFF}, -2}, {{0x00, 0x03, 0x01, 0xFF}, -2},
        {{0x00, 0x04, 0x82, 0x7E, 0x00}, -3},
        {{}, 2}, {{0x00}, 2}, {{0x00, 0x04}, 2},
        {{0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80}, 2},
    };
    for (const Case& c : cases)
    {
        Bytes out;
        EXPECT_EQ(ExplodeBytes(c.in, &out), c.result);
    }
    Bytes out;
    (void)ExplodeBytes({0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80}, &out);
    EXPECT_EQ(out, Of("AIAIAIAIAIAIA")) << "what was decoded before running out is handed over";
}

TEST(Explode, OutputBeyondTheCapacityFails)
{
    const Bytes in = {0x00, 0x06, 0xF0, 0x02, 0xFC, 0x07, 0x02, 0xFE, 0x01};
    // The stream decodes to 519 bytes, so this buffer is exactly one too small.
    Bytes out(518);
    Halvorne::u32 length = 518;
    EXPECT_FALSE(System_SComp::ExplodeDecode(out.data(), &length, in.data(), static_cast<Halvorne::u32>(in.size())));
}

TEST(Explode, LongOutputWrapsTheWindow)
{
    // A literal then eleven 518-byte matches of distance 1 and a 3-byte one: 5702
    // bytes, more than one window, built from the same fields as the vectors.
    std::vector<int> bits;
    // Plain fields go in lowest bit first: 6 in eight bits becomes 0, 1, 1, 0, 0, 0, 0, 0.
    auto put = [&bits](unsigned value, int count) {
        for (int i = 0; i < count; ++i)
        {
            bits.push_back((value >> i) & 1);
        }
    };
    // Code words are written in the order of the string, unlike the fields of `put`.
    auto code = [&bits](const char* s) {
        for (; *s; ++s)
        {
            bits.push_back(*s == '1');
        }
    };
    put(0, 8);
    put(6, 8);
    put(0, 1);
    put('y', 8);
    for (int i = 0; i < 11; ++i)
    {
        // Flag 1 starts a match. The all-zero length code has base 264, so extra value 254 gives
        // 518. Distance code "11" with six zero low bits means distance 1.
        put(1, 1);
        code("0000000");
        put(254, 8);
        code("11");
        put(0, 6);
    }
    put(1, 1);
    code("11");
    code("11");
    put(0, 6);
    put(1, 1);
    code("0000000");
    // The same length code with 255 is no match but the end marker.
    put(255, 8);
    // The 316 bits round up to 40 bytes, and the last four bits stay zero.
    Bytes in((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
    {
        in[i / 8] |= static_cast<Halvorne::u8>(bits[i] << (i % 8));
    }
    Bytes out;
    ASSERT_EQ(ExplodeBytes(in, &out), 0);
    EXPECT_EQ(out, Bytes(1 + 11 * 518 + 3, 'y'));
}
} // namespace
