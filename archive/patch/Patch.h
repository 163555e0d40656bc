#pragma once
// Parsed binary patches and their application to a source buffer, giving a target
// buffer. Two file formats: the chunked one ("PTCH", "MD5_", "XFRM" chunks, the
// transform data after the last) and the legacy one (a 24-byte header, then the
// transform data). A transform is a plain copy or a BSDIFF40 patch, optionally packed
// with a run-length coding ("BSD0").
//
// A patch comes from outside: every size and offset in it is checked in 64 bits
// before use, sizes that drive allocations are bounded, and a damaged patch fails
// (false, or a null parse with its reason) instead of reading or writing out of bounds.

#include "archive/patch/PatchReader.h"

namespace Halvorne::Patch
{
class Patch
{
public:
    explicit Patch(PatchReader* reader) : m_reader(reader) {}
    virtual ~Patch(); // deletes the reader
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    [[nodiscard]] virtual u32 GetSourceSize() = 0;
    [[nodiscard]] virtual u32 GetTargetSize() = 0;
    [[nodiscard]] virtual u32 GetTransformType() = 0; // a transform tag
    [[nodiscard]] virtual const char* GetTypeName() = 0;
    // The transform data and its length; null when it cannot be had.
    [[nodiscard]] virtual const u8* GetTransformData(u32* size) = 0;
    [[nodiscard]] virtual u32 GetHeaderSize() = 0;
    [[nodiscard]] virtual bool Apply(const u8* source, u32 sourceSize, u8* target, u32 targetSize) = 0;
    // Whether data is the patch's source; a mismatch leaves its description in message
    // (size bytes, may be null).
    [[nodiscard]] virtual bool Verify(const u8* data, u32 length, char* message, u32 size) = 0;

protected:
    PatchReader* m_reader;
};

// Takes the reader; null on failure (the reader is deleted), with the first reason
// found in *message (a fixed text).
[[nodiscard]] Patch* ParsePatch(PatchReader* reader, const char** message);

// Parses the patch in place and applies it: false when parsing or applying fails.
[[nodiscard]] bool ApplyPatchFromMemory(const u8* patch, u32 patchLength, u8* target, u32 targetSize,
                                        const u8* source, u32 sourceSize);

// The transform of a chunked patch, from its "XFRM" chunk (chunkLength bytes are
// readable from the chunk's start; the chunk's own size must fit them).
[[nodiscard]] bool ApplyTransform(const u8* chunk, u32 chunkLength, u8* target, u32 targetSize, const u8* source,
                                  u32 sourceSize);

// A BSDIFF40 patch of patchLength bytes: newData gets newSize bytes from oldData.
[[nodiscard]] bool ApplyBsDiff(const u8* patch, u32 patchLength, u8* newData, u32 newSize, const u8* oldData,
                               u32 oldSize);

// Unpacks "BSD0" run-length data (the size word, then runs) into unpackedSize bytes
// (zero-filled where the runs end early). Null when the size is beyond the bound or
// memory runs out; the caller frees with delete[].
[[nodiscard]] u8* UnpackRunLength(const u8* data, u32 length, u32 unpackedSize);
} // namespace Halvorne::Patch
