/*
 * Reads, checks and writes UTF-8 one character at a time. Two rules live side by side:
 * UTF8SequenceLength and CountUTF8Chars accept sequences of up to four bytes, while DecodeUTF8 and
 * EncodeUTF8 handle up to six. A length from the first pair therefore need not match how far
 * DecodeUTF8 moves its cursor.
 */
#include "core/text/TextEncoding.h"

#include "core/text/Utf8Sequence.h"

namespace Halvorne::String
{
namespace
{
constexpr u32 kReplacement = 0xFFFD;

bool IsContinuation(u8 byte)
{
    return (byte & 0xC0) == 0x80;
}
} // namespace

// Judges by the lead byte alone; CountUTF8Chars checks the bytes after it.
int UTF8SequenceLength(const char* at)
{
    if (!at)
    {
        return 0;
    }
    const u8 lead = static_cast<u8>(*at);
    if (lead == 0)
    {
        return 0;
    }
    if (lead < 0x80)
    {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0)
    {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0)
    {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0)
    {
        return 4;
    }
    return 0;
}

bool CountUTF8Chars(const char* in, u32 maxBytes, u32* count)
{
    u32 characters = 0;
    // A null or empty text is valid and has no characters.
    bool valid = true;
    if (in)
    {
        const auto* bytes = reinterpret_cast<const u8*>(in);
        u32 at = 0;
        while (at < maxBytes && bytes[at] != 0)
        {
            const int length = UTF8SequenceLength(in + at);
            // A character the limit cuts is as broken as a bad byte: reading it whole
            // would go past the limit.
            valid = length > 0 && static_cast<u32>(length) <= maxBytes - at;
            // Stops at the first bad byte, so nothing after a NUL inside a sequence is read.
            for (int k = 1; valid && k < length; ++k)
            {
                valid = IsContinuation(bytes[at + k]); // a NUL fails here too
            }
            if (!valid)
            {
                break;
            }
            at += static_cast<u32>(length);
            ++characters;
        }
    }
    // After a failure this is the number of whole characters before the bad one.
    if (count)
    {
        *count = characters;
    }
    return valid;
}

u32 DecodeUTF8(const char** cursor)
{
    if (!cursor || !*cursor)
    {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const u8*>(*cursor);
    const u8 lead = bytes[0];
    if (lead == 0)
    {
        return 0;
    }
    // The converters' RFC 2279 lengths, so that it reads what EncodeUTF8 writes.
    const u32 length = Detail::LeadLength(lead);
    // A stray continuation byte has length 1 and a full mask, so 0x80 comes back as 0x80, not as
    // U+FFFD.
    u32 value = lead & Detail::kLeadMask[length];
    for (u32 k = 1; k < length; ++k)
    {
        // For E2 41 the cursor moves by 1, and the next call reads 0x41 as a character of its own.
        if (!IsContinuation(bytes[k]))
        {
            // Stop on the bad byte: it may be the terminator, which must not be skipped.
            *cursor += k;
            return kReplacement;
        }
        value = (value << 6) | (bytes[k] & 0x3F);
    }
    *cursor += length;
    return value;
}

u32 EncodeUTF8(char* out, u32 codePoint)
{
    if (!out)
    {
        return 0;
    }
    // Replaced before the length is chosen, so that three bytes are written.
    if (codePoint > 0x7FFFFFFF)
    {
        codePoint = kReplacement;
    }
    const u32 length = codePoint < 0x80        ? 1
                       : codePoint < 0x800     ? 2
                       : codePoint < 0x10000   ? 3
                       : codePoint < 0x200000  ? 4
                       : codePoint < 0x4000000 ? 5
                                               : 6;
    static constexpr u8 kMarker[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    for (u32 i = length - 1; i > 0; --i)
    {
        out[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
        codePoint >>= 6;
    }
    // The shifts leave only bits that fit beside the marker: 0x7FFFFFFF loses 30 of its 31 bits,
    // and the lead byte becomes FD.
    out[0] = static_cast<char>(kMarker[length] | codePoint);
    out[length] = '\0';
    return length;
}
} // namespace Halvorne::String
