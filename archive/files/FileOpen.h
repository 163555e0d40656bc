#pragma once
// Opening a file by name: a file stored in an archive becomes a stream over the Vorna
// layer (with the lock, checksum and metadata layers its flags and entry ask for); a
// file found on disk becomes a plain file stream. Each open gives a new HSFILERecord
// holding one stream reference; SFileCloseFile frees it.

#include "archive/files/FileLookup.h"
#include "archive/stream/IOStream.h"

enum FileOpenFlag : Halvorne::u32
{
    FILE_OPEN_WRITE = 0x4,
    FILE_OPEN_LOCKED = 0x20,     // the lock layer around every operation of the stream
    FILE_OPEN_NO_CACHING = 0x40, // disk files
    FILE_OPEN_CHUNKED = 0x80,    // disk files: chunked writing
    FILE_OPEN_IN_PLACE = 0x200,  // archive files: write in place
    FILE_OPEN_DELTA = 0x400,     // no checksum layer on reading
    FILE_OPEN_STANDALONE_REPAIR = 0x800,
    FILE_OPEN_WRITE_ACCESS = 0x8000, // disk files
};

enum FileOpenResult : int
{
    OPEN_FAILED = 0,
    OPEN_ARCHIVE_FILE = 1,
    OPEN_DISK_FILE = 2,
};

// What an in-place open (flag 0x200) needs of the writing part: the owner's
// modification begun (under the archive's lock), so that the rewritten entry is
// written back on close. The writing part installs it; without it, or when it fails
// (an archive not opened writable), an in-place open is refused.
using ModificationStarter = bool (*)(System_Vorna::Archive* archive);
void SetModificationStarter(ModificationStarter starter);
[[nodiscard]] ModificationStarter GetModificationStarter();

// Opens the allocated stream over the layer set with the entry, and boxes it: the record,
// or null with the stream gone (discarded when the open failed, released when the box
// could not be made).
[[nodiscard]] HSFILERecord* OpenStreamOfEntry(System_Vorna::IOStream* stream, Halvorne::u32 layers, const char* name,
                                              Halvorne::u32 flags, const System_Vorna::BlockEntry* entry,
                                              Halvorne::i32 entryIndex);

// *out is null unless the result is non-zero.
[[nodiscard]] int SFileOpenFileEx(ArchiveHandle archive, const char* name, const Halvorne::u8* md5Filter,
                                  Halvorne::u32 flags, HSFILERecord** out, Halvorne::u64 expectedStoredSize);
[[nodiscard]] int SFileOpenFile(ArchiveHandle archive, const char* name, Halvorne::u32 flags, HSFILERecord** out);
// All archives with the library's default search flags (only bits 0x1 and 0x2).
[[nodiscard]] int SFileOpenFileByName(const char* name, HSFILERecord** out);
[[nodiscard]] int SFileOpenFileWithMD5(const char* name, const Halvorne::u8* md5Filter, HSFILERecord** out);
// The same name again: through the archive it was opened through (flags 0x10), or
// from disk (flags 0x8 | 0x1).
[[nodiscard]] int SFileReopenFile(HSFILERecord* file, HSFILERecord** out);

// Releases the stream reference and frees the box; null is allowed. Always true.
bool SFileCloseFile(HSFILERecord* file);
// Purge, then close.
bool SFileCloseFilePurge(HSFILERecord* file);
bool SFilePurgeFile(HSFILERecord* file);
// Flush; true for an invalid handle.
bool SFileFlushFile(HSFILERecord* file);
// Drops the stream reference and leaves an empty box.
void SFileReleaseFileStream(HSFILERecord* file);
// Clears the close callback (no pending changes are written) and purges the archive
// stream, then closes the handle.
bool SFileCloseArchivePurge(ArchiveHandle archive);
// Flush on the archive stream; true when the archive has none.
bool SFileFlushArchive(ArchiveHandle archive);
