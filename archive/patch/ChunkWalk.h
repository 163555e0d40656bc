#pragma once
// Finding a chunk of a chunked patch. From offset 0, each chunk is {u32 tag; u32 size}:
// the sought tag is the result; "PTCH" is followed by the next chunk at +16 (its
// second word is no size); any other chunk by the next at +size. A size of 0, fewer
// than 8 bytes left or a failed read ends the walk with nothing found, as does a found
// chunk that does not fit its fixed length inside the data. Offsets are 64-bit, so
// no size can wrap the walk back.
//
// The walk reads through a callback, so that it serves patches in memory, behind a
// reader, and read through the layers of an archive stream alike.

#include "core/base/Types.h"

namespace Halvorne::Patch
{
struct PatchReader;

using ChunkRead = bool (*)(void* context, u64 offset, u8* destination, u32 count);

// The offset of the chunk, or false.
[[nodiscard]] bool FindChunk(ChunkRead read, void* context, u64 size, u32 tag, u32 fixedLength, u64* offset);
[[nodiscard]] bool FindChunk(PatchReader* reader, u32 tag, u32 fixedLength, u64* offset);
[[nodiscard]] bool FindChunk(const u8* bytes, u64 size, u32 tag, u32 fixedLength, u64* offset);
} // namespace Halvorne::Patch
