// The implode decoder. The first byte picks the case:
// - arbitrary bytes: the whole-block decoder and the stream decoder fed one byte at a
//   time must agree (result, output), and the block decoder never passes its capacity;
// - a stream built here from tokens taken from the input (literals, raw or coded, and
//   matches of every length and distance the header allows), with codes made from the
//   format's code lengths by a small encoder of its own: it must decode to exactly the
//   output the tokens describe.
#include "archive/compression/Codecs.h"
#include "archive/compression/Explode.h"
#include "fuzz/FuzzInput.h"

#include <cstring>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// The read position shared by successive OneByte calls. It borrows the bytes, so the input must
// outlive the decode.
struct Feed
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

// Handing out single bytes makes the stream decoder cross a piece boundary at every byte. At the
// end it returns 0 and leaves the piece pointer untouched.
Halvorne::u32 OneByte(void* context, const Halvorne::u8** piece)
{
    Feed* feed = static_cast<Feed*>(context);
    if (feed->at >= feed->size)
    {
        return 0;
    }
    *piece = feed->data + feed->at++;
    return 1;
}

int Collect(void* context, const Halvorne::u8* data, Halvorne::u32 length)
{
    Bytes* out = static_cast<Bytes*>(context);
    // Output stops at 4 MiB (1 << 22), tested before the append so the vector never grows past it.
    if (out->size() + length > 1u << 22)
    {
        return 1;
    }
    out->insert(out->end(), data, data + length);
    return 0;
}

// The block decoder is held to the stream decoder's answer. The reverse is looser: the stream has
// no capacity, so it may succeed alone, but only with output the block could not hold.
void Compare(const std::uint8_t* data, std::size_t size, std::uint32_t capacity)
{
    Feed feed{data, size, 0};
    Bytes streamed;
    const int result = System_SComp::ExplodeStream(OneByte, &feed, Collect, &streamed);
    // The extra byte is a guard behind the capacity, and it keeps the buffer non-empty when the
    // capacity is 0.
    Bytes block(capacity + 1, 0x5A);
    Halvorne::u32 length = capacity;
    const bool ok = System_SComp::ExplodeDecode(block.data(), &length, data, static_cast<Halvorne::u32>(size));
    FUZZ_CHECK(block[capacity] == 0x5A);
    if (ok)
    {
        FUZZ_CHECK(result == 0 && length == streamed.size() &&
                   (length == 0 || std::memcmp(block.data(), streamed.data(), length) == 0));
    }
    else if (result == 0)
    {
        FUZZ_CHECK(streamed.size() > capacity);
    }
}

// The format's code lengths, in its run-length form.
const std::uint8_t kLiteral[] = {
    0x0B, 0x7C, 0x08, 0x07, 0x1C, 0x07, 0xBC, 0x0D, 0x4C, 0x04, 0x0A, 0x08, 0x0C, 0x0A, 0x0C, 0x0A, 0x08, 0x17, 0x08,
    0x09, 0x07, 0x06, 0x07, 0x08, 0x07, 0x06, 0x37, 0x08, 0x17, 0x18, 0x0C, 0x0B, 0x07, 0x09, 0x0B, 0x0C, 0x06, 0x07,
    0x16, 0x05, 0x07, 0x18, 0x06, 0x0B, 0x09, 0x06, 0x07, 0x16, 0x07, 0x0B, 0x26, 0x07, 0x09, 0x08, 0x19, 0x0B, 0x08,
    0x0B, 0x09, 0x0C, 0x08, 0x0C, 0x05, 0x26, 0x05, 0x26, 0x05, 0x0B, 0x07, 0x05, 0x06, 0x15, 0x06, 0x0A, 0x35, 0x08,
    0x07, 0x18, 0x0A, 0x1B, 0x2C, 0xFD, 0xFD, 0xFD, 0xFC, 0xFC, 0xFC, 0x0D, 0x0C, 0x2D, 0x0C, 0x2D, 0x0C, 0x3D, 0x0C,
    0x2D, 0x2C, 0xAD};
const std::uint8_t kLength[] = {0x02, 0x23, 0x24, 0x35, 0x26, 0x17};
const std::uint8_t kDistance[] = {0x02, 0x14, 0x35, 0xE6, 0xF7, 0x97, 0xF8};
const unsigned kBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
const unsigned kExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

struct Code
{
    unsigned value;
    unsigned length;
};

// Canonical codes from the lengths (shorter first, symbol order within a length).
std::vector<Code> Codes(const std::uint8_t* packed, std::size_t n)
{
    std::vector<unsigned> lengths;
    for (std::size_t i = 0; i < n; ++i)
    {
        // The high four bits plus one give the repeat count, the low four the code length: 0x23
        // adds three symbols of length 3.
        lengths.insert(lengths.end(), (packed[i] >> 4) + 1u, packed[i] & 15u);
    }
    unsigned count[16] = {};
    for (unsigned l : lengths)
    {
        ++count[l];
    }
    unsigned start[16] = {};
    for (unsigned l = 1; l < 15; ++l)
    {
        // The first code of a length follows the last one of the length before, with a zero bit
        // appended. With one code of length 2 and three of length 3, length 3 starts at (0 + 1) *
        // 2 = 2 and length 4 at (2 + 3) * 2 = 10.
        start[l + 1] = (start[l] + count[l]) * 2;
    }
    std::vector<Code> codes;
    for (unsigned l : lengths)
    {
        codes.push_back({start[l]++, l});
    }
    return codes;
}

