#pragma once
// The per-thread work area that the zlib and LZMA codecs allocate from, so that
// packing or unpacking one sector does not call the system allocator in the common
// case. One 300000-byte block per thread with a bump pointer: each codec call resets
// it first, so the area serves one call at a time on its thread and is never freed
// piecemeal. A request that does not fit in the rest of the area goes to the system
// allocator; freeing a pointer inside the area does nothing.

#include "core/base/Types.h"

#include <cstddef>

namespace System_SComp
{
using Halvorne::u32;
using Halvorne::u64;
using Halvorne::u8;

constexpr u32 kCodecArenaBytes = 300000;

// The calling thread's area (created on first use; null when it cannot be made, and
// then every allocation goes to the system allocator).
struct CodecArena;
[[nodiscard]] CodecArena* GetCodecArena();
void ResetCodecArena(CodecArena* arena);
[[nodiscard]] void* ArenaAllocate(CodecArena* arena, u64 size);
void ArenaFree(CodecArena* arena, void* pointer);
// Frees the calling thread's area now instead of at thread exit.
void FreeCodecArena();
// The library's second teardown entry: the module shutdown's work on the globals, and
// the calling thread's area freed as well.
void ShutdownArchiveLibraryOnThread();
} // namespace System_SComp
