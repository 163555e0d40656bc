#pragma once
// Reading an open file: SFileReadFile reads at the handle's position and, when the read
// fails, repairs the file and tries again (a few times, with growing pauses); loading
// reads a whole file into a new or given block.

#include "archive/handles/ArchiveHandle.h"
#include "archive/stream/IOStream.h"
#include "core/file/FileStack.h"

// Reads at the position; see the file's comment for the retries. At or past the end:
// last error 38 and true with *read = 0 when a counter is given, false without one. A
// short read sets last error 38 and still answers true.
[[nodiscard]] bool SFileReadFile(HSFILERecord* file, void* buffer, Halvorne::u32 amount, Halvorne::u32* read);
// The re-download step, then the cache-purge step (which reopens the name from the
// next archive that holds the same data); sets the stream's repaired flag.
[[nodiscard]] bool SFileRepairFile(HSFILERecord* file);
// Deletes the file from its archive when that archive is writable.
[[nodiscard]] bool ReportCachePurge(HSFILERecord* file);

// The calling thread's read-fallback flag (raised only around a fallback re-read).
[[nodiscard]] Halvorne::u8* SFileIsInReadFallback();
void SFileSetInReadFallback(bool on);

// A new block of file size + extraZeroBytes (the extra bytes zero) in *buffer, freed
// with SFileFreeBuffer; *buffer is null on failure. Fails for a file of 4 GiB or more,
// when the block size does not fit 32 bits, and when the whole file was not read.
[[nodiscard]] bool SFileLoadFile(ArchiveHandle archive, const char* name, void** buffer, Halvorne::u32* size,
                                 Halvorne::u32 extraZeroBytes, Halvorne::u32 flags);
// The same into the caller's buffer of *size bytes, which must hold the file and the
// extra bytes; *size gets the file size.
[[nodiscard]] bool SFileLoadFileIntoBuffer(ArchiveHandle archive, const char* name, void* buffer,
                                           Halvorne::u32* size, Halvorne::u32 extraZeroBytes, Halvorne::u32 flags);
bool SFileFreeBuffer(void* buffer);

struct RangeSource
{
    HSFILERecord* file;
    Halvorne::File::File* coreFile; // when set, read through it instead
};
// Exactly amount bytes at offset, the file's position untouched.
[[nodiscard]] bool ReadRangeExact(const RangeSource& source, void* buffer, Halvorne::u64 offset, Halvorne::u32 amount);
