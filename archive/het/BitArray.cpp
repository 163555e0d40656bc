// Checked bit-field access.
#include "archive/het/BitArray.h"

namespace System_Vorna
{
using Halvorne::u32;
using Halvorne::u64;
using Halvorne::u8;

namespace
{
// The order of the tests keeps the subtraction from wrapping. With 2 bytes, bit 10 and width 6
// just fit, and width 7 fails.
bool Fits(std::size_t bytes, u64 bit, u32 width)
{
    return width <= 64 && bit <= static_cast<u64>(bytes) * 8 && width <= static_cast<u64>(bytes) * 8 - bit;
}
} // namespace

bool ReadBits(const u8* data, std::size_t bytes, u64 bit, u32 width, u64* out)
{
    if (!Fits(bytes, bit, width))
    {
        return false;
    }
    u64 value = 0;
    for (u32 i = 0; i < width; ++i)
    {
        const u64 k = bit + i;
        // A field may cross bytes: 7 bits from bit 7 take their lowest bit from the top of byte 0
        // and the other six from byte 1.
        value |= static_cast<u64>((data[k >> 3] >> (k & 7)) & 1u) << i;
    }
    *out = value;
    return true;
}

bool WriteBits(u8* data, std::size_t bytes, u64 bit, u32 width, u64 value)
{
    if (!Fits(bytes, bit, width))
    {
        return false;
    }
    // Bits of value above width are dropped without an error, so callers check the range first;
    // bits outside the field keep their values.
    for (u32 i = 0; i < width; ++i)
    {
        const u64 k = bit + i;
        const u8 mask = static_cast<u8>(1u << (k & 7));
        if ((value >> i) & 1u)
        {
            data[k >> 3] |= mask;
        }
        else
        {
            data[k >> 3] &= static_cast<u8>(~mask);
        }
    }
    return true;
}

u32 BitLength(u64 value)
{
    u32 n = 0;
    while (value != 0)
    {
        ++n;
        value >>= 1;
    }
    return n;
}
} // namespace System_Vorna
