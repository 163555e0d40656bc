// GetFileBlockEntry and the lookups built on it.
#include "archive/files/FileLookup.h"

#include "archive/globals/ArchiveGlobals.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/index/TableLoad.h"
#include "core/file/FileApi.h"
#include "core/text/String.h"

#include <cstring>

using namespace System_Vorna;
namespace FileApi = Halvorne::File;

namespace
{
// State that GetFileBlockEntry carries from one LookupInArchive call to the next. diskPath is
// borrowed from the caller or from a local buffer, and blockIndex is set only by a table hit.
struct LookupRecord
{
    bool diskSearched = false;
    // Holds one reference of its own, which must be handed to the caller or released.
    Archive* owner = nullptr;
    i32 blockIndex = -1;
    char* diskPath = nullptr;
};

// A directory, or a path whose information cannot be read, does not count as a hit.
bool IsRegularFile(const char* path)
{
    FileApi::FileInfo info{};
    return FileApi::GetPathInfo(path, &info) && info.isRegular != 0;
}

// base path + relative, canonical, into out (kDiskPathBytes); false when it does not fit.
bool ResolveAgainstBase(const char* relative, char* out)
{
    char joined[kDiskPathBytes];
    {
        // The lock covers only the use of basePath; making the path absolute runs after it is
        // released.
        GlobalsLock g;
        if (!FileApi::JoinPathChecked(joined, sizeof(joined), g->basePath, relative))
        {
            return false;
        }
    }
    return FileApi::MakeAbsolutePath(joined, out, kDiskPathBytes, false);
}

// An absolute name is copied as it stands, while a relative one is resolved below the base path.
// out may hold a path even when the answer is false, so only the return value tells a hit.
bool DiskNameHit(const char* name, char* out)
{
    if (FileApi::IsAbsolutePath(name))
    {
        // The terminator needs a byte as well: 1023 characters fit in the 1024 bytes, 1024 do not.
        if (std::strlen(name) >= kDiskPathBytes)
        {
            return false;
        }
        std::memcpy(out, name, std::strlen(name) + 1);
    }
    else if (!ResolveAgainstBase(name, out))
    {
        return false;
    }
    return IsRegularFile(out);
}

// With both disk flags, "maps/a.txt" is tried as "a.txt" below the base path first and as
// "maps/a.txt" only when that misses.
bool DiskSearch(const char* name, u32 flags, char* out)
{
    if ((flags & FILE_SEARCH_DISK_LAST_PART) && ResolveAgainstBase(FileApi::GetFileNamePart(name), out) &&
        IsRegularFile(out))
    {
        return true;
    }
    return (flags & FILE_SEARCH_DISK_NAME) && DiskNameHit(name, out);
}

// A name below a directory archive must stay below it: no absolute name and no ".."
// component, whichever separator it uses.
bool StaysBelow(const char* name)
{
    if (name[0] == '/' || name[0] == '\\')
    {
        return false;
    }
    const char* part = name;
    while (true)
    {
        // Only a whole component counts: "a/../b" yields lengths 1 and then 2 and is refused at
        // "..", while "a..b" is one component of length 4 and passes.
        const std::size_t length = std::strcspn(part, "/\\");
        if (length == 2 && part[0] == '.' && part[1] == '.')
        {
            return false;
        }
        if (part[length] == '\0')
        {
            return true;
        }
        part += length + 1;
    }
}

// Reads the slot's state atomically, so no archive lock is needed for this test.
bool HandleClosed(ArchiveHandle handle)
{
    const u32 state = GetArchiveGlobals()->slots[SlotOfHandle(handle)].state.load(std::memory_order_acquire);
    return (state & kSlotClosed) != 0;
}

// All conditions must hold: the MD5 when a filter is given, the exists flag, and the stored size.
// An expected size of 0 is a real condition and matches only an entry that stores 0 bytes; any
// value with the top bit set matches every size.
bool MatchesFilter(const BlockEntry& entry, const u8* md5Filter, u64 expectedStoredSize)
{
    if (md5Filter != nullptr)
    {
        static const u8 kZero[16] = {};
        if (std::memcmp(md5Filter, kZero, 16) != 0 && std::memcmp(md5Filter, entry.md5, 16) != 0)
        {
            return false;
        }
    }
    if ((entry.flags & kFileExists) == 0)
    {
        return false;
    }
    return (expectedStoredSize & kAnyStoredSize) != 0 || expectedStoredSize == entry.storedSize;
}

// Searches one archive, which the caller must keep alive during the call. A table hit or a
// deletion marker leaves a new reference in record->owner; a miss leaves none there, so the caller
// can go on to the next archive with the same record.
int LookupInArchive(Archive* archive, const char* name, const u8* md5Filter, u32 flags, u64 expectedStoredSize,
                    LookupRecord* record)
{
    if (!(flags & FILE_SEARCH_ALL_ARCHIVES) &&
        (HandleClosed(archive->handle) || archive->disableCount.load(std::memory_order_acquire) > 0))
    {
        return LOOKUP_NOT_FOUND;
    }
    char fullName[kDiskPathBytes];
    // The root is put directly in front of the name with no separator added: root "data/" and name
    // "a.txt" give "data/a.txt".
    const bool prefixed = archive->IsView() && !archive->root.empty();
    if (prefixed)
    {
        (void)Halvorne::String::Format(fullName, sizeof(fullName), "%s%s", archive->root.c_str(), name);
    }
    else
    {
        (void)Halvorne::String::Copy(fullName, name, sizeof(fullName));
    }
    if (archive->stream != nullptr)
    {
        // The earlier disk search tried the name without the view's root, so the prefixed name
        // needs its own test. It comes before the tables, so a disk copy wins over the archived
        // file.
        if ((flags & FILE_SEARCH_DISK_NAME) && prefixed && DiskNameHit(fullName, record->diskPath))
        {
            return LOOKUP_ON_DISK;
        }
    }
    else
    {
        if (record->diskSearched && !prefixed)
        {
            return LOOKUP_NOT_FOUND;
        }
        // The check runs on the full name, view root included, before it is joined to the
        // directory, so a ".." component is refused before the disk is asked.
        if (StaysBelow(fullName) &&
            FileApi::JoinPathChecked(record->diskPath, kDiskPathBytes, archive->root.c_str(), fullName) &&
            IsRegularFile(record->diskPath))
        {
            // The caller's hold on the archive ends with the search, so the result takes a
            // reference of its own.
            record->owner = GetArchivePtr(archive->handle, true);
            return LOOKUP_DIRECTORY_ARCHIVE;
        }
        if (!prefixed)
        {
            record->diskSearched = true;
        }
        return LOOKUP_NOT_FOUND;
    }
    // A view uses its parent's tables and entries; the parent becomes the owner.
    Archive* tables = archive->IsView() ? GetArchivePtr(archive->parentHandle, true)
                                        : GetArchivePtr(archive->handle, true);
    if (tables == nullptr)
    {
        return LOOKUP_NOT_FOUND;
    }
    int result = LOOKUP_NOT_FOUND;
    (void)InitializeTables(tables);
    // The tables must be initialized before this search. A negative index means no match, and the
    // upper bound is checked before the entry is read.
    const long index = FindBlockIndex(tables, fullName);
    if (index >= 0 && static_cast<u64>(index) < ArchiveBlockCount(tables))
    {
        const BlockEntry entry = GetArchiveFileEntry(tables, static_cast<u32>(index));
        if (MatchesFilter(entry, md5Filter, expectedStoredSize))
        {
            record->blockIndex = static_cast<i32>(index);
            // A marker counts only after it has passed the same filter as a file. One that fails
            // the MD5 or size condition is a miss, and the search goes on below it.
            result = (entry.flags & 0x02000000u) ? LOOKUP_DELETED : LOOKUP_IN_ARCHIVE;
        }
    }
    // On a miss nobody takes over the reference from above, so it is dropped here.
    if (result == LOOKUP_NOT_FOUND)
    {
        (void)ReleaseArchivePtr(tables);
        return result;
    }
    record->owner = tables; // with the reference taken above
    return result;
}
} // namespace

