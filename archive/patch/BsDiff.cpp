// Applying a BSDIFF40 patch: a header of four 8-byte fields (the magic, the control
// and diff block lengths, the new size; of each length only its low 4 bytes count, as
// a sign-magnitude value), then the control triples (x, y, z), the diff block and the
// extra block. Each triple adds x diff bytes to old bytes, copies y extra bytes and
// moves the old position by z; every block must be used up exactly.
#include "archive/patch/Patch.h"

#include "archive/patch/PatchFormat.h"

#include <algorithm>
#include <cstring>

namespace Halvorne::Patch
{
namespace
{
struct Block
{
    const u8* bytes;
    u64 length;
    u64 used = 0;

    // The next count bytes, or null when fewer are left.
    const u8* Take(u64 count)
    {
        if (count > length - used)
        {
            return nullptr;
        }
        const u8* p = bytes + used;
        used += count;
        return p;
    }
};
} // namespace

bool ApplyBsDiff(const u8* patch, u32 patchLength, u8* newData, u32 newSize, const u8* oldData, u32 oldSize)
{
    if (patch == nullptr || patchLength < kBsDiffHeaderLength ||
        std::memcmp(patch, kBsDiffMagic, sizeof kBsDiffMagic) != 0)
    {
        return false;
    }
    const i64 controlLength = ReadSignMagnitude(patch + 8);
    const i64 diffLength = ReadSignMagnitude(patch + 16);
    const i64 declaredSize = ReadSignMagnitude(patch + 24);
    const u64 body = patchLength - kBsDiffHeaderLength;
    if (controlLength < 0 || diffLength < 0 || static_cast<u64>(controlLength) + static_cast<u64>(diffLength) > body ||
        declaredSize != static_cast<i64>(newSize))
    {
        return false;
    }
    const u8* base = patch + kBsDiffHeaderLength;
    Block control{base, static_cast<u64>(controlLength)};
    Block diff{base + controlLength, static_cast<u64>(diffLength)};
    Block extra{base + controlLength + diffLength, body - static_cast<u64>(controlLength + diffLength)};
    i64 newPosition = 0;
    i64 oldPosition = 0;
    const i64 newEnd = newSize;
    while (newPosition < newEnd)
    {
        const u8* triple = control.Take(12);
        if (triple == nullptr)
        {
            return false;
        }
        const i64 x = ReadSignMagnitude(triple);
        const i64 y = ReadSignMagnitude(triple + 4);
        const i64 z = ReadSignMagnitude(triple + 8);
        if (x < 0 || x > newEnd - newPosition)
        {
            return false;
        }
        const u8* added = diff.Take(static_cast<u64>(x));
        if (added == nullptr)
        {
            return false;
        }
        u8* out = newData + newPosition;
        std::memcpy(out, added, static_cast<std::size_t>(x));
        // Only the part of [oldPosition, oldPosition + x) inside the old data adds.
        const i64 from = std::max<i64>(0, -oldPosition);
        const i64 to = std::min<i64>(x, static_cast<i64>(oldSize) - oldPosition);
        for (i64 i = from; i < to; ++i)
        {
            out[i] = static_cast<u8>(out[i] + oldData[oldPosition + i]);
        }
        newPosition += x;
        oldPosition += x;
        if (y < 0 || y > newEnd - newPosition)
        {
            return false;
        }
        const u8* copied = extra.Take(static_cast<u64>(y));
        if (copied == nullptr)
        {
            return false;
        }
        std::memcpy(newData + newPosition, copied, static_cast<std::size_t>(y));
        newPosition += y;
        oldPosition += z;
    }
    return control.used == control.length && diff.used == diff.length && extra.used == extra.length;
}
} // namespace Halvorne::Patch
