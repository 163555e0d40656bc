#pragma once
// The free-space tracker of a writable archive: the next free position (just after the
// last stored file), the bytes reserved for files being written, and the map of free
// blocks (space of deleted entries) that new files may reuse. Positions count from the
// archive header. The archive's space mutex guards the tracker for each call; a file
// writer holds the archive's space gate from its first stored byte to its commit, and
// every allocation waits for the gate (the thread that holds it is refused instead).
//
// With chunk MD5s (raw chunk size c > 0) a stored size s takes s + 16 x ceil(s / c)
// bytes: its physical size.
//
// While the write-cache backup is live, nothing below its floor that the stored tables
// still describe is handed out again: the next free position never falls below the
// floor, and only free blocks known when the modification began are reused.

#include "archive/handles/Archive.h"

namespace System_Vorna
{
constexpr u64 kNoSpace = ~0ull;

[[nodiscard]] u64 PhysicalSize(const Archive* archive, u64 storedSize);
[[nodiscard]] i32 ArchiveRawChunkSize(const Archive* archive);

// First use of the tracker: the next free position after the header and every stored
// entry, and the free-block map. Nothing when it already runs.
void InitFreeSpace(Archive* archive, u64 headerSize);
[[nodiscard]] bool IsFreeSpaceInitialized(const Archive* archive);

// A position for size bytes (physical, unless exact); kNoSpace when the calling
// thread holds the space gate (it would place a second file over its own).
[[nodiscard]] u64 AllocArchiveSpace(Archive* archive, u64 size, bool useFreeBlocks, bool exactSize);
// Gives back the unused end of an allocation when nothing was placed after it.
void ReleaseUnusedSpace(Archive* archive, u64 position, u64 reservedSize, u64 usedSize, bool exactSizes);

// Promises size bytes to a file about to be written; false when the archive's format
// has no room for them beside its tables and names.
[[nodiscard]] bool ReserveArchiveSpace(Archive* archive, u64 size, u32 nameCount);
// Returns a reservation that no file will use.
void CancelReservation(Archive* archive, u64 size);
// Takes the space gate and gives the next free position; false when the calling
// thread already holds it.
[[nodiscard]] bool LockArchiveSpace(Archive* archive, u64* position);
// Moves the next free position past the stored span, returns the reservation and
// releases the gate (any thread may commit).
void CommitArchiveSpace(Archive* archive, u64 storedSize, u64 reservedSize);

// Joins runs of deleted entries (in position order) into single free blocks and
// rebuilds the free-block map from them.
void MergeFreeBlocks(Archive* archive);
// The map from the deleted entries as they stand.
void RebuildFreeBlockMap(Archive* archive);
} // namespace System_Vorna

struct HSFILERecord;

// CommitArchiveSpace for a file the caller placed at the position its LockArchiveSpace
// gave: the next free position moves past the file's stored size, the reservation of
// its file size is returned and the gate released. The calling thread must hold the
// gate; false (nothing changed) when it does not, for a file without an owning archive
// (a disk file, a detached compressor) and for a file whose own writer holds the gate
// (that writer commits at its end).
[[nodiscard]] bool SFileCommitFileSpace(HSFILERecord* file);