class BitWriter
{
public:
    void Field(unsigned value, unsigned bits)
    {
        // Least significant bit first, the opposite order to Huffman.
        for (unsigned i = 0; i < bits; ++i)
        {
            Bit((value >> i) & 1);
        }
    }
    // Complemented, most significant bit first.
    void Huffman(const Code& code)
    {
        // Value 2 of length 3 is 010 and goes out as 1, 0, 1.
        for (unsigned i = code.length; i-- > 0;)
        {
            Bit(((code.value >> i) & 1) ^ 1);
        }
    }
    Bytes bytes;

private:
    void Bit(unsigned bit)
    {
        // Bits fill each byte from its low end, so a new byte is needed at every multiple of
        // eight.
        if (m_bits % 8 == 0)
        {
            bytes.push_back(0);
        }
        bytes.back() |= static_cast<std::uint8_t>(bit << (m_bits % 8));
        ++m_bits;
    }
    std::size_t m_bits = 0;
};

void Tokens(Halvorne::Fuzz::Input& input)
{
    static const std::vector<Code> literal = Codes(kLiteral, sizeof kLiteral);
    static const std::vector<Code> length = Codes(kLength, sizeof kLength);
    static const std::vector<Code> distance = Codes(kDistance, sizeof kDistance);
    const unsigned coded = input.Bool();
    const unsigned k = 4 + input.Below(3);
    BitWriter writer;
    writer.Field(coded, 8);
    writer.Field(k, 8);
    Bytes expected;
    // The limit is tested between tokens, so the last match may run past it.
    while (!input.Empty() && expected.size() < 100000)
    {
        const std::uint8_t choice = input.Byte();
        // The first token must be a literal, since a match needs earlier output to copy from.
        if (expected.empty() || choice < 128)
        {
            const std::uint8_t value = input.Byte();
            writer.Field(0, 1);
            coded ? writer.Huffman(literal[value]) : writer.Field(value, 8);
            expected.push_back(value);
            continue;
        }
        // The longest match is 518, because 519 (264 + 255) is the end marker written after the
        // loop.
        unsigned len = 2 + input.Below(517);
        // Matches of length 2 carry only two low distance bits, so they reach back 256 bytes at
        // most; with k = 6 the others reach 4096.
        const unsigned lowBits = len == 2 ? 2 : k;
        const std::size_t reach = std::min<std::size_t>(expected.size(), 64u << lowBits);
        const unsigned dist = 1 + input.Below(static_cast<std::uint32_t>(reach));
        unsigned symbol = 0;
        // The ranges cover 2 to 519 without gaps, so the search ends. Length 20 stops at symbol 10
        // (base 16, three extra bits) and leaves 4 for the extra field.
        while (!(len >= kBase[symbol] && len < kBase[symbol] + (1u << kExtra[symbol])))
        {
            ++symbol;
        }
        writer.Field(1, 1);
        writer.Huffman(length[symbol]);
        writer.Field(len - kBase[symbol], kExtra[symbol]);
        // Distance 100 with four low bits is stored as 99: symbol 6, then low bits 3. The reach
        // limit keeps the symbol below 64.
        writer.Huffman(distance[(dist - 1) >> lowBits]);
        writer.Field((dist - 1) & ((1u << lowBits) - 1), lowBits);
        // Copying byte by byte lets a match overlap its own output: distance 1 repeats the last
        // byte.
        for (unsigned i = 0; i < len; ++i)
        {
            expected.push_back(expected[expected.size() - dist]);
        }
    }
    // The end marker has no distance after it.
    writer.Field(1, 1);
    writer.Huffman(length[15]);
    writer.Field(255, 8);
    // The capacity is exactly the expected size, so the decoder must succeed with no room to
    // spare.
    Bytes out(expected.size());
    Halvorne::u32 produced = static_cast<Halvorne::u32>(out.size());
    FUZZ_CHECK(System_SComp::ExplodeDecode(out.data(), &produced, writer.bytes.data(),
                                           static_cast<Halvorne::u32>(writer.bytes.size())));
    FUZZ_CHECK(produced == expected.size() && out == expected);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Halvorne::Fuzz::Input input(data, size);
    if (input.Bool())
    {
        Tokens(input);
    }
    else
    {
        const std::uint32_t capacity = input.Below(20000);
        const std::string rest = input.Rest();
        Compare(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size(), capacity);
    }
    return 0;
}
