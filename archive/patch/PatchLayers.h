#pragma once
// The IO layers of patch files. A patch file's stored data is a 28-byte patch
// information header and a binary patch (Patch.h) that turns another file, its base,
// into the file's content. The base is found by name and by the MD5 it must have in the
// archives below the patch's; it may be a patch file itself, so reading a patch file
// can mean applying a chain of patches.
//
// - MetadataLayer (0x0200) is what a reading open of a patch file gets first. On the
//   first read (or at open with flag 0x2000) it reads and checks the header and swaps
//   the stream onto the stack with DeltaLayer in its place.
// - DeltaLayer (0x0400) presents the patched content: the stream's size is the target
//   size; a read applies the chain (deepest first) into a buffer and copies from it.
//
// With raw patch access (archive flag 0x2000) the stream reads the patch data as
// stored and its size is the patch data's. Chains are at most kMaxPatchChain deep.
//
// A new patch file (created with the entry's patch bit) is written through the delta
// layer as its patch data, in one write, whose "PTCH" and "MD5_" chunks give the sizes
// and MD5s; Close puts the patch information header in front of it and makes the
// entry describe the patched file. The size declared at creation is the patch's.

#include "archive/stream/IOStream.h"

namespace System_Vorna
{
constexpr u32 kPatchInfoBytes = 28;
constexpr u32 kPatchInfoFlags = 0x80000000u;
constexpr u32 kMetadataReadBytes = 256;
constexpr int kMaxPatchChain = 32;
constexpr u32 kRawPatchAccess = 0x2000;  // archive flag, and open flag of the metadata layer
constexpr u32 kReopenFlag = 0x10000;
constexpr u32 kSeparateSectorTable = 0x20000;
constexpr u32 kBaseOpenFlags = 0x1000; // search the archives below the patch's
constexpr int kPatchCorruptError = 131;

[[nodiscard]] const IOLayer& MetadataLayer();
[[nodiscard]] const IOLayer& DeltaLayer();

// Reads the patch information of a stream still on its metadata stack and moves it to
// the delta stack; true when there is nothing to do.
[[nodiscard]] bool ReadAndInitializeMetadata(IOStream* stream);

// Called after each successful application with the content, the target size, the
// stream and the MD5 after.
using PatchAppliedCallback = void (*)(const u8* content, u64 size, IOStream* stream, const u8 md5After[16]);
void SetPatchAppliedCallback(PatchAppliedCallback callback);
} // namespace System_Vorna

// The MD5s of the base content and of the patched content of a patch file's stream;
// false when the stream is no initialised patch file.
[[nodiscard]] bool SFileGetPatchMD5s(HSFILERecord* file, Halvorne::u8 before[16], Halvorne::u8 after[16]);