// Tries the disk first when the flags ask for it, then either walks the handle list or searches
// the one given archive. The first result other than "not found" ends the search, and the
// out-pointers are filled from the record at the end.
int GetFileBlockEntry(ArchiveHandle archive, const char* name, const u8* md5Filter, u32 flags,
                      ArchiveHandle* foundIn, Archive** owner, i32* blockIndex, char* diskPath,
                      u64 expectedStoredSize)
{
    if (foundIn != nullptr)
    {
        *foundIn = 0;
    }
    if (owner != nullptr)
    {
        *owner = nullptr;
    }
    if (blockIndex != nullptr)
    {
        *blockIndex = -1;
    }
    // The handle, owner and index outputs are already reset here, so a caller can read them after
    // an early failure too.
    if (name == nullptr)
    {
        return LOOKUP_NOT_FOUND;
    }
    Archive* given = nullptr;
    if (archive != 0)
    {
        // This reference keeps the given archive alive for the whole search and is released at the
        // end.
        given = GetArchivePtr(archive, true);
        if (given == nullptr)
        {
            PushArchiveError(0, "%s - Null archive handle", "GetFileBlockEntry");
            return LOOKUP_NOT_FOUND;
        }
    }
    char localPath[kDiskPathBytes];
    LookupRecord record;
    // The disk tests build their paths in this buffer, so one is needed even when the caller wants
    // no path.
    record.diskPath = diskPath != nullptr ? diskPath : localPath;
    record.diskPath[0] = '\0';
    int result = LOOKUP_NOT_FOUND;
    ArchiveHandle where = 0;
    if (flags & (FILE_SEARCH_DISK_NAME | FILE_SEARCH_DISK_LAST_PART))
    {
        record.diskSearched = true;
        if (DiskSearch(name, flags, record.diskPath))
        {
            result = LOOKUP_ON_DISK;
        }
    }
    if (result == LOOKUP_NOT_FOUND && !(flags & FILE_SEARCH_DISK_ONLY))
    {
        if (archive == 0 || (flags & FILE_SEARCH_CONTINUE))
        {
            ArchiveHandle handles[kHandleSlots];
            const u32 count = ListArchiveHandles(handles, kHandleSlots);
            u32 start = 0;
            if (archive != 0)
            {
                // If the given handle is not in the list, start stays at count and nothing is
                // searched. With handles 30, 20, 10 and 20 given, start becomes 2 and only 10 is
                // searched.
                start = count;
                for (u32 i = 0; i < count; ++i)
                {
                    if (handles[i] == archive)
                    {
                        start = i + 1;
                        break;
                    }
                }
            }
            // A deletion marker stops the loop like a hit does, so a copy in a lower archive
            // cannot bring the file back.
            for (u32 i = start; i < count && result == LOOKUP_NOT_FOUND; ++i)
            {
                ArchiveLock lock(handles[i]);
                if (!lock)
                {
                    // A listed handle that cannot be locked any more is passed over, and the
                    // search continues with the next.
                    continue;
                }
                result = LookupInArchive(lock.Get(), name, md5Filter, flags, expectedStoredSize, &record);
                if (result != LOOKUP_NOT_FOUND)
                {
                    where = handles[i];
                }
            }
        }
        else
        {
            // For a writable archive the mutex is held over the table search and the entry copy.
            const bool writable = (given->flags & ARCHIVE_OPEN_WRITABLE) != 0;
            if (writable)
            {
                (void)Halvorne::Lock::Mutex::Lock(&given->mutex);
            }
            result = LookupInArchive(given, name, md5Filter, flags, expectedStoredSize, &record);
            if (writable)
            {
                (void)Halvorne::Lock::Mutex::Unlock(&given->mutex);
            }
            where = archive;
        }
    }
    // record.owner, when set, carries one reference of its own: handed out or released.
    if (result == LOOKUP_IN_ARCHIVE || result == LOOKUP_DIRECTORY_ARCHIVE || result == LOOKUP_DELETED)
    {
        if (foundIn != nullptr)
        {
            *foundIn = where;
        }
        if (blockIndex != nullptr && result == LOOKUP_IN_ARCHIVE)
        {
            *blockIndex = record.blockIndex;
        }
        if (owner != nullptr)
        {
            *owner = record.owner;
            // The reference now belongs to the caller; without this the release below would take
            // it back.
            record.owner = nullptr;
        }
    }
    (void)ReleaseArchivePtr(record.owner);
    (void)ReleaseArchivePtr(given);
    return result;
}

