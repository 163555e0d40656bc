// SFileOpenFileEx and its companions, closing and purging.
#include "archive/files/FileOpen.h"

#include "archive/globals/ArchiveGlobals.h"
#include "archive/globals/ServicesEntry.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/stream/IOStackManager.h"

#include <atomic>
#include <cstring>

using namespace System_Vorna;

namespace
{
// Hook that in-place opens call before they touch an entry; while it is null they are refused. The
// release store and acquire loads make what the setter wrote beforehand visible to the thread that
// calls the hook.
constinit std::atomic<ModificationStarter> g_startModification{nullptr};

// An entry with none of these bits must have equal stored and unpacked sizes, or SFileOpenFileEx
// rejects it.
constexpr u32 kStorageBits = 0x001FFF00u;
constexpr u32 kPatchBits = 0x00F00000u;

// A rewrite in place changes the archive: its modification begins first, so that the
// rewritten entry is written back when the archive closes. A read-only archive refuses.
bool BeginInPlaceRewrite(Archive* owner)
{
    // Loaded once, so the null test and the call use the same pointer.
    const ModificationStarter start = g_startModification.load(std::memory_order_acquire);
    return start != nullptr && start(owner);
}

// Turns a table entry into an open stream by collecting the layers that the flags, the entry and
// the owner call for. The caller keeps its owner reference and releases it afterwards.
HSFILERecord* OpenArchiveFile(Archive* owner, i32 blockIndex, ArchiveHandle foundIn, const char* name, u32 flags)
{
    if ((flags & FILE_OPEN_IN_PLACE) && !BeginInPlaceRewrite(owner))
    {
        return nullptr;
    }
    // Taken after the modification has begun, so the copy shows the entry as that step left it.
    const BlockEntry entry = GetArchiveFileEntry(owner, static_cast<u32>(blockIndex));
    IOStream* stream = IOStream::Allocate(name, owner, &entry, flags);
    if (stream == nullptr)
    {
        return nullptr;
    }
    stream->entryIndex = blockIndex;
    stream->repaired = 0;
    stream->chainComplete = 1;
    // For a view the owner is the parent archive, so the handle differs. Keeping the view's handle
    // lets SFileReopenFile search through the view again with the same name.
    if (foundIn != 0 && foundIn != owner->handle)
    {
        stream->archiveHandle = foundIn; // opened through a view
    }
    u32 layers = IO_LAYER_VORNA;
    if (flags & FILE_OPEN_LOCKED)
    {
        layers |= IO_LAYER_LOCK;
    }
    if (entry.signatureRegistered != 0 && SFileGetVerifyOnRead() != 0 && !(flags & FILE_OPEN_DELTA))
    {
        layers |= IO_LAYER_CHECKSUM;
    }
    // Either bit 1 or bit 4 is enough: checksumFlags 4 adds the layer, 2 does not.
    if ((flags & FILE_OPEN_IN_PLACE) && (owner->checksumFlags & 5) != 0)
    {
        layers |= IO_LAYER_CHECKSUM;
    }
    if (entry.flags & kPatchBits)
    {
        layers |= IO_LAYER_METADATA;
    }
    return OpenStreamOfEntry(stream, layers, name, flags, &entry, blockIndex);
}

HSFILERecord* OpenDiskFile(const char* path, u32 flags)
{
    u32 layers = IO_LAYER_FILE;
    if (flags & FILE_OPEN_LOCKED)
    {
        layers |= IO_LAYER_LOCK;
    }
    if (flags & FILE_OPEN_NO_CACHING)
    {
        layers |= IO_LAYER_EMPTY | IO_LAYER_ALIGN_UNIT;
    }
    if (flags & FILE_OPEN_CHUNKED)
    {
        layers |= IO_LAYER_CHUNKED_WRITE;
    }
    u32 mode = (flags & FILE_OPEN_WRITE) ? 519u : 4101u;
    // The caller's no-caching bit is passed on unchanged in the mode.
    mode |= flags & FILE_OPEN_NO_CACHING;
    if (flags & FILE_OPEN_WRITE_ACCESS)
    {
        // Neither base value contains this bit, so it always changes the mode: 519 becomes 527.
        mode |= 0x8;
    }
    return OpenDiskStream(path, layers, mode);
}
} // namespace

// The layer stack must be set before the request is issued. The request lives only for this call
// and borrows the name and entry pointers.
HSFILERecord* OpenStreamOfEntry(IOStream* stream, u32 layers, const char* name, u32 flags, const BlockEntry* entry,
                                i32 entryIndex)
{
    stream->stack = IOStackManager::GetLayerStack(layers);
    IORequest request{};
    request.name = name;
    request.flags = flags;
    request.entry = entry;
    request.entryIndex = entryIndex;
    return OpenAndBox(stream, &request);
}

void SetModificationStarter(ModificationStarter starter)
{
    g_startModification.store(starter, std::memory_order_release);
}

ModificationStarter GetModificationStarter()
{
    return g_startModification.load(std::memory_order_acquire);
}

