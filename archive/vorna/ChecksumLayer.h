#pragma once
// Hashes the bytes of one archive file as they pass through its stream.
//
// - Writing into an archive whose attributes keep CRC32 and/or MD5: the layer computes
//   them over the written data and, once the last byte of the declared size is
//   written, stores them in the stream's entry and the archive's entry table.
// - Verifying reads: with verify-on-read on and the entry's signature-registered flag
//   set, the layer computes the MD5 of the data read (nearly) in order and compares
//   it at the last byte with the expected MD5 (the archive's digest table, else the
//   entry's). A mismatch fails that read and is reported once through the verify
//   report callback. Small gaps between reads are read and hashed; large ones leave
//   the rest of the file unverified by this stream.
//
// An unfinished verification is parked in the archive when the stream closes and
// resumed by the next open of the same entry.

#include "archive/stream/IOLayer.h"

namespace System_Vorna
{
[[nodiscard]] const IOLayer& ChecksumLayer();

// The stream of a patch file's base (its delta state's base file), or null when the
// delta state has none. The patch area installs it; the verification report walks the
// patch chain with it.
using PatchBaseResolver = IOStream* (*)(const IOStream* stream);
void SetPatchBaseResolver(PatchBaseResolver resolver);

// Whether streaming storage runs, as the verification report tells it: streaming
// storage sets it when it starts and clears it when it shuts down.
void SetStreamingInitialized(bool initialized);
[[nodiscard]] bool IsStreamingInitialized();
} // namespace System_Vorna

// Called with the file's name and a report text (computed MD5, size, streaming flag,
// and one line per stream of the file's patch chain: its archive, or "<<Direct File>>";
// "<<Broken Delta File Found>>" when the chain ends at a patch without its base) when
// a verified file does not match.
using SFileVerifyReportCallback = void (*)(const char* name, const char* report);
void SFileSetVerifyReportCallback(SFileVerifyReportCallback callback);