// Passes no owner pointer, so GetFileBlockEntry releases that reference itself.
int SFileLocateFile(ArchiveHandle archive, const char* name, const u8* md5Filter, u32 flags, ArchiveHandle* foundIn,
                    i32* blockIndex, u64 expectedStoredSize)
{
    const int result =
        GetFileBlockEntry(archive, name, md5Filter, flags, foundIn, nullptr, blockIndex, nullptr, expectedStoredSize);
    return result == LOOKUP_DELETED ? LOOKUP_NOT_FOUND : result;
}

int GetFileLookupCode(ArchiveHandle archive, const char* name, u32 flags, ArchiveHandle* foundIn)
{
    return SFileLocateFile(archive, name, nullptr, flags, foundIn, nullptr, kAnyStoredSize);
}

bool SFileFindFileEntry(ArchiveHandle archive, const char* name, const u8* md5Filter, u32 flags,
                        ArchiveHandle* foundIn, Archive** owner, BlockEntry* entry)
{
    Archive* found = nullptr;
    i32 index = -1;
    const int result =
        GetFileBlockEntry(archive, name, md5Filter, flags, foundIn, &found, &index, nullptr, kAnyStoredSize);
    if (owner != nullptr)
    {
        *owner = nullptr;
    }
    // Directory archives and deletion markers can also return an owner, which must be released
    // although the answer is false.
    if (result != LOOKUP_IN_ARCHIVE || found == nullptr)
    {
        (void)ReleaseArchivePtr(found);
        return false;
    }
    if (entry != nullptr)
    {
        *entry = GetArchiveFileEntry(found, static_cast<u32>(index));
    }
    if (owner != nullptr)
    {
        *owner = found;
    }
    else
    {
        (void)ReleaseArchivePtr(found);
    }
    return true;
}

