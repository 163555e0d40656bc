#pragma once
// The two layers an archive file's stream gets for large, verified writes (layer flag
// IO_LAYER_CHUNKED_WRITE pushes the chunked-write layer and the aligned-unit cache
// above it):
//
// - the aligned-unit cache (id IO_LAYER_ALIGN_UNIT) turns arbitrary reads and writes
//   into transfers of whole 1 MiB units. Four unit buffers, kept in most-recently-used
//   order, absorb unaligned heads and tails; runs of whole units go straight down.
//   Dirty units reach the layer below on eviction, Flush, Close and before a direct
//   transfer that covers them; Purge drops them.
// - the chunked-write layer (id IO_LAYER_CHUNKED_WRITE) accepts only writes that start
//   on a 1 MiB chunk boundary, and reads every chunk it wrote back from the levels
//   below it, comparing Adler-32 sums, so a write the disk did not keep fails.
//
// Neither locks: the stream's lock layer serialises them when it is present. Close is
// always passed down, even after a failed write-back, so the layers below are never
// leaked.
//
// Both sit above the base-position layer, so they see positions from the stream's
// base. An archive sets that base only after the stream is open (once it has found
// its header), so each layer remembers the base its sizes and cached units count
// from and moves them to the stream's current base before it acts.

#include "archive/stream/IOLayer.h"

namespace System_Vorna
{
constexpr u32 kAlignUnitBytes = 0x100000;
constexpr u32 kAlignUnitSlots = 4;
constexpr u32 kAlignUnitMemoryAlignment = 0x10000;
constexpr u32 kWriteChunkBytes = 0x100000;

// A size counted from base `from`, counted from base `to` instead (0 when the data
// ends before `to`).
[[nodiscard]] constexpr u64 RebasedSize(u64 size, u64 from, u64 to)
{
    const u64 end = size > ~0ull - from ? ~0ull : size + from;
    return end > to ? end - to : 0;
}

[[nodiscard]] const IOLayer& AlignUnitLayer();
[[nodiscard]] const IOLayer& ChunkedWriteLayer();

// The unit offsets the cache of a stream holds, most recently used first (all ones
// for an empty slot); false when the stream has no cache state. For tests and
// diagnostics.
[[nodiscard]] bool GetAlignUnitSlots(const IOStream* stream, u64 (&units)[kAlignUnitSlots]);
} // namespace System_Vorna
