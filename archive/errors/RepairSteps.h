#pragma once
// The steps of repair on demand, shared by the repair-on-demand handler, the header
// and table checks and SFileRepairFile: marking damaged bytes remote in the streaming
// storage file behind an archive (through MarkFileRangeRemote, ArchiveHooks.h), the
// repair log, the three process-wide repair callbacks and the display names of the
// log lines.
//
// A repair is possible only with writable storage: the archive file lies in a
// streaming storage file that can be written (the RepairableQuery hook answers true
// for the archive's stream).

#include "archive/stream/IOStream.h"

#include <cstddef>

namespace Halvorne::Vorna
{
using System_Vorna::IOStream;

// kind: "Section_corrupted" or "MD5block_corrupted".
using CorruptedCallback = void (*)(const char* kind, u64 position, u32 amount);
// reason: "make_remote_error", "read_error", "read_data_error", "read_md5_error",
// "delete_file_error", "read_file_error" or "open_file_error".
using FailedCallback = void (*)(const char* tag, u64 position, u32 amount, const char* reason);
using RepairedCallback = void (*)(const char* tagOrKind, u64 position, u32 amount);

// Sets all three (each may be null); they stay until replaced.
void SetRepairCallbacks(CorruptedCallback corrupted, FailedCallback failed, RepairedCallback repaired);
// Call the callback when it is set.
void ReportCorrupted(const char* kind, u64 position, u32 amount);
void ReportFailed(const char* tag, u64 position, u32 amount, const char* reason);
void ReportRepaired(const char* tagOrKind, u64 position, u32 amount);
// A callback tag: format with the owning archive's name (empty without) and the
// stream's name, e.g. "S-A-%s;F-%s;".
void MakeTag(char* buffer, u32 size, const char* format, const IOStream* stream);

// One line into the repair log "Logs/repair-on-demand.log" (numbered log 0).
void WriteRepairLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "<archive> # <name>", "<name>" without an owning archive, "<invalid handle>" for none.
void StreamDisplayName(const IOStream* stream, char* buffer, u32 size);
// "<archive> # <name>" for a file whose owner handle names an archive, else "<name>";
// empty for an invalid handle.
void FileDisplayName(HSFILERecord* file, char* buffer, u32 size);

// Whether the archive stream (or the stream a handler reads) lies in writable storage.
[[nodiscard]] bool HasWritableStorage(IOStream* stream);

// The stream a stream's IO handler reads its stored bytes from, and the offset of the
// file's data in it. The reading handlers install a resolver; without one (or when it
// answers false) the owning archive's own stream and the entry's data offset are used.
struct HandlerView
{
    IOStream* inner = nullptr;
    u64 baseOffset = 0;
};
using HandlerViewResolver = bool (*)(IOStream* stream, HandlerView* out);
void SetHandlerViewResolver(HandlerViewResolver resolver);
[[nodiscard]] bool ResolveHandlerView(IOStream* stream, HandlerView* out);
// Reads amount stored bytes at a file-relative offset again: through the stream's read
// function when its handler installed one, else from the handler's inner stream.
[[nodiscard]] bool ReadStoredAgain(IOStream* stream, void* buffer, u64 offset, u32 amount);

// What a cache-file repair needs of the higher parts of the library: deleting a file
// from an archive (the writing part) and reading it again from the next archive that
// has it (the file part: open by name in all archives, position, read, close). Null
// hooks make the step fail.
using CacheFileDeleter = bool (*)(u64 archiveHandle, const char* name, u32 flags);
using CacheFileReloader = bool (*)(const char* name, u64 offset, void* buffer, u32 length, bool* opened);
void SetCacheFileDeleter(CacheFileDeleter deleter);
void SetCacheFileReloader(CacheFileReloader reloader);
[[nodiscard]] CacheFileDeleter GetCacheFileDeleter();
[[nodiscard]] CacheFileReloader GetCacheFileReloader();

// The section [offset, offset + length) of the file's disk file: with writable
// storage, RepairChunk; otherwise logs that the storage file is read-only; false.
[[nodiscard]] bool RepairSection(HSFILERecord* file, u64 offset, u32 length);
// Marks the section remote and reports it (log, callbacks, a 1006 record on failure).
[[nodiscard]] bool RepairChunk(HSFILERecord* file, u64 offset, u32 length);
// Marks [handler base + offset, + length) remote in the disk file of the stream's
// handler's inner stream.
[[nodiscard]] bool MarkOffsetRemote(IOStream* stream, u64 offset, u32 length);
// Deletes the stream's file from its archive and, unless it is a ".wav", reads length
// bytes at offset of the same name again from whichever archive now has it.
[[nodiscard]] bool RepairCacheFile(void* buffer, IOStream* stream, u64 offset, u32 length);
// The repair-on-demand handler's sector-table repair.
[[nodiscard]] bool RepairFile(IOStream* stream, void* buffer, u64 offset, u32 length);
} // namespace Halvorne::Vorna
