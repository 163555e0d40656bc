#pragma once
// The delta layer's state of one patch-file stream, and the chain work on it: opening
// the base, reading through the layers below the delta layer, and applying the chain.
// Only the patch area's own files include this.

#include "archive/patch/PatchLayers.h"

#include <memory>

namespace System_Vorna
{
constexpr u64 kHeaderUnallocated = ~0ull;

struct DeltaState
{
    u32 deltaSize = 0;
    u64 targetSize = 0;
    bool written = false; // the first write of a new patch file went through
    std::unique_ptr<u8[]> applied; // the patched content of a partial read
    u32 appliedSize = 0;
    IOStream* stream = nullptr;
    HSFILERecord* base = nullptr;
    u64 headerOffset = kHeaderUnallocated; // where the patch information header lies
    u32 writtenSourceSize = 0;             // from a written patch's "PTCH" chunk
    u32 writtenTargetSize = 0;
    u8 md5Before[16] = {};
    u8 md5After[16] = {};
    u8 patchMd5[16] = {};
};

[[nodiscard]] inline DeltaState* DeltaOf(const IOStream* stream)
{
    return static_cast<DeltaState*>(stream->deltaState);
}

// Reads through the levels below the stream's delta layer (the patch data as stored).
[[nodiscard]] bool ReadBelowDelta(IOStream* stream, u64 offset, u8* buffer, u32 amount);
// Opens the base (and, with check, initialises every patch below it); the result is
// the stream's chain-complete byte.
[[nodiscard]] bool OpenPatchBase(DeltaState* state, bool check);
// Applies the chain into destination (the state's target size).
[[nodiscard]] bool PatchIntoBuffer(DeltaState* state, u8* destination);
// Closes the base and frees the state.
void FreeDeltaState(IOStream* stream);
} // namespace System_Vorna
