/*
 * Answers questions about one open archive and changes its simple settings, given its handle. Each
 * SFile function builds an ArchiveLock from the handle, tests it, and reaches the record through
 * it until the lock leaves scope. A handle that can't be locked is answered with false, a fallback
 * value or no change. The out pointers are written without a null test, so callers must pass valid
 * ones. CopyPathBackslashes stands apart: it works on plain text and needs no archive.
 */
#include "archive/handles/ArchiveQueries.h"

#include "archive/handles/ArchiveTable.h"
#include "core/text/String.h"

#include <cstring>

using namespace System_Vorna;


bool SFileGetArchivePriority(ArchiveHandle archive, u32* out)
{
    ArchiveLock lock(archive);
    if (!lock)
    {
        return false;
    }
    *out = lock->priority;
    return true;
}

// A failed lock also copies an empty text into the buffer, so a caller that skips the result
// doesn't read an old name.
bool SFileGetArchiveName(ArchiveHandle archive, char* buffer, u32 size)
{
    ArchiveLock lock(archive);
    if (!lock)
    {
        (void)Halvorne::String::Copy(buffer, "", size);
        return false;
    }
    (void)Halvorne::String::Copy(buffer, lock->name, size);
    return true;
}

bool SFileGetArchiveDisplayName(ArchiveHandle archive, char* buffer, u32 size)
{
    ArchiveLock lock(archive);
    if (!lock)
    {
        (void)Halvorne::String::Copy(buffer, "", size);
        return false;
    }
    // A view shows its name and root: "base" with root "maps\" gives "base#maps\". Other records
    // show their name, or their root folder when the name is empty.
    if (lock->IsView())
    {
        (void)Halvorne::String::Format(buffer, size, "%s#%s", lock->name, lock->root.c_str());
    }
    else
    {
        (void)Halvorne::String::Copy(buffer, lock->name[0] != '\0' ? lock->name : lock->root.c_str(), size);
    }
    return true;
}

u16 SFileGetArchiveLocale(ArchiveHandle archive)
{
    ArchiveLock lock(archive);
    // 0 is also a locale that can be set, so this result alone does not reveal a bad handle.
    return lock ? lock->locale.load(std::memory_order_relaxed) : static_cast<u16>(0);
}

void SFileSetArchiveLocale(ArchiveHandle archive, u16 locale)
{
    ArchiveLock lock(archive);
    if (lock)
    {
        lock->locale = locale;
    }
}

void SFileSetArchivePlatform(ArchiveHandle archive, u8 platform)
{
    ArchiveLock lock(archive);
    if (lock)
    {
        lock->platform = platform;
    }
}

bool SFileGetChecksumFlags(ArchiveHandle archive, u32* out)
{
    ArchiveLock lock(archive);
    if (!lock)
    {
        return false;
    }
    *out = lock->checksumFlags;
    return true;
}

bool SFileSetChecksumFlags(ArchiveHandle archive, u32 flags)
{
    ArchiveLock lock(archive);
    if (!lock)
    {
        return false;
    }
    lock->checksumFlags = flags;
    return true;
}

void SFileSetCompressionList(ArchiveHandle archive, u32 count, const u16* pairs)
{
    ArchiveLock lock(archive);
    if (!lock)
    {
        return;
    }
    try
    {
        // count is in u16 elements, not pairs: 4 copies pairs[0] to pairs[3]. A null pointer
        // counts as 0 elements and empties the list, whatever count says.
        lock->compression.assign(pairs, pairs + (pairs != nullptr ? count : 0));
    }
    catch (const std::bad_alloc&)
    {
        // Running out of memory is reported under the invalid-parameter code, and the exception
        // goes no further.
        ReportError(ARCHIVE_ERROR_INVALID_PARAMETER, "SFileSetCompressionList - SFILE_ERROR_INVALID_PARAMETER");
    }
}

u32 SFileGetArchiveUserValue(ArchiveHandle archive)
{
    ArchiveLock lock(archive);
    return lock ? lock->userValue : 0;
}

void SFileSetArchiveUserValue(ArchiveHandle archive, u32 value)
{
    ArchiveLock lock(archive);
    if (lock)
    {
        lock->userValue = value;
    }
}

bool SFileEnableArchive(ArchiveHandle archive, bool enable)
{
    ArchiveLock lock(archive);
    if (!lock)
    {
        return false;
    }
    // A count, not a flag: two disabling calls take it from 0 to 2, and it takes two enabling
    // calls to bring it back to 0.
    lock->disableCount.fetch_add(enable ? -1 : 1, std::memory_order_relaxed);
    return true;
}

