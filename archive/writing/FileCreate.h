#pragma once
// Creating, writing and deleting files: in an archive opened writable (the new entry
// is placed by its writer and visible once finished), or on disk (archive 0 with flag
// 0x2, or a folder archive). Creating on disk makes the file's folders (0755), never
// writes through a symbolic link at the name, and with flag 0x1 (replace) writes the
// new file under a temporary name that is renamed over the old one at Close.

#include "archive/handles/ArchiveHandle.h"
#include "core/base/Types.h"

struct HSFILERecord;

namespace System_Vorna
{
// Create flags; the other bits are the new entry's block flags.
enum CreateFileFlag : Halvorne::u32
{
    CREATE_REPLACE = 0x1,
    CREATE_ON_DISK = 0x2,
    CREATE_WRITE = 0x4,
    CREATE_LOCKED = 0x20,
    CREATE_DELTA = 0x400,
    // On disk only: the new file gets the executable mode (0755) instead of 0644.
    CREATE_EXECUTABLE = 0x40000,
};
} // namespace System_Vorna

[[nodiscard]] bool SFileCreateFile(ArchiveHandle archive, const char* name, Halvorne::u32 size, Halvorne::u32 flags,
                                   HSFILERecord** out);
// Writes at the handle's position, which advances by amount on success.
[[nodiscard]] bool SFileWriteFile(HSFILERecord* file, const void* buffer, Halvorne::u32 amount);
// True for an invalid handle; false for a stream without layers.
[[nodiscard]] bool SFileSetFileSize(HSFILERecord* file, Halvorne::u64 size);
// The entry's file time, in the stream and in the owning archive's tables; false for an
// invalid handle or a file without an owning archive. Two entries, the same behaviour.
[[nodiscard]] bool SFileSetFileTime(HSFILERecord* file, Halvorne::u64 fileTime);
[[nodiscard]] bool SFileSetFileTimeEx(HSFILERecord* file, Halvorne::u64 fileTime);
// 0 failure, 1 removed from an archive, 2 deleted on disk.
[[nodiscard]] int SFileDeleteFile(ArchiveHandle archive, const char* name, Halvorne::u32 flags);
[[nodiscard]] bool SFileCreateDeletionMarker(ArchiveHandle archive, const char* name);

// A compression-only stream: it stores what is written through it as the archive
// would store a new file of that size and those flags (sectors, compression list,
// CRC32/MD5 when the archive keeps them), but into memory of its own. Once open it
// holds nothing of the archive (no reference, no owner): the archive may close first.
// The archive must be open for writing; patch files (0x00100000) are refused. On
// failure the last error is 1006.
[[nodiscard]] bool SFileOpenVornaCompressor(ArchiveHandle archive, Halvorne::u32 size, Halvorne::u32 flags,
                                            HSFILERecord** out);
// The stored bytes a compressor produced, from offset on: there once the declared
// size was written, or after a flush or close of a shorter one (the file queries give
// the stored size, flags, CRC32 and MD5). False for any other handle or an offset past
// the stored size.
[[nodiscard]] bool SFileReadCompressorOutput(HSFILERecord* compressor, Halvorne::u64 offset, void* buffer,
                                             Halvorne::u32 amount, Halvorne::u32* read);
