#pragma once
// The bytes of a patch, over memory (the caller's bytes, not copied) or over an
// IStream (pulled into a buffer of the stream's size as they are needed). Every access
// is checked against the size in 64 bits: a range past the end gives null or false.

#include "archive/patch/PatchStream.h"

namespace Halvorne::Patch
{
struct PatchReader
{
    PatchReader(const PatchReader&) = delete;
    PatchReader& operator=(const PatchReader&) = delete;
    ~PatchReader();

    // Null when memory runs out (or, over a stream, when its size is beyond the bound).
    [[nodiscard]] static PatchReader* OverMemory(const u8* bytes, u32 length);
    [[nodiscard]] static PatchReader* OverStream(IStream* stream);

    // The bytes at offset, count of them loaded; null when they lie past the end or
    // the stream cannot give them.
    [[nodiscard]] const u8* Ensure(u32 offset, u32 count);
    [[nodiscard]] bool ReadAt(u32 offset, u8* destination, u32 count);
    [[nodiscard]] bool LoadAll();

    u32 loaded = 0;
    u8* buffer = nullptr;
    u32 size = 0;
    bool ownsBuffer = false;
    IStream* stream = nullptr;

private:
    PatchReader() = default;
};
} // namespace Halvorne::Patch
