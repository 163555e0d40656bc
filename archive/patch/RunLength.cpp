// "BSD0" run-length unpacking: each run's control byte c gives (c & 0x7F) + 1 bytes,
// copied from the input when c & 0x80, zeros otherwise.
#include "archive/patch/Patch.h"

#include "archive/patch/PatchFormat.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Halvorne::Patch
{
u8* UnpackRunLength(const u8* data, u32 length, u32 unpackedSize)
{
    if (unpackedSize > kMaxPatchBuffer)
    {
        return nullptr;
    }
    u8* out = new (std::nothrow) u8[unpackedSize == 0 ? 1 : unpackedSize]();
    if (out == nullptr || length < 5)
    {
        return out;
    }
    u32 in = 4;
    u32 at = 0;
    while (in < length)
    {
        const u8 control = data[in++];
        const u32 run = std::min<u32>((control & 0x7Fu) + 1, unpackedSize - at);
        if ((control & 0x80) != 0)
        {
            const u32 literal = std::min(run, length - in);
            std::memcpy(out + at, data + in, literal);
            in += literal;
            at += literal;
        }
        else
        {
            at += run; // already zero
        }
    }
    return out;
}
} // namespace Halvorne::Patch
