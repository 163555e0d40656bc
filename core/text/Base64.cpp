/*
 * Converts between bytes and Base64 characters in groups of three bytes and four characters, each
 * group passing through one 24-bit number. Both directions check pointers and capacity before
 * writing anything, then reuse *length for the amount produced. Encoding indexes kAlphabet
 * directly; decoding uses the reverse table derived from it, so the two cannot disagree.
 */
#include "core/text/Base64.h"

#include <array>

namespace Halvorne::Base64
{
namespace
{
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr u8 kNotInAlphabet = 0xFF;

// Has an entry for each of the 256 byte values, so ValueOf needs no range check. The marker 0xFF
// cannot be mistaken for a value, as those end at 63.
constexpr std::array<u8, 256> MakeDecodeTable()
{
    std::array<u8, 256> table{};
    for (auto& entry : table)
    {
        entry = kNotInAlphabet;
    }
    for (u8 i = 0; i < 64; ++i)
    {
        table[static_cast<u8>(kAlphabet[i])] = i;
    }
    return table;
}

constexpr std::array<u8, 256> kDecode = MakeDecodeTable();

u8 ValueOf(char c)
{
    return kDecode[static_cast<u8>(c)];
}
} // namespace

bool Encode(u8* out, int* length, const u8* in, u32 inLength)
{
    if (!length)
    {
        return false;
    }
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters. In 32 bits the sum
    // could wrap for a very long input. Empty input needs 0, so null buffers are accepted for it.
    const u64 needed = (u64{inLength} + 2) / 3 * 4;
    if (*length < 0 || static_cast<u64>(*length) < needed || (needed > 0 && (!out || !in)))
    {
        return false;
    }
    u64 written = 0;
    u32 at = 0;
    // at never passes inLength, so the unsigned subtraction cannot wrap.
    for (; inLength - at >= 3; at += 3)
    {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
        const u32 group = (u32{in[at]} << 16) | (u32{in[at + 1]} << 8) | in[at + 2];
        out[written++] = kAlphabet[(group >> 18) & 0x3F];
        out[written++] = kAlphabet[(group >> 12) & 0x3F];
        out[written++] = kAlphabet[(group >> 6) & 0x3F];
        out[written++] = kAlphabet[group & 0x3F];
    }
    const u32 left = inLength - at;
    if (left > 0)
    {
        // Missing bytes count as zero bits: a lone 0x4D gives 19 and 16, then two pads, "TQ==".
        const u32 group = (u32{in[at]} << 16) | (left == 2 ? u32{in[at + 1]} << 8 : 0);
        out[written++] = kAlphabet[(group >> 18) & 0x3F];
        out[written++] = kAlphabet[(group >> 12) & 0x3F];
        out[written++] = left == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        out[written++] = '=';
    }
    *length = static_cast<int>(written);
    return true;
}

bool Decode(u8* out, u32* length, const char* in, u32 inLength)
{
    // Capacity is judged without looking at padding, so "TQ==" needs room for 3 bytes though it
    // yields 1.
    if (!length || inLength % 4 != 0 || *length < u64{inLength} * 3 / 4 || (inLength > 0 && (!out || !in)))
    {
        return false;
    }
    *length = 0;
    for (u32 at = 0; at < inLength; at += 4)
    {
        const char* group = in + at;
        const bool padThird = group[2] == '=';
        const bool padFourth = group[3] == '=';
        // One pad may only stand last, so "TQ=u" is refused.
        if (padThird && !padFourth)
        {
            return false;
        }
        const u8 a = ValueOf(group[0]);
        const u8 b = ValueOf(group[1]);
        // A pad supplies zero bits here without a lookup. In the first two places '=' is looked up
        // like any other character and fails.
        const u8 c = padThird ? 0 : ValueOf(group[2]);
        const u8 d = padFourth ? 0 : ValueOf(group[3]);
        if (a == kNotInAlphabet || b == kNotInAlphabet || c == kNotInAlphabet || d == kNotInAlphabet)
        {
            return false;
        }
        // Whole groups only: a rejected group adds nothing to *length.
        const u32 bits = (u32{a} << 18) | (u32{b} << 12) | (u32{c} << 6) | d;
        out[(*length)++] = static_cast<u8>(bits >> 16);
        if (padThird)
        {
            return true;
        }
        out[(*length)++] = static_cast<u8>(bits >> 8);
        if (padFourth)
        {
            return true;
        }
        out[(*length)++] = static_cast<u8>(bits);
    }
    return true;
}
} // namespace Halvorne::Base64
