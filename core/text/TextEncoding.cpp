/*
 * Converts between UTF-16 and UTF-8 and measures what a conversion would need. Each direction has
 * one walk that decodes a character, checks the room and writes it, or just adds up its size when
 * counting. The walks keep their progress in an Outcome, which Report hands to the caller and
 * LengthResult turns into a length. Progress moves only past whole characters, so after a full
 * output or a cut input the counts tell where to go on.
 */
#include "core/text/TextEncoding.h"

#include "core/text/Utf8Sequence.h"

#include <climits>

namespace Halvorne::String
{
namespace
{
using Detail::kLeadMask;
using Detail::LeadLength;

constexpr u32 kReplacement = 0xFFFD;

bool IsHighSurrogate(u32 unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(u32 unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Four bytes are enough here, as a surrogate pair reaches at most 0x10FFFF.
u32 UTF8Length(u32 codePoint)
{
    return codePoint <= 0x7F ? 1 : codePoint <= 0x7FF ? 2 : codePoint <= 0xFFFF ? 3 : 4;
}

// Fills from the last byte back, six bits at a time; what remains goes into the lead byte. 0x20AC
// with length 3 gives AC, then 82, then E2.
void PutUTF8(char* out, u32 codePoint, u32 length)
{
    static constexpr u8 kMarker[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
    for (u32 i = length - 1; i > 0; --i)
    {
        out[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
        codePoint >>= 6;
    }
    out[0] = static_cast<char>(kMarker[length] | codePoint);
}

// Results are kept apart from the counts they come with.
struct Outcome
{
    int result;
    u64 written; // bytes or units written (or, counting, needed)
    u32 read;
};

// One walk serves both the converter and the length function: with counting set, out
// is not touched and there is no output limit.
Outcome UTF16ToUTF8Walk(char* out, u64 capacity, const u16* in, int inCount, bool counting)
{
    // The -1 stands if a bounded input runs out before a terminator.
    Outcome o{-1, 0, 0};
    const bool bounded = inCount >= 0;
    const u32 count = bounded ? static_cast<u32>(inCount) : 0;
    while (!bounded || o.read < count)
    {
        u32 codePoint = in[o.read];
        u32 units = 1;
        if (IsHighSurrogate(codePoint))
        {
            // Without this check the read of the next unit would pass the input's end. The half
            // pair is not counted as read.
            if (bounded && o.read + 1 == count)
            {
                o.result = -1; // the pair's second half is missing
                return o;
            }
            // Unbounded, the next unit exists: at worst it is the terminator.
            const u32 next = in[o.read + 1];
            if (IsLowSurrogate(next))
            {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A high surrogate without its
                // low half keeps its own value and takes three bytes.
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (next - 0xDC00);
                units = 2;
            }
        }
        if (codePoint == 0)
        {
            if (!counting && o.written >= capacity)
            {
                o.result = 1;
                return o;
            }
            if (!counting)
            {
                out[o.written] = '\0';
            }
            ++o.written;
            ++o.read;
            o.result = 0;
            return o;
        }
        const u32 length = UTF8Length(codePoint);
        if (!counting)
        {
            // The subtraction cannot wrap, since written never exceeds capacity. A character that
            // does not fit is left out whole, and the output then has no terminator.
            if (capacity - o.written < length)
            {
                o.result = static_cast<int>(length);
                return o;
            }
            PutUTF8(out + o.written, codePoint, length);
        }
        o.written += length;
        o.read += units;
    }
    return o;
}

Outcome UTF8ToUTF16Walk(u16* out, u64 capacity, const char* in, int inLength, bool counting)
{
    Outcome o{-1, 0, 0};
    const bool bounded = inLength >= 0;
    const u32 limit = bounded ? static_cast<u32>(inLength) : 0;
    const auto* bytes = reinterpret_cast<const u8*>(in);
    for (;;)
    {
        if (bounded && o.read >= limit)
        {
            o.result = -1;
            return o;
        }
        const u8 lead = bytes[o.read];
        const u32 length = LeadLength(lead);
        // Lead byte E2 with 2 bytes left gives -3, and read stays on the lead byte.
        if (bounded && limit - o.read < length)
        {
            o.result = -static_cast<int>(length);
            return o;
        }
        u32 value = lead & kLeadMask[length];
        for (u32 k = 1; k < length; ++k)
        {
            const u8 next = bytes[o.read + k];
            if (next == 0)
            {
                // The text ends inside the sequence; reading on would pass its terminator.
                o.result = -static_cast<int>(length);
                return o;
            }
            value = (value << 6) | (next & 0x3F);
        }
        // Values from 0x110000 up have no surrogate pair; they take one unit, as U+FFFD.
        const u32 units = value >= 0x10000 && value < 0x110000 ? 2 : 1;
        if (!counting && capacity - o.written < units)
        {
            o.result = 1;
            return o;
        }
        if (!counting)
        {
            if (units == 2)
            {
                out[o.written] = static_cast<u16>(0xD800 + ((value - 0x10000) >> 10));
                // Subtracting 0x10000 would not change the low ten bits, so value is used as it
                // is: 0x1F600 gives D83D, DE00.
                out[o.written + 1] = static_cast<u16>(0xDC00 + (value & 0x3FF));
            }
            else
            {
                out[o.written] = static_cast<u16>(value <= 0xFFFF ? value : kReplacement);
            }
        }
        o.written += units;
        o.read += length;
        if (value == 0)
        {
            o.result = 0;
            return o;
        }
    }
}

// The narrowing of written loses nothing: converters are limited by a u32 capacity, and the length
// functions pass no outWritten.
void Report(const Outcome& o, u32* outWritten, u32* inRead)
{
    if (outWritten)
    {
        *outWritten = static_cast<u32>(o.written);
    }
    if (inRead)
    {
        *inRead = o.read;
    }
}

// A length function's answer: the count when the walk reached the terminator.
int LengthResult(const Outcome& o)
{
    if (o.result != 0)
    {
        return o.result;
    }
    // A length that int cannot hold gives -1, the same answer as for an input without a
    // terminator.
    return o.written > INT_MAX ? -1 : static_cast<int>(o.written);
}
} // namespace

int ConvertUTF16ToUTF8(char* out, u32 outSize, const u16* in, int inCount, u32* outWritten, u32* inRead)
{
    Outcome o{-1, 0, 0};
    if (in)
    {
        // A null out counts as a full buffer: the first character reports its size and nothing is
        // written.
        o = UTF16ToUTF8Walk(out, out ? outSize : 0, in, inCount, false);
    }
    Report(o, outWritten, inRead);
    return o.result;
}

int UTF16ToUTF8(char* out, u32 outSize, const u16* in)
{
    return ConvertUTF16ToUTF8(out, outSize, in, -1, nullptr, nullptr);
}

int ConvertUTF8ToUTF16(u16* out, u32 outCount, const char* in, int inLength, u32* outWritten, u32* inRead)
{
    Outcome o{-1, 0, 0};
    if (in)
    {
        o = UTF8ToUTF16Walk(out, out ? outCount : 0, in, inLength, false);
    }
    Report(o, outWritten, inRead);
    return o.result;
}

int UTF8LengthOfUTF16(const u16* in, int inCount, u32* inRead)
{
    Outcome o{-1, 0, 0};
    // An inCount of 0 skips the walk, so it gives -1 with inRead 0, as a null input does.
    if (in && inCount != 0)
    {
        o = UTF16ToUTF8Walk(nullptr, 0, in, inCount, true);
    }
    Report(o, nullptr, inRead);
    return LengthResult(o);
}

int UTF16LengthOfUTF8(const char* in, int inLength, u32* inRead)
{
    Outcome o{-1, 0, 0};
    if (in && inLength != 0)
    {
        o = UTF8ToUTF16Walk(nullptr, 0, in, inLength, true);
    }
    Report(o, nullptr, inRead);
    return LengthResult(o);
}

// Counts units without the terminator, so a surrogate pair is two.
u32 WideLength(const u16* text)
{
    u32 length = 0;
    if (text)
    {
        while (text[length] != 0)
        {
            ++length;
        }
    }
    return length;
}
} // namespace Halvorne::String
