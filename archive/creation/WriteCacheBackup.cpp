// Writing, restoring and deleting the write-cache backup.
#include "archive/creation/WriteCacheBackup.h"

#include "archive/creation/CopyFileRange.h"
#include "archive/format/ByteOrder.h"
#include "core/file/FileApi.h"

#include <cstdio>
#include <cstring>

namespace System_Vorna
{
namespace
{
namespace FileApi = Halvorne::File;

// Saves the header and tail of an archive file to a side file before a change, and puts them back
// from it later. Saving goes from WriteCacheBackup to WriteBackupFile, which stores the regions,
// then the record that locates them, then an MD5 over both. Restoring goes from
// RestoreWriteCacheBackup to Restore, which checks size and digest before it opens the archive for
// writing. Both directions depend on the same file name and record layout, so a change to one
// needs the same change in the other.
constexpr u32 kDigestBytes = 16;
constexpr u32 kBackupPathBytes = 4096 + 32; // the longest disk path and the suffix
constexpr u32 kModeCreateExclusive = 0xC03 | FileApi::OPEN_NO_FOLLOW;
constexpr u32 kModeReadExisting = 0x1001 | FileApi::OPEN_NO_FOLLOW;
constexpr u32 kModeReadWriteExisting = 0x1003 | FileApi::OPEN_NO_FOLLOW;

// Versions above 2 all take the 208-byte length.
u32 BackedUpHeaderLength(u32 version)
{
    return version == 0 ? 32 : version == 1 ? 44 : version == 2 ? 68 : 208;
}

// Closes the file it holds when it goes.
class OpenFile
{
public:
    OpenFile() = default;
    ~OpenFile() { (void)Close(); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    [[nodiscard]] bool Open(const char* path, u32 mode) { return FileApi::Open(path, mode, &m_file); }
    // Forgets the file before closing it, so the destructor does not close it again, even after a
    // failed close. Closing with no file held succeeds.
    [[nodiscard]] bool Close()
    {
        FileApi::File* file = m_file;
        m_file = nullptr;
        return file == nullptr || FileApi::Close(file);
    }
    [[nodiscard]] FileApi::File* Get() const { return m_file; }

private:
    FileApi::File* m_file = nullptr;
};

bool WriteBackupFile(Archive* archive, FileApi::File* backup)
{
    IOStream* stream = archive->Stream();
    const u64 headerPosition = archive->headerPosition;
    const u32 headerLength = BackedUpHeaderLength(archive->header.Version());
    const u64 end = archive->archiveEnd;
    u64 tailPosition = headerPosition + archive->backupFloor;
    // A floor beyond the archive's end gives an empty tail placed at the end, and replaces a sum
    // that may have wrapped. With the header at 0x200, a floor of 0x1000 and an end of 0x1800, the
    // tail is 0x600 bytes from 0x1200.
    if (end < headerPosition || archive->backupFloor > end - headerPosition)
    {
        tailPosition = end;
    }
    const u64 tailBytes = end - tailPosition;
    // The record holds the tail length in 32 bits, so a longer tail cannot be described.
    if (tailBytes > 0xFFFFFFFFull)
    {
        return false;
    }
    const u32 tailLength = static_cast<u32>(tailBytes);
    CopyFileRange save(stream->file, backup);
    if (!save.Copy(headerPosition, kBackupRecordBytes, headerLength) ||
        !save.Copy(tailPosition, kBackupRecordBytes + static_cast<u64>(headerLength), tailLength))
    {
        return false;
    }
    u8 record[kBackupRecordBytes];
    WriteU64(record, headerPosition);
    WriteU32(record + 8, headerLength);
    WriteU64(record + 12, tailPosition);
    WriteU32(record + 20, tailLength);
    u32 count = sizeof(record);
    if (!FileApi::WriteAt(backup, record, 0, &count, 0) || count != sizeof(record))
    {
        return false;
    }
    const u64 digested = kBackupRecordBytes + static_cast<u64>(headerLength) + tailLength;
    // The digest is computed from bytes read back from the backup file, not from the buffers that
    // were written.
    CopyFileRange readBack(backup, nullptr);
    u8 digest[kDigestBytes];
    if (!readBack.Md5OfRange(digested, digest))
    {
        return false;
    }
    count = kDigestBytes;
    // The digest goes last, so a file cut short before it fails the size check in
    // ParseBackupRecord.
    return FileApi::WriteAt(backup, digest, digested, &count, 0) && count == kDigestBytes && FileApi::Flush(backup);
}

// 1 applied, 0 the backup itself is unsound (delete it), -1 it could not be applied.
int Restore(const char* archivePath, const char* backupPath)
{
    OpenFile backup;
    if (!backup.Open(backupPath, kModeReadExisting))
    {
        return -1;
    }
    const u64 size = FileApi::GetFileInfoPtr(backup.Get())->size;
    u8 record[kBackupRecordBytes];
    BackupRecord regions;
    if (size == ~0ull || !FileApi::ReadAtExact(backup.Get(), record, 0, sizeof(record), 0) ||
        !ParseBackupRecord(record, size, &regions))
    {
        return 0;
    }
    // Cannot wrap below zero: the record was accepted only because size counts these 16 bytes.
    const u64 digested = size - kDigestBytes;
    u8 stored[kDigestBytes];
    u8 computed[kDigestBytes];
    CopyFileRange check(backup.Get(), nullptr);
    if (!FileApi::ReadAtExact(backup.Get(), stored, digested, kDigestBytes, 0) ||
        !check.Md5OfRange(digested, computed) || std::memcmp(stored, computed, kDigestBytes) != 0)
    {
        return 0;
    }
    OpenFile target;
    if (!target.Open(archivePath, kModeReadWriteExisting))
    {
        return -1;
    }
    // Header and tail go back to the positions they came from, then the file is cut at the old
    // end, which drops what was added past it. The backup is only read, so the same steps can be
    // repeated from it after a failure.
    CopyFileRange put(backup.Get(), target.Get());
    const bool applied =
        put.Copy(kBackupRecordBytes, regions.headerPosition, regions.headerLength) &&
        put.Copy(kBackupRecordBytes + static_cast<u64>(regions.headerLength), regions.tailPosition,
                 regions.tailLength) &&
        FileApi::SetEndOfFile(target.Get(), regions.tailPosition + regions.tailLength, 0) &&
        FileApi::Flush(target.Get());
    // A failed close counts as not applied, which keeps the backup.
    return applied && target.Close() ? 1 : -1;
}
} // namespace

bool IsWriteCacheEnabled(const Archive* archive)
{
    const IOStream* stream = archive->Stream();
    return stream != nullptr && archive->closeCallback == nullptr && stream->name != nullptr &&
           stream->name[0] != '\0' && (archive->flags & ARCHIVE_OPEN_WRITABLE) != 0;
}

bool GetWriteCacheBackupPath(char* out, u32 size, const char* archivePath)
{
    // snprintf returns the length the full name needs, without the terminator, so a length equal
    // to size already means the name was cut.
    const int length = std::snprintf(out, size, "%s%s", archivePath, kBackupSuffix);
    return length >= 0 && static_cast<u32>(length) < size;
}

bool ParseBackupRecord(const u8* record, u64 fileSize, BackupRecord* out)
{
    BackupRecord parsed;
    parsed.headerPosition = ReadU64(record);
    parsed.headerLength = ReadU32(record + 8);
    parsed.tailPosition = ReadU64(record + 12);
    parsed.tailLength = ReadU32(record + 20);
    // Summed in 64 bits, so two large lengths cannot wrap. A 208-byte header and a 0x600-byte tail
    // need 24 + 208 + 1536 + 16 = 1784 bytes.
    const u64 expected = kBackupRecordBytes + static_cast<u64>(parsed.headerLength) + parsed.tailLength + kDigestBytes;
    if (expected != fileSize || parsed.headerPosition > ~0ull - parsed.headerLength ||
        parsed.tailPosition > ~0ull - parsed.tailLength)
    {
        return false;
    }
    *out = parsed;
    return true;
}

bool WriteCacheBackup(Archive* archive)
{
    // The order matters: Stream() is dereferenced only after IsWriteCacheEnabled has found it
    // non-null.
    if (!IsWriteCacheEnabled(archive) || archive->Stream()->file == nullptr)
    {
        return false;
    }
    char path[kBackupPathBytes];
    if (!GetWriteCacheBackupPath(path, sizeof(path), archive->Stream()->name))
    {
        return false;
    }
    OpenFile backup;
    // A failed open returns without deleting, so a backup already at the path is left alone.
    if (!backup.Open(path, kModeCreateExclusive))
    {
        return false;
    }
    const bool written = WriteBackupFile(archive, backup.Get());
    // Closed before either result is tested, so a partial file is no longer open when it is
    // deleted. A failing close rejects the backup as well.
    const bool closed = backup.Close();
    if (!written || !closed)
    {
        (void)FileApi::Delete(path);
        return false;
    }
    return true;
}

bool RestoreWriteCacheBackup(const char* archivePath)
{
    char path[kBackupPathBytes];
    if (archivePath == nullptr || !GetWriteCacheBackupPath(path, sizeof(path), archivePath) ||
        FileApi::GetPathKindNoFollow(path) != 1)
    {
        return false;
    }
    const int result = Restore(archivePath, path);
    // Restore has closed both files by now. Only -1 keeps the backup, for another try at a later
    // open.
    if (result >= 0)
    {
        (void)FileApi::Delete(path);
    }
    return result == 1;
}

void DeleteWriteCacheBackup(const char* archivePath)
{
    char path[kBackupPathBytes];
    // Tries the delete for every path kind but 0, whereas the restore goes on only for kind 1.
    if (archivePath != nullptr && GetWriteCacheBackupPath(path, sizeof(path), archivePath) &&
        FileApi::GetPathKindNoFollow(path) != 0)
    {
        (void)FileApi::Delete(path);
    }
}
} // namespace System_Vorna
