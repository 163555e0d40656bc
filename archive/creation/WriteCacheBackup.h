#pragma once
// The write-cache backup: before a writable archive is first changed, the two regions
// the change may destroy (its header, and its tail from the session's first free
// position to the archive's end, where the tables are) are copied into a side file
// "<archive file>.writeCacheBackup". A successful write-back deletes it; when the
// process ends before that, the next open of the archive path checks it and puts the
// old header and tail back, so the archive opens as it was.
//
// Backup file (little-endian): u64 header position, u32 header length, u64 tail
// position, u32 tail length, the header bytes, the tail bytes, then the MD5 of all
// bytes before it. Positions count from the start of the archive file.
//
// Failures are silent (no records): the writer deletes a partial backup and answers
// false (the modification must then not start); the restore keeps a backup it could
// not apply and deletes only one it applied or one that failed its own checks.

#include "archive/handles/Archive.h"

#include <string>

namespace System_Vorna
{
constexpr const char* kBackupSuffix = ".writeCacheBackup";
constexpr u32 kBackupRecordBytes = 24;

// The archive has a stream with a name, no close callback yet, and flag 0x10.
[[nodiscard]] bool IsWriteCacheEnabled(const Archive* archive);
// The archive file's name followed by the suffix; false when it does not fit.
[[nodiscard]] bool GetWriteCacheBackupPath(char* out, u32 size, const char* archivePath);
// Saves the header and the tail from the archive's backup floor to its end.
[[nodiscard]] bool WriteCacheBackup(Archive* archive);
// Puts a backup found beside the archive file back (through a writable handle of its
// own); true when it was applied.
[[nodiscard]] bool RestoreWriteCacheBackup(const char* archivePath);
void DeleteWriteCacheBackup(const char* archivePath);

// The regions a backup record announces; false when the record does not describe a
// backup of exactly fileSize bytes or a region would not fit a 64-bit position.
struct BackupRecord
{
    u64 headerPosition = 0;
    u32 headerLength = 0;
    u64 tailPosition = 0;
    u32 tailLength = 0;
};
[[nodiscard]] bool ParseBackupRecord(const u8* record, u64 fileSize, BackupRecord* out);
} // namespace System_Vorna
