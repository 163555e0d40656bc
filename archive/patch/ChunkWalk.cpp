// The chunk walk over any byte source.
#include "archive/patch/ChunkWalk.h"

#include "archive/patch/PatchFormat.h"
#include "archive/patch/PatchReader.h"

#include <cstring>

namespace Halvorne::Patch
{
namespace
{
// Implements one walk over tagged chunks and two adapters that let it read from a PatchReader or
// from memory. The walk sees its source only through the callback and context, and each overload
// pairs the two so that the cast inside the callback fits.
bool ReadFromReader(void* context, u64 offset, u8* destination, u32 count)
{
    auto* reader = static_cast<PatchReader*>(context);
    // The offset is checked at 64 bits before the cast, which would otherwise turn 0x100000000
    // into 0.
    return offset <= reader->size && reader->ReadAt(static_cast<u32>(offset), destination, count);
}

struct Span
{
    const u8* bytes;
    u64 size;
};

bool ReadFromSpan(void* context, u64 offset, u8* destination, u32 count)
{
    const auto* span = static_cast<const Span*>(context);
    // Written as a subtraction so that offset + count cannot overflow.
    if (offset > span->size || count > span->size - offset)
    {
        return false;
    }
    std::memcpy(destination, span->bytes + offset, count);
    return true;
}
} // namespace

bool FindChunk(ChunkRead read, void* context, u64 size, u32 tag, u32 fixedLength, u64* offset)
{
    u64 at = 0;
    // A chunk's size may carry at past the end, so that is tested before subtracting.
    while (at <= size && size - at >= 8)
    {
        u8 head[8];
        if (!read(context, at, head, sizeof head))
        {
            return false;
        }
        const u32 found = Read32(head);
        const u32 length = Read32(head + 4);
        if (found == tag)
        {
            if (fixedLength > size - at)
            {
                return false;
            }
            *offset = at;
            return true;
        }
        if (found == kTagPatch)
        {
            // A "PTCH" at 0 leads to 16, and a chunk of size 40 there leads on to 56.
            at += kPatchChunkLength;
            continue;
        }
        if (length == 0)
        {
            return false;
        }
        at += length;
    }
    return false;
}

bool FindChunk(PatchReader* reader, u32 tag, u32 fixedLength, u64* offset)
{
    return FindChunk(ReadFromReader, reader, reader->size, tag, fixedLength, offset);
}

bool FindChunk(const u8* bytes, u64 size, u32 tag, u32 fixedLength, u64* offset)
{
    Span span{bytes, size};
    return FindChunk(ReadFromSpan, &span, size, tag, fixedLength, offset);
}
} // namespace Halvorne::Patch
