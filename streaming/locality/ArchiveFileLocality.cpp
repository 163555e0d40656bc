// Whether files of open archives are local, how much of them is, and whether the
// archive file holds the whole archive.
#include "streaming/locality/ArchiveLocality.h"

#include "streaming/partial/PartialFile.h"
#include "streaming/storage/StorageService.h"

#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveHooks.h"
#include "archive/index/ArchiveLookup.h"

#include <algorithm>

namespace Halvorne::Streaming
{
namespace
{
// A current request queue is the sign that streaming runs. Without one, the name queries below
// answer 1 before any lookup.
bool StreamingRuns() { return GetCurrentQueue() != nullptr; }

// Adds the range's local bytes (all of them for a file that is not streamed).
void AddRangeLocalAmount(File::File* file, ArchiveRange range, u64* local, u64* total)
{
    // Starts as the whole range, so without a storage service, without a file, or for an ordinary
    // file everything counts as local. A streamed file without a backing store counts as 0.
    u64 present = range.amount;
    if (Storage::IStorageService* service = Storage::GetStorageService(); service != nullptr && file != nullptr)
    {
        const Storage::StorageFileRef storage = service->FromFile(file);
        if (storage.file.Get() != nullptr)
        {
            present = storage.file->HasBackingStore()
                          ? storage.file->GetLocalAmountInRange(range.offset, range.amount)
                          : 0;
        }
    }
    *local += present;
    *total += range.amount;
}

int IsRangeLocal(const FileLocation& location, ArchiveRange range)
{
    return IsFileRangeLocal(location.file, range.offset, range.amount);
}

bool FindAny(ArchiveHandle archive, const char* name, FileLocation* location)
{
    return FindArchiveFileLocation(archive, name, nullptr, 0, location);
}
} // namespace

// The walk stops at the first link that is not fully local. If the patch is local (1) but its base
// is not (0), the answer is 0; a name that is not found gives -1.
int IsArchiveFileLocal(ArchiveHandle archive, const char* name)
{
    FileLocation location;
    if (!FindAny(archive, name, &location))
    {
        return -1;
    }
    return WalkDeltaChain(location, name, [](const FileLocation& link) { return IsRangeLocal(link, StoredSpanOf(link)); });
}

int IsArchiveFileLocalByName(const char* name) { return StreamingRuns() ? IsArchiveFileLocal(0, name) : 1; }

int IsArchiveFileLocalByHandle(ArchiveHandle archive, const char* name)
{
    return StreamingRuns() ? IsArchiveFileLocal(archive, name) : 1;
}

int IsArchiveFileLocalInArchive(const char* name, const char* archiveName)
{
    if (!StreamingRuns() || archiveName == nullptr)
    {
        return 1;
    }
    const ArchiveHandle archive = System_Vorna::FindOpenArchive(archiveName);
    // An archive that is not open gives 1, whereas a name missing from an open archive gives -1.
    return archive == 0 ? 1 : IsArchiveFileLocal(archive, name);
}

int IsArchiveBlockLocal(ArchiveHandle archive, u32 blockIndex)
{
    FileLocation location;
    // An invalid handle or block answers 1, unlike the -1 of a failed name lookup. Only this
    // block's span is tested, not a patch chain.
    return BlockLocation(archive, blockIndex, &location) ? IsRangeLocal(location, StoredSpanOf(location)) : 1;
}

// Adds to the two counters and never resets them, so callers must initialise them and can sum
// several ranges. A failed lookup or an offset at or past the stored size adds nothing.
void GetArchiveFileRangeLocalAmount(ArchiveHandle archive, const char* name, u64 offset, u64 amount, u64* local,
                                    u64* total)
{
    FileLocation location;
    if (local == nullptr || total == nullptr || !FindAny(archive, name, &location) ||
        offset >= location.entry.storedSize)
    {
        return;
    }
    // Cuts the range at the end of the stored data: with storedSize 1000, offset 900 and amount
    // 500, length is 100. The subtraction cannot wrap, since the check above ensures offset is
    // below storedSize.
    const u64 length = std::min(amount, location.entry.storedSize - offset);
    // The data and, after all of the file's data, the MD5s that cover it.
    AddRangeLocalAmount(location.file, {location.DataStart() + offset, length}, local, total);
    AddRangeLocalAmount(location.file, Md5RangeOf(location, offset, length), local, total);
}

bool IsArchiveFileRangeLocal(ArchiveHandle archive, const char* name, u64 offset, u64 amount)
{
    u64 local = 0;
    u64 total = 0;
    GetArchiveFileRangeLocalAmount(archive, name, offset, amount, &local, &total);
    // When nothing was added, for example for an unknown name, both counters are 0 and the answer
    // is true.
    return local >= total;
}

void GetArchiveFileLocalAmount(ArchiveHandle archive, const char* name, u64* local, u64* total)
{
    FileLocation location;
    if (local != nullptr && total != nullptr && FindAny(archive, name, &location))
    {
        AddRangeLocalAmount(location.file, StoredSpanOf(location), local, total);
    }
}

void GetArchiveFileLocalAmount(const char* name, u64* local, u64* total)
{
    GetArchiveFileLocalAmount(0, name, local, total);
}

void GetOpenFileLocalAmount(HSFILERecord* file, u64* local, u64* total)
{
    FileLocation location;
    // An open file whose location names no archive adds nothing.
    if (local != nullptr && total != nullptr && LocationOfOpenFile(file, &location) && location.archive != 0)
    {
        AddRangeLocalAmount(location.file, StoredSpanOf(location), local, total);
    }
}

bool IsArchiveComplete(ArchiveHandle archive)
{
    System_Vorna::ArchiveLock lock(archive);
    if (!lock || lock->Stream() == nullptr)
    {
        return false;
    }
    const u64 fileSize = System_Vorna::StreamGetSize(lock->Stream());
    const u64 archiveSize = lock->header.ArchiveSize();
    // A size of ~0ull is treated as unknown. The second test keeps the sum below from wrapping
    // past 64 bits.
    if (fileSize == ~0ull || archiveSize > ~0ull - lock->headerPosition)
    {
        return false;
    }
    // With the header at 512 and an archive size of 10000, the archive ends at 10512.
    const u64 end = lock->headerPosition + archiveSize;
    File::File* file = lock->Stream()->file;
    // A streamed archive file shows its manifest size: it is complete when every byte is local.
    if (Storage::IStorageService* service = Storage::GetStorageService(); service != nullptr && file != nullptr)
    {
        const Storage::StorageFileRef storage = service->FromFile(file);
        if (storage.file.Get() != nullptr)
        {
            // The range starts at 0, so the bytes in front of the archive header must be local
            // too.
            return fileSize >= end && storage.file->HasBackingStore() && storage.file->IsRangeLocal(0, end);
        }
    }
    if (fileSize == end)
    {
        return true;
    }
    if (fileSize < end)
    {
        return false;
    }
    // A longer file opened for writing counts as complete without a look at its tail.
    if ((lock->flags & System_Vorna::ARCHIVE_OPEN_WRITABLE) != 0)
    {
        return true;
    }
    // The bytes from end to fileSize must be a partial-file trailer that reports the chunks
    // present.
    return file != nullptr && Storage::IsPartialTailComplete(File::GetFileStack(), file, end, fileSize);
}

// Marks only this file's own stored span, data and MD5s; the base files of a patch chain are left
// alone. Without a storage service, a streamed file or a backing store the answer is false.
bool MarkArchiveFileRemote(ArchiveHandle archive, const char* name)
{
    FileLocation location;
    if (!FindAny(archive, name, &location) || location.file == nullptr)
    {
        return false;
    }
    Storage::IStorageService* service = Storage::GetStorageService();
    const Storage::StorageFileRef storage = service != nullptr ? service->FromFile(location.file)
                                                               : Storage::StorageFileRef{};
    const ArchiveRange span = StoredSpanOf(location);
    return storage.file.Get() != nullptr && storage.file->HasBackingStore() &&
           storage.file->MarkRangeRemote(span.offset, span.amount);
}

bool MarkArchiveFileRemote(const char* name) { return MarkArchiveFileRemote(0, name); }
} // namespace Halvorne::Streaming
