// UTF-8 and UTF-16 conversions into output buffers of every size (0 included): each
// conversion is compared with the model's list of characters (the documented reading,
// character by character), a short buffer must get a clean prefix and the documented
// result, and nothing may be written past the size given.
#include "core/text/TextEncoding.h"
#include "fuzz/FuzzInput.h"

#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

using namespace Halvorne;

namespace
{
// One character of the model: the input units it takes and what it produces.
struct Character
{
    u32 read;
    std::vector<u32> output; // units or bytes
    bool terminator;
};

struct Walk
{
    std::vector<Character> characters;
    int end; // what a walk with room enough ends with: 0, -1 or minus a sequence length
};

u32 RfcLength(u8 lead)
{
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
}

Walk ModelUTF8(const std::vector<u8>& in, int inLength)
{
    Walk walk{{}, -1};
    const bool bounded = inLength >= 0;
    std::size_t at = 0;
    for (;;)
    {
        if (bounded && at >= static_cast<std::size_t>(inLength))
        {
            walk.end = -1;
            return walk;
        }
        const u8 lead = in[at];
        const u32 length = RfcLength(lead);
        if (bounded && static_cast<std::size_t>(inLength) - at < length)
        {
            walk.end = -static_cast<int>(length);
            return walk;
        }
        static constexpr u8 kMask[] = {0, 0xFF, 0x1F, 0x0F, 0x07, 0x03, 0x01};
        u32 value = lead & kMask[length];
        for (u32 k = 1; k < length; ++k)
        {
            if (in[at + k] == 0)
            {
                walk.end = -static_cast<int>(length);
                return walk;
            }
            value = (value << 6) | (in[at + k] & 0x3F);
        }
        Character c{length, {}, value == 0};
        if (value >= 0x10000 && value <= 0x10FFFF)
        {
            c.output = {0xD800 + ((value - 0x10000) >> 10), 0xDC00 + (value & 0x3FF)};
        }
        else
        {
            c.output = {value > 0xFFFF ? 0xFFFDu : value};
        }
        walk.characters.push_back(c);
        at += length;
        if (value == 0)
        {
            walk.end = 0;
            return walk;
        }
    }
}

void PutUtf8(std::vector<u32>& out, u32 cp)
{
    if (cp < 0x80)
    {
        out = {cp};
    }
    else if (cp < 0x800)
    {
        out = {0xC0 | (cp >> 6), 0x80 | (cp & 0x3F)};
    }
    else if (cp < 0x10000)
    {
        out = {0xE0 | (cp >> 12), 0x80 | ((cp >> 6) & 0x3F), 0x80 | (cp & 0x3F)};
    }
    else
    {
        out = {0xF0 | (cp >> 18), 0x80 | ((cp >> 12) & 0x3F), 0x80 | ((cp >> 6) & 0x3F), 0x80 | (cp & 0x3F)};
    }
}

Walk ModelUTF16(const std::vector<u16>& in, int inCount)
{
    Walk walk{{}, -1};
    const bool bounded = inCount >= 0;
    std::size_t at = 0;
    while (!bounded || at < static_cast<std::size_t>(inCount))
    {
        u32 cp = in[at];
        u32 units = 1;
        if (cp >= 0xD800 && cp <= 0xDBFF)
        {
            if (bounded && at + 1 == static_cast<std::size_t>(inCount))
            {
                return walk; // -1: the pair's second half is beyond the input
            }
            const u32 next = in[at + 1];
            if (next >= 0xDC00 && next <= 0xDFFF)
            {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
                units = 2;
            }
        }
        Character c{units, {}, cp == 0};
        PutUtf8(c.output, cp);
        walk.characters.push_back(c);
        at += units;
        if (cp == 0)
        {
            walk.end = 0;
            return walk;
        }
    }
    return walk;
}

// What a conversion into capacity units gives: the result, the units written and read,
// and the units themselves. full: the result when the output is full (UTF-8: the bytes
// the next character needs, UTF-16: 1).
template <typename Unit>
void CheckConversion(const Walk& walk, u32 capacity, bool utf8Output, int result, const Unit* out, u32 written,
                     u32 read)
{
    u32 expectedWritten = 0;
    u32 expectedRead = 0;
    int expectedResult = walk.end;
    std::size_t at = 0;
    for (const Character& c : walk.characters)
    {
        if (capacity - expectedWritten < c.output.size())
        {
            expectedResult = utf8Output ? static_cast<int>(c.output.size()) : 1;
            break;
        }
        for (const u32 unit : c.output)
        {
            FUZZ_CHECK(static_cast<u32>(static_cast<std::make_unsigned_t<Unit>>(out[at++])) == unit);
        }
        expectedWritten += static_cast<u32>(c.output.size());
        expectedRead += c.read;
    }
    FUZZ_CHECK(result == expectedResult);
    FUZZ_CHECK(written == expectedWritten);
    FUZZ_CHECK(read == expectedRead);
}

u32 FullSize(const Walk& walk)
{
    u32 total = 0;
    for (const Character& c : walk.characters)
    {
        total += static_cast<u32>(c.output.size());
    }
    return total;
}

void FuzzUTF8(Fuzz::Input& input)
{
    const bool bounded = input.Bool();
    const u32 capacityChoice = input.Byte();
    std::string text = input.Rest();
    std::vector<u8> in(text.begin(), text.end());
    int inLength = -1;
    if (bounded)
    {
        inLength = static_cast<int>(capacityChoice % (in.size() + 1));
    }
    else
    {
        in.push_back(0); // read up to the terminator: one must be there
    }
    // The converters may read up to six bytes from the lead; a bounded length stops
    // them first, an unbounded text at its NUL: the exact-size copy shows overreads.
    auto bytes = std::make_unique<char[]>(in.size() + (in.empty() ? 1 : 0));
    if (!in.empty())
    {
        std::memcpy(bytes.get(), in.data(), in.size());
    }
    const Walk walk = ModelUTF8(in, inLength);
    const u32 full = FullSize(walk);
    const u32 capacity = capacityChoice % (full + 2);
    auto out = std::make_unique<u16[]>(capacity == 0 ? 1 : capacity);
    u32 written = 7;
    u32 read = 7;
    const int result =
        String::ConvertUTF8ToUTF16(capacity == 0 ? nullptr : out.get(), capacity, bytes.get(), inLength, &written, &read);
    CheckConversion(walk, capacity, false, result, out.get(), written, read);
    // The length function counts what the walk would write.
    const int length = String::UTF16LengthOfUTF8(bytes.get(), inLength, nullptr);
    FUZZ_CHECK(length == (inLength == 0 ? -1 : walk.end == 0 ? static_cast<int>(full) : walk.end));
}

void FuzzUTF16(Fuzz::Input& input)
{
    const bool bounded = input.Bool();
    const u32 capacityChoice = input.Byte();
    std::vector<u16> in;
    while (input.Left() >= 2)
    {
        const u32 low = input.Byte();
        in.push_back(static_cast<u16>(low | (input.Byte() << 8)));
    }
    int inCount = -1;
    if (bounded)
    {
        inCount = static_cast<int>(capacityChoice % (in.size() + 1));
    }
    else
    {
        in.push_back(0);
    }
    auto units = std::make_unique<u16[]>(in.size() + (in.empty() ? 1 : 0));
    if (!in.empty())
    {
        std::memcpy(units.get(), in.data(), in.size() * sizeof(u16));
    }
    const Walk walk = ModelUTF16(in, inCount);
    const u32 full = FullSize(walk);
    const u32 capacity = capacityChoice % (full + 5);
    auto out = std::make_unique<char[]>(capacity == 0 ? 1 : capacity);
    u32 written = 7;
    u32 read = 7;
    const int result =
        String::ConvertUTF16ToUTF8(capacity == 0 ? nullptr : out.get(), capacity, units.get(), inCount, &written, &read);
    CheckConversion(walk, capacity, true, result, out.get(), written, read);
    const int length = String::UTF8LengthOfUTF16(units.get(), inCount, nullptr);
    FUZZ_CHECK(length == (inCount == 0 ? -1 : walk.end == 0 ? static_cast<int>(full) : walk.end));

    // UTF-16 that converts whole comes back unchanged (a lone surrogate included).
    if (result == 0)
    {
        auto back = std::make_unique<u16[]>(read);
        u32 backWritten = 0;
        FUZZ_CHECK(String::ConvertUTF8ToUTF16(back.get(), read, out.get(), -1, &backWritten, nullptr) == 0);
        FUZZ_CHECK(backWritten == read && std::memcmp(back.get(), units.get(), read * sizeof(u16)) == 0);
    }
}

// Structural UTF-8 of one to four bytes, as the character counter and walker read it.
int StrictLength(u8 lead)
{
    return lead == 0 ? 0 : lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
}

void FuzzCharacters(Fuzz::Input& input)
{
    const u32 codePoint = input.U32();
    const u32 maxChoice = input.Byte();
    const std::string text = input.Rest(); // a std::string keeps a terminator after its bytes
    const u32 maxBytes = maxChoice % (static_cast<u32>(text.size()) + 2);

    u32 count = 99;
    const bool valid = String::CountUTF8Chars(text.c_str(), maxBytes, &count);
    u32 expected = 0;
    bool expectedValid = true;
    for (u32 at = 0; at < maxBytes && text.c_str()[at] != 0;)
    {
        const int length = StrictLength(static_cast<u8>(text[at]));
        bool ok = length > 0 && static_cast<u32>(length) <= maxBytes - at;
        for (int k = 1; ok && k < length; ++k)
        {
            ok = (static_cast<u8>(text[at + static_cast<u32>(k)]) & 0xC0) == 0x80;
        }
        if (!ok)
        {
            expectedValid = false;
            break;
        }
        at += static_cast<u32>(length);
        ++expected;
    }
    FUZZ_CHECK(valid == expectedValid && count == expected);
    FUZZ_CHECK(String::UTF8SequenceLength(text.c_str()) == StrictLength(static_cast<u8>(text.c_str()[0])));

    // The walker never passes the terminator and always moves on a non-NUL.
    const char* cursor = text.c_str();
    while (*cursor != '\0')
    {
        const char* before = cursor;
        (void)String::DecodeUTF8(&cursor);
        FUZZ_CHECK(cursor > before && cursor <= text.c_str() + text.size());
    }
    FUZZ_CHECK(String::DecodeUTF8(&cursor) == 0 && *cursor == '\0');

    // Encoding and decoding one code point give it back.
    char encoded[7];
    const u32 written = String::EncodeUTF8(encoded, codePoint);
    FUZZ_CHECK(written >= 1 && written <= 6 && encoded[written] == '\0');
    const char* at = encoded;
    const u32 decoded = String::DecodeUTF8(&at);
    if (codePoint != 0)
    {
        FUZZ_CHECK(decoded == (codePoint > 0x7FFFFFFF ? 0xFFFDu : codePoint) && at == encoded + written);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    switch (input.Byte() % 3)
    {
    case 0:
        FuzzUTF8(input);
        break;
    case 1:
        FuzzUTF16(input);
        break;
    default:
        FuzzCharacters(input);
        break;
    }
    return 0;
}