// Gives true even for a handle that can't be locked; *out is then false, the same answer as for a
// directory archive.
bool SFileHasArchiveStream(ArchiveHandle archive, bool* out)
{
    ArchiveLock lock(archive);
    *out = lock && lock->stream != nullptr;
    return true;
}

bool SFileIsArchiveView(ArchiveHandle archive, bool* out)
{
    ArchiveLock lock(archive);
    if (!lock)
    {
        return false;
    }
    *out = lock->IsView();
    return true;
}

bool SFileArchiveHasTables(ArchiveHandle archive)
{
    ArchiveLock lock(archive);
    // A view passes without a look at its header; any other archive needs both a hash count and a
    // block count above 0.
    return lock && (lock->IsView() || (lock->header.HashCount() != 0 && lock->header.BlockCount() != 0));
}

u32 SFileGetArchiveBlockCount(ArchiveHandle archive)
{
    ArchiveLock lock(archive);
    // Taken from the header rather than the blocks vector, so it does not depend on the tables
    // being loaded.
    return lock ? lock->header.BlockCount() : 0;
}

u64 SFileGetArchiveSize(ArchiveHandle archive)
{
    ArchiveLock lock(archive);
    if (!lock)
    {
        return 0;
    }
    // From version 3 on the size comes from ArchiveSize; older headers use their 32-bit size
    // field.
    return lock->header.Version() >= 3 ? lock->header.ArchiveSize() : lock->header.U32(Header::OFFSET_ARCHIVE_SIZE32);
}

// Clears *out before taking the lock, so the early failure leaves null there. A null from
// BoxStream also counts as failure.
bool SFileGetArchiveStreamHandle(ArchiveHandle archive, HSFILERecord** out)
{
    *out = nullptr;
    ArchiveLock lock(archive);
    if (!lock || lock->Stream() == nullptr)
    {
        return false;
    }
    *out = BoxStream(lock->Stream());
    return *out != nullptr;
}

bool SFileGetArchiveHeaderPosition(ArchiveHandle archive, u64* out)
{
    ArchiveLock lock(archive);
    if (!lock)
    {
        return false;
    }
    *out = lock->headerPosition;
    return true;
}

u32 SFileGetArchiveSectorSize(ArchiveHandle archive)
{
    ArchiveLock lock(archive);
    // The fallback is 4096, not the 0x4000 (16384) that a new record starts with.
    return lock ? lock->sectorSize : 4096;
}

u32 SFileGetArchiveHeaderSize(ArchiveHandle archive)
{
    ArchiveLock lock(archive);
    return lock ? lock->header.HeaderSize() : 0;
}

u32 SFileGetArchiveChunkSize(ArchiveHandle archive)
{
    ArchiveLock lock(archive);
    // Only a header of exactly kSizeV3 bytes is asked for its chunk size; other sizes give 0, as a
    // bad handle does.
    return lock && lock->header.HeaderSize() == Header::kSizeV3 ? static_cast<u32>(lock->header.RawChunkSize()) : 0;
}

// Reads the creation parameters, whereas SFileGetArchiveChunkSize reads the header, so the two can
// differ for one archive.
u32 SFileGetArchiveCreateChunkSize(ArchiveHandle archive)
{
    ArchiveLock lock(archive);
    return lock ? static_cast<u32>(lock->creation.rawChunkSize) : 0;
}

u32 SFileGetArchiveFormatVersion(ArchiveHandle archive)
{
    ArchiveLock lock(archive);
    return lock ? lock->header.Version() : 0;
}

bool SFileReopenArchiveFile(ArchiveHandle archive)
{
    ArchiveLock lock(archive);
    // The order matters: the lock is tested before the record is touched, and the stream before
    // ReopenStream gets it, so a directory archive gives false.
    return lock && lock->Stream() != nullptr && ReopenStream(lock->Stream());
}

// The reverse of SFileNormalizePathSeparators: "a/b" becomes "a\b". The conversion runs on the
// copy, so source is unchanged, and a null source gives an empty text.
void CopyPathBackslashes(const char* source, char* buffer, u32 size)
{
    if (buffer == nullptr || size == 0)
    {
        return;
    }
    (void)Halvorne::String::Copy(buffer, source != nullptr ? source : "", size);
    for (char* c = buffer; *c != '\0'; ++c)
    {
        if (*c == '/')
        {
            *c = '\\';
        }
    }
}