// Looks the name up, opens the archive entry or the disk path, and stores the record in *out only
// on success. out itself must not be null; it is cleared before the name is checked.
int SFileOpenFileEx(ArchiveHandle archive, const char* name, const u8* md5Filter, u32 flags, HSFILERecord** out,
                    u64 expectedStoredSize)
{
    InstallArchiveServices();
    *out = nullptr;
    if (name == nullptr || name[0] == '\0')
    {
        return OPEN_FAILED;
    }
    char diskPath[kDiskPathBytes];
    ArchiveHandle foundIn = 0;
    Archive* owner = nullptr;
    i32 blockIndex = -1;
    const int found =
        GetFileBlockEntry(archive, name, md5Filter, flags, &foundIn, &owner, &blockIndex, diskPath, expectedStoredSize);
    // Stands for a failed open; the branches below replace it when the entry is invalid or the
    // name is not found.
    int code = ARCHIVE_ERROR_FILE_IO;
    HSFILERecord* record = nullptr;
    int result = OPEN_FAILED;
    if (found == LOOKUP_IN_ARCHIVE && owner != nullptr)
    {
        const BlockEntry entry = GetArchiveFileEntry(owner, static_cast<u32>(blockIndex));
        // An entry without storage bits with 100 stored bytes for a 120-byte file is invalid; 120
        // for 120 passes.
        const bool valid = (entry.flags & kFileExists) != 0 &&
                           ((entry.flags & kStorageBits) != 0 || entry.storedSize == entry.fileSize);
        if (!valid)
        {
            code = ARCHIVE_ERROR_FILE_INVALID;
        }
        else if ((record = OpenArchiveFile(owner, blockIndex, foundIn, name, flags)) != nullptr)
        {
            result = OPEN_ARCHIVE_FILE;
        }
    }
    else if (found == LOOKUP_DIRECTORY_ARCHIVE || found == LOOKUP_ON_DISK)
    {
        if ((record = OpenDiskFile(diskPath, flags)) != nullptr)
        {
            result = OPEN_DISK_FILE;
        }
    }
    else
    {
        code = ARCHIVE_ERROR_FILE_NOT_FOUND;
    }
    // The lookup's reference is given back only after the open, so the owner stays alive while the
    // stream is built.
    if (owner != nullptr && !ReleaseArchivePtr(owner))
    {
        result = OPEN_FAILED; // the last reference's final write failed
    }
    if (result == OPEN_FAILED)
    {
        // The record can already be open here when only the release above failed; closing it keeps
        // it from leaking.
        SFileCloseFile(record);
        ReportError(code, "SFileOpenFileEx - %s", name);
        return OPEN_FAILED;
    }
    *out = record;
    return result;
}

int SFileOpenFile(ArchiveHandle archive, const char* name, u32 flags, HSFILERecord** out)
{
    return SFileOpenFileEx(archive, name, nullptr, flags, out, kAnyStoredSize);
}

// Keeps just the two disk-search bits of the defaults: 0x13 becomes 0x3.
int SFileOpenFileByName(const char* name, HSFILERecord** out)
{
    return SFileOpenFileEx(0, name, nullptr, SFileGetDefaultSearchFlags() & 3, out, kAnyStoredSize);
}

int SFileOpenFileWithMD5(const char* name, const u8* md5Filter, HSFILERecord** out)
{
    return SFileOpenFileEx(0, name, md5Filter, SFileGetDefaultSearchFlags() & 3, out, kAnyStoredSize);
}

// Runs a new lookup by the stored name instead of copying the stream, so the new record is
// independent of the old one.
int SFileReopenFile(HSFILERecord* file, HSFILERecord** out)
{
    *out = nullptr;
    IOStream* stream = file != nullptr ? file->stream : nullptr;
    if (stream == nullptr || stream->name == nullptr)
    {
        return OPEN_FAILED;
    }
    if (stream->archive != nullptr)
    {
        const ArchiveHandle through = stream->archiveHandle != 0 ? stream->archiveHandle : stream->archive->handle;
        // This flag lets the lookup succeed even when the archive has since been disabled or its
        // handle closed.
        return SFileOpenFileEx(through, stream->name, nullptr, FILE_SEARCH_ALL_ARCHIVES, out, kAnyStoredSize);
    }
    return SFileOpenFileEx(0, stream->name, nullptr, FILE_SEARCH_DISK_ONLY | FILE_SEARCH_DISK_NAME, out,
                           kAnyStoredSize);
}

bool SFileCloseFile(HSFILERecord* file)
{
    FreeFileRecord(file);
    return true;
}

bool SFilePurgeFile(HSFILERecord* file)
{
    if (file == nullptr || file->stream == nullptr)
    {
        return false;
    }
    IORequest request{};
    request.op = IO_PURGE;
    request.stream = file->stream;
    return IssueRequest(file->stream, &request);
}

// The purge result is ignored, so the record is closed even when there was nothing to purge.
bool SFileCloseFilePurge(HSFILERecord* file)
{
    (void)SFilePurgeFile(file);
    return SFileCloseFile(file);
}

// Without a stream there is nothing to write, which counts as success; SFilePurgeFile answers
// false in that case.
bool SFileFlushFile(HSFILERecord* file)
{
    if (file == nullptr || file->stream == nullptr)
    {
        return true;
    }
    return StreamFlush(file->stream);
}

void SFileReleaseFileStream(HSFILERecord* file)
{
    if (file != nullptr && file->stream != nullptr)
    {
        (void)IOStream::Release(file->stream);
        // The record outlives its stream. Clearing the pointer prevents a second release and makes
        // the later calls here see a file without a stream.
        file->stream = nullptr;
    }
}

bool SFileCloseArchivePurge(ArchiveHandle archive)
{
    {
        // The inner scope drops the lock before the archive is closed. The callback is cleared
        // first, so it is no longer set when the purge and the close run.
        ArchiveLock lock(archive);
        if (lock)
        {
            lock->closeCallback = nullptr;
            (void)SFilePurgeFile(lock->stream);
        }
    }
    return SFileCloseArchive(archive);
}

// An archive without a stream has nothing to flush and answers true; a handle that cannot be
// locked answers false.
bool SFileFlushArchive(ArchiveHandle archive)
{
    ArchiveLock lock(archive);
    if (!lock)
    {
        return false;
    }
    return lock->Stream() == nullptr || StreamFlush(lock->Stream());
}
