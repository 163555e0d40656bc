#pragma once
// Locality of files inside open archives whose archive file is itself streamed: a
// file is local when the archive bytes that hold it are, and a delta file only when
// every file of its patch chain is. Entries are turned into byte ranges of the archive
// file, which go to the storage side's locality queries and to the request queue.
//
// Stored layout followed everywhere: a file's stored data (S bytes), then, when the
// archive has a raw chunk size r, one 16-byte MD5 per r bytes of that data.

#include "streaming/queue/Queue.h"

#include "archive/handles/ArchiveHandle.h"
#include "archive/stream/BlockEntry.h"

#include "core/base/Types.h"

struct HSFILERecord;

namespace Halvorne::Streaming
{
// The most patches a chain may pass through on its way to the base file, as many as the
// archive library applies; a longer chain (also a cycle through several patches) is
// refused.
constexpr int kMaxDeltaChainDepth = 32;

struct FileLocation
{
    ArchiveHandle archive = 0;
    File::File* file = nullptr; // the archive's underlying file
    System_Vorna::BlockEntry entry;
    u64 headerPosition = 0; // where the archive starts in its file
    u32 rawChunkSize = 0;

    // The entry's stored data in the archive file.
    [[nodiscard]] u64 DataStart() const { return headerPosition + entry.filePosition; }
};

// A byte range of the archive file.
struct ArchiveRange
{
    u64 offset = 0;
    u64 amount = 0;
};

// The bytes of the stored data plus the MD5s that follow it.
[[nodiscard]] u64 PhysicalSize(u64 storedSize, u32 rawChunkSize);
// PhysicalSize with the raw chunk size of the archive (or of a view's parent); the
// value itself for an invalid handle.
[[nodiscard]] u64 PhysicalArchiveSize(u64 value, ArchiveHandle archive);
// The MD5s that cover stored bytes [offset, offset + amount) of a file: indices offset
// div r through (offset + amount - 1) div r, in the MD5 area after the stored data.
// Empty for amount 0 or r 0.
[[nodiscard]] ArchiveRange Md5RangeOf(const FileLocation& location, u64 offset, u64 amount);
// The whole stored span of the location's file: its data and all of its MD5s.
[[nodiscard]] ArchiveRange StoredSpanOf(const FileLocation& location);

// archive 0: every open archive in search order. False when the name is no file of an
// archive.
[[nodiscard]] bool FindArchiveFileLocation(ArchiveHandle archive, const char* name, const u8* md5Filter, u32 flags,
                                           FileLocation* location);
// The location of a block of the archive that stores the bytes (a view's parent); false
// for an invalid handle or block.
[[nodiscard]] bool BlockLocation(ArchiveHandle archive, u32 blockIndex, FileLocation* location);
// Fills the location for an open archive file (the entry its stream holds).
[[nodiscard]] bool LocationOfOpenFile(HSFILERecord* file, FileLocation* location);

enum DeltaStep : int
{
    DELTA_NONE = 0,  // not a delta file
    DELTA_MOVED = 1, // the location now names the base file
    DELTA_ERROR = 2,
};
[[nodiscard]] int NextDeltaBase(FileLocation* location, const char* name);

// Visits the location and then each base file of its patch chain, through at most
// kMaxDeltaChainDepth patches. visit answers 1 to go on; any other answer ends the walk
// with it. The walk answers 1 when the chain ended, -1 when a base could not be
// followed or the chain is too long (a cycle). next is the step to the base file.
using DeltaStepFunction = int (*)(FileLocation* location, const char* name);
template <class Visit>
[[nodiscard]] int WalkDeltaChain(FileLocation location, const char* name, Visit&& visit,
                                 DeltaStepFunction next = NextDeltaBase)
{
    for (int moves = 0;; ++moves)
    {
        const int answer = visit(location);
        if (answer != 1)
        {
            return answer;
        }
        const int step = next(&location, name);
        if (step == DELTA_NONE)
        {
            return 1;
        }
        if (step != DELTA_MOVED || moves + 1 > kMaxDeltaChainDepth)
        {
            return -1;
        }
    }
}

// 1 the file and its whole patch chain are local, 0 not, -1 lookup error.
[[nodiscard]] int IsArchiveFileLocal(ArchiveHandle archive, const char* name);
// 1 when streaming storage is not running.
[[nodiscard]] int IsArchiveFileLocalByName(const char* name);
[[nodiscard]] int IsArchiveFileLocalByHandle(ArchiveHandle archive, const char* name);
// 1 also when no archive of that name is open.
[[nodiscard]] int IsArchiveFileLocalInArchive(const char* name, const char* archiveName);
[[nodiscard]] int IsArchiveBlockLocal(ArchiveHandle archive, u32 blockIndex);

// Adds the local and total bytes of the stored range [offset, offset + amount) of the
// file (with the MD5s that cover it) to *local and *total.
void GetArchiveFileRangeLocalAmount(ArchiveHandle archive, const char* name, u64 offset, u64 amount, u64* local,
                                    u64* total);
[[nodiscard]] bool IsArchiveFileRangeLocal(ArchiveHandle archive, const char* name, u64 offset, u64 amount);
void GetArchiveFileLocalAmount(ArchiveHandle archive, const char* name, u64* local, u64* total);
// The same for the name's file in the first open archive of the search order that has
// it (nothing added when none has).
void GetArchiveFileLocalAmount(const char* name, u64* local, u64* total);
void GetOpenFileLocalAmount(HSFILERecord* file, u64* local, u64* total);

// Whether the archive file holds the whole archive (a longer file: a partial-file
// trailer after the archive that reports every chunk present).
[[nodiscard]] bool IsArchiveComplete(ArchiveHandle archive);

// Makes the file and its patch chain local. sync: wait (status as FetchRange's);
// otherwise the callback completes once when the chain is fetched or fails, and the
// caller hands it one holder, which this releases. The make-local operations below
// take the holder alike and release it also when they fail at once (no such file).
[[nodiscard]] bool MakeLocationLocal(const FileLocation& location, bool sync, const char* name, FetchStatus* status,
                                     CompletionCallback* callback, int priority);
[[nodiscard]] bool MakeArchiveFileLocal(const char* name, bool sync, FetchStatus* status,
                                        CompletionCallback* callback, int priority);
[[nodiscard]] bool MakeArchiveFileLocalInArchive(const char* name, const char* archiveName, bool sync,
                                                 FetchStatus* status, CompletionCallback* callback, int priority);
[[nodiscard]] bool MakeOpenFileLocal(HSFILERecord* file, bool sync, FetchStatus* status,
                                     CompletionCallback* callback, int priority);
// The stored range [offset, offset + amount) and the MD5s that cover it.
[[nodiscard]] bool MakeArchiveFileRangeLocal(ArchiveHandle archive, const char* name, u64 offset, u64 amount,
                                             bool sync, FetchStatus* status, CompletionCallback* callback,
                                             int priority);
// The file's stored span must be downloaded again. The name-only form takes the file
// in the first open archive of the search order that has it.
[[nodiscard]] bool MarkArchiveFileRemote(ArchiveHandle archive, const char* name);
[[nodiscard]] bool MarkArchiveFileRemote(const char* name);

// The stored bytes [offset, offset + amount) of an open archive file, without MD5s.
[[nodiscard]] bool FetchOpenFileRange(HSFILERecord* file, u64 offset, u64 amount, bool sync, FetchStatus* status,
                                      CompletionCallback* callback, int priority);
// Up to maxAmount bytes of a block's stored span from offset; true when there is nothing
// to fetch (an invalid handle or block).
[[nodiscard]] bool FetchArchiveBlockRange(ArchiveHandle archive, u32 blockIndex, u64 offset, u64 maxAmount, bool sync);
[[nodiscard]] bool IsOpenFileDelta(HSFILERecord* file);
// The file opens and ends in a sound partial-file trailer. The file on disk is read,
// also when its path is a manifest file.
[[nodiscard]] bool IsValidPartialFile(const char* path);
// The trailer values of the partial file on disk at path (opened beneath the streaming
// layer, read access, never created); false when it does not open or its trailer is
// missing or unsound.
[[nodiscard]] bool ReadLocalPartialTrailer(const char* path, u32* chunkSize, u64* size, u32* version);

// Fetches one range of the location's file, waiting or with the callback.
[[nodiscard]] bool FetchArchiveRange(File::File* file, ArchiveRange range, bool sync, FetchStatus* status,
                                     CompletionCallback* callback, int priority);

// Installs the archive library's locality hooks (streaming storage's answers), and
// removes them.
void InstallArchiveLocalityHooks();
void RemoveArchiveLocalityHooks();
} // namespace Halvorne::Streaming