bool SFileIsFileDeleted(ArchiveHandle archive, const char* name, u32 flags)
{
    Archive* owner = nullptr;
    const int result = GetFileBlockEntry(archive, name, nullptr, flags, nullptr, &owner, nullptr, nullptr,
                                         kAnyStoredSize);
    (void)ReleaseArchivePtr(owner);
    return result == LOOKUP_DELETED;
}

// Looks both names up in all open archives with no disk flags. A hit in a directory archive counts
// as present, and two names in the same archive compare as false.
bool SFileCompareFilePriority(const char* nameA, const char* nameB)
{
    Archive* a = nullptr;
    Archive* b = nullptr;
    const int foundA = GetFileBlockEntry(0, nameA, nullptr, 0, nullptr, &a, nullptr, nullptr, kAnyStoredSize);
    const int foundB = GetFileBlockEntry(0, nameB, nullptr, 0, nullptr, &b, nullptr, nullptr, kAnyStoredSize);
    // A name that ends on a deletion marker is absent, like one that is not found.
    const auto present = [](int found, const Archive* owner) {
        return found != LOOKUP_NOT_FOUND && found != LOOKUP_DELETED && owner != nullptr;
    };
    bool result = false;
    if (present(foundA, a))
    {
        if (!present(foundB, b))
        {
            result = true;
        }
        else
        {
            // Priority fills the upper half and the serial breaks ties: priority 2 with serial 5
            // gives 0x200000005, which beats priority 1 with serial 9, 0x100000009.
            const u64 rankA = (static_cast<u64>(a->priority) << 32) | static_cast<u32>(a->serial);
            const u64 rankB = (static_cast<u64>(b->priority) << 32) | static_cast<u32>(b->serial);
            result = rankA > rankB;
        }
    }
    (void)ReleaseArchivePtr(a);
    (void)ReleaseArchivePtr(b);
    return result;
}
