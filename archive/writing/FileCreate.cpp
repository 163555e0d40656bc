// SFileCreateFile, SFileWriteFile, SFileSetFileSize, SFileSetFileTime (two entries),
// SFileDeleteFile and SFileCreateDeletionMarker.
#include "archive/writing/FileCreate.h"

#include "archive/files/FileLookup.h"
#include "archive/files/FileOpen.h"
#include "archive/globals/ArchiveErrors.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/globals/ServicesEntry.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/stream/IOStackManager.h"
#include "archive/writing/ArchiveModification.h"
#include "archive/writing/FreeSpace.h"
#include "archive/writing/ReplaceOnCloseLayer.h"
#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

using namespace System_Vorna;

namespace
{
namespace FileApi = Halvorne::File;

// Creates, writes, dates and deletes files that live in an archive, in a folder archive or plainly
// on disk. Creation picks the place from the flags and the archive's kind, and returns a record
// whose stream carries a stack of I/O layers chosen for it; later writes and size changes go
// through that stream. Inside an archive it reserves space, inserts the entry and then opens the
// stream, and a failure takes back the reservation and the entry. Table changes are made under
// ArchiveLock, and a name given through a view is prefixed and handled in the parent.
constexpr u32 kPathBytes = 4096;
constexpr u32 kCreateExclusive = 0xC07 | FileApi::OPEN_NO_FOLLOW;
constexpr u32 kCreateTruncate = 0x407 | FileApi::OPEN_NO_FOLLOW;
// These bits steer the creation alone and are stripped from the flags kept in the entry.
constexpr u32 kCreateOnlyBits =
    CREATE_REPLACE | CREATE_ON_DISK | CREATE_WRITE | CREATE_LOCKED | CREATE_DELTA | CREATE_EXECUTABLE;
constexpr u32 kCompressed = 0x200;
constexpr u32 kCompressionBits = 0xFF00;
constexpr u32 kSingleUnit = 0x01000000u;
constexpr u32 kSectorChecksums = 0x04000000u;
constexpr u32 kPatchFile = 0x00100000u;
constexpr u32 kDeletionMarker = 0x02000000u;
constexpr u32 kStreamOpenBits = 0x424;
constexpr u32 kChecksumCrc = 1;
constexpr u32 kChecksumMd5 = 4;
constexpr u32 kDeleteAnyArchive = 0x8;
constexpr u32 kDeleteEvenIfPurgeable = 0x10000;

bool HasLineBreak(const char* name)
{
    return std::strchr(name, '\n') != nullptr || std::strchr(name, '\r') != nullptr;
}

// A name joined to a folder must stay inside it.
bool IsContainedName(const char* name)
{
    if (name[0] == '/' || name[0] == '\\')
    {
        return false;
    }
    // Each part between separators is compared whole, and the terminator closes the last one:
    // "a/../b" and "a/.." are refused, while "a..b" passes.
    const char* part = name;
    for (const char* c = name;; ++c)
    {
        if (*c == '/' || *c == '\\' || *c == '\0')
        {
            if (c - part == 2 && part[0] == '.' && part[1] == '.')
            {
                return false;
            }
            if (*c == '\0')
            {
                return true;
            }
            part = c + 1;
        }
    }
}

HSFILERecord* OpenOnStack(IOLayer* stack, const char* path, u32 mode)
{
    // The stream gets no name, archive or entry; the path reaches the layers through the request
    // instead.
    IOStream* stream = IOStream::Allocate(nullptr, nullptr, nullptr, 0);
    if (stream == nullptr || stack == nullptr)
    {
        IOStream::Discard(stream);
        return nullptr;
    }
    stream->stack = stack;
    IORequest request{};
    request.name = path;
    request.flags = mode;
    return OpenAndBox(stream, &request);
}

bool CreateOnDisk(const char* path, u32 flags, HSFILERecord** out)
{
    std::string folder(path);
    const std::size_t cut = folder.find_last_of("/\\");
    // A cut at 0 is a file directly under the root, which needs no folder made. A failed folder
    // creation is not checked here, as the open further down then fails and sets the error.
    if (cut != std::string::npos && cut > 0)
    {
        folder.resize(cut);
        if (FileApi::GetPathKind(folder.c_str()) != 2)
        {
            (void)FileApi::CreateDirectory(folder.c_str(), true, false);
        }
    }
    // A link at the name is refused with its own record, whatever the mode.
    FileApi::File* probe = nullptr;
    // The probe is made for its error alone, which must be read right after the failed open. A
    // no-follow open gives ELOOP for a link in the last part of the path; other errors, such as a
    // missing file, let the creation go on.
    if (FileApi::Open(path, 0x1001 | FileApi::OPEN_NO_FOLLOW, &probe))
    {
        (void)FileApi::Close(probe);
    }
    else if (static_cast<int>(Halvorne::Debug::GetAuxValue()) == ELOOP)
    {
        SFileSetLastError(ARCHIVE_ERROR_FILE_INVALID);
        PushArchiveError(ARCHIVE_ERROR_FILE_INVALID, "SFileCreateFile - symbolic link at the file's name - %s", path);
        return false;
    }
    const u32 layers = IO_LAYER_FILE | ((flags & CREATE_LOCKED) != 0 ? u32{IO_LAYER_LOCK} : 0u);
    const u32 executable = (flags & CREATE_EXECUTABLE) != 0 ? u32{FileApi::OPEN_EXECUTABLE} : 0u;
    // Replacing goes through the replace-on-close layer in the truncating mode. Otherwise the
    // plain stack is used with the exclusive mode, which differs from the truncating one only in
    // 0x800.
    HSFILERecord* file =
        (flags & CREATE_REPLACE)
            ? OpenOnStack(IOStackManager::GetLayerStackWith(layers, &ReplaceOnCloseLayer()), path,
                          kCreateTruncate | executable)
            : OpenOnStack(IOStackManager::GetLayerStack(layers), path, kCreateExclusive | executable);
    if (file == nullptr)
    {
        SFileSetLastError(ARCHIVE_ERROR_FILE_INVALID);
        return false;
    }
    *out = file;
    return true;
}

// snprintf returns the length it wanted to write, so the comparison refuses a path that was cut:
// 4095 characters fit, 4096 do not. A relative name is put straight behind basePath with no
// separator added, so basePath has to bring its own.
bool ResolveDiskPath(const char* name, char (&path)[kPathBytes])
{
    if (FileApi::IsAbsolutePath(name))
    {
        return std::snprintf(path, sizeof(path), "%s", name) < static_cast<int>(sizeof(path));
    }
    GlobalsLock g;
    return std::snprintf(path, sizeof(path), "%s%s", g->basePath, name) < static_cast<int>(sizeof(path));
}

// The layers are chosen once, at creation, from the checksum flags of that moment; CopyFileFast
// depends on this when it zeroes them first. CREATE_DELTA leaves out the checksum layer, while the
// delta layer depends only on the entry's kPatchFile bit.
u32 StreamLayers(const Archive* archive, const BlockEntry& entry, u32 flags)
{
    u32 layers = IO_LAYER_VORNA;
    if (flags & CREATE_LOCKED)
    {
        layers |= IO_LAYER_LOCK;
    }
    if ((archive->checksumFlags & (kChecksumCrc | kChecksumMd5)) != 0 && !(flags & CREATE_DELTA))
    {
        layers |= IO_LAYER_CHECKSUM;
    }
    if (entry.flags & kPatchFile)
    {
        layers |= IO_LAYER_DELTA;
    }
    return layers;
}

// The caller has already exchanged a view for its parent. Once ReserveArchiveSpace succeeds, each
// failing return must cancel the reservation with the same size, and once InsertHashEntry succeeds
// it must take back the entry too.
bool CreateInArchive(ArchiveLock& lock, const char* name, u32 size, u32 flags, HSFILERecord** out)
{
    Archive* archive = lock.Get();
    if (!BeginArchiveModification(archive))
    {
        return false;
    }
    char stored[kMaxStoredNameLength + 1];
    if (!NormaliseStoredName(name, stored))
    {
        return false;
    }
    // The old entry goes first so that the insert finds the name free; the result is ignored
    // because having nothing to replace is fine. Without CREATE_REPLACE a taken name ends the
    // creation.
    if (flags & CREATE_REPLACE)
    {
        (void)RemoveFileEntry(archive, stored, -1);
    }
    else if (FindHashEntry(archive, stored, false) >= 0)
    {
        return false;
    }
    if (!ReserveArchiveSpace(archive, size, static_cast<u32>(archive->names.list.size())))
    {
        return false;
    }
    BlockEntry entry;
    entry.filePosition = ~0ull;
    entry.fileSize = size;
    entry.flags = flags & ~kCreateOnlyBits;
    // Sector checksums need a file that is cut into sectors, so a single unit gets none: flags of
    // 0x200 add 0x04000000, flags of 0x01000200 do not.
    if ((flags & kCompressed) && !(flags & kSingleUnit))
    {
        entry.flags |= kSectorChecksums;
    }
    // InsertHashEntry appends the entry, so its index is the present size of the table. Nothing
    // else may be appended between this line and the insert.
    const u32 blockIndex = static_cast<u32>(archive->blocks.size());
    if (!InsertHashEntry(archive, stored, entry, blockIndex))
    {
        CancelReservation(archive, size);
        return false;
    }
    // The stream gets a copy of its own. An empty or unpacked file loses the single-unit bit in
    // that copy, while the entry inserted above is left as it was.
    BlockEntry opened = entry;
    if (size == 0 || (flags & kCompressionBits) == 0)
    {
        opened.flags &= ~kSingleUnit;
    }
    IOStream* stream = IOStream::Allocate(stored, archive, &opened, 0);
    bool ok = stream != nullptr;
    if (ok)
    {
        stream->stack = IOStackManager::GetLayerStack(StreamLayers(archive, opened, flags));
        stream->archiveHandle = archive->handle;
        IORequest request{};
        request.op = IO_OPEN;
        request.stream = stream;
        request.name = stored;
        request.flags = (flags & kStreamOpenBits) | CREATE_WRITE;
        request.entry = &opened;
        request.entryIndex = static_cast<i32>(blockIndex);
        ok = IssueRequest(stream, &request);
        if (!ok)
        {
            IOStream::Discard(stream);
        }
    }
    HSFILERecord* record = ok ? BoxStream(stream) : nullptr;
    // A stream that has been opened leaves through Release, and a reference is added first so that
    // there is one to drop. Discard is for the stream whose open failed.
    if (ok && record == nullptr)
    {
        IOStream::AddReference(stream);
        (void)IOStream::Release(stream);
    }
    if (record == nullptr)
    {
        // Nothing of the failed creation stays: no entry, no hash slot, no reservation.
        UndoInsertHashEntry(archive, stored, blockIndex);
        CancelReservation(archive, size);
        ReportError(ARCHIVE_ERROR_FILE_INVALID, "SFileCreateFile - SFILE_ERROR_FILE_INVALID");
        return false;
    }
    // Running out of memory here does not fail the creation, but the name is then absent from the
    // list. By its contract RebuildHashTable refuses a used entry without a known name, so the
    // table could no longer grow.
    if (const char* interned = archive->names.pool.Intern(stored))
    {
        try
        {
            archive->names.list.push_back({interned, static_cast<i32>(blockIndex)});
        }
        catch (const std::bad_alloc&)
        {
        }
    }
    *out = record;
    return true;
}
} // namespace

// The out pointer must not be null: it is cleared first, so a failed call leaves a null record.
// The size matters only inside an archive; the routes to disk do not use it.
bool SFileCreateFile(ArchiveHandle archive, const char* name, u32 size, u32 flags, HSFILERecord** out)
{
    *out = nullptr;
    InstallArchiveServices();
    if (name == nullptr || HasLineBreak(name))
    {
        return false;
    }
    char path[kPathBytes];
    if (flags & CREATE_ON_DISK)
    {
        return ResolveDiskPath(name, path) && CreateOnDisk(path, flags, out);
    }
    ArchiveLock lock(archive);
    if (!lock)
    {
        return false;
    }
    if (lock->Stream() == nullptr && !lock->root.empty() && !lock->IsView())
    {
        // A folder archive: the file goes into its folder.
        std::string joined = lock->root + name;
        // The system's paths need forward slashes, so backslashes are turned over in the whole
        // joined path. The containment check takes the name as given and knows both kinds.
        for (char& c : joined)
        {
            c = c == '\\' ? '/' : c;
        }
        return IsContainedName(name) && joined.size() < kPathBytes && CreateOnDisk(joined.c_str(), flags, out);
    }
    std::string prefixed;
    const char* inArchive = name;
    if (lock->IsView())
    {
        try
        {
            // The root has to be read before Reset gives up the view. With the root "units/" the
            // name "a.txt" becomes "units/a.txt" in the parent; no separator is put between them.
            prefixed = lock->root + name;
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        inArchive = prefixed.c_str();
        lock.Reset(lock->parentHandle);
        if (!lock)
        {
            return false;
        }
        // A parent without a stream has no archive file to write into, so the prefixed name
        // becomes a disk path, under basePath when it is relative.
        if (lock->Stream() == nullptr)
        {
            return ResolveDiskPath(inArchive, path) && CreateOnDisk(path, flags, out);
        }
    }
    return CreateInArchive(lock, inArchive, size, flags, out);
}

bool SFileWriteFile(HSFILERecord* file, const void* buffer, u32 amount)
{
    if (file == nullptr || file->stream == nullptr)
    {
        return false;
    }
    IOStream* stream = file->stream;
    const u64 position = stream->position;
    // The position moves only after the write has succeeded, so calls in a row follow each other
    // without a seek, and a failed one leaves the position where it was.
    if (!StreamWriteAt(stream, buffer, position, amount))
    {
        return false;
    }
    stream->position = position + amount;
    return true;
}

bool SFileSetFileSize(HSFILERecord* file, u64 size)
{
    if (file == nullptr || file->stream == nullptr)
    {
        // A missing file counts as success here, unlike in SFileWriteFile and SFileSetFileTime.
        return true;
    }
    return StreamSetSize(file->stream, size);
}

bool SFileSetFileTime(HSFILERecord* file, u64 fileTime)
{
    if (file == nullptr || file->stream == nullptr || file->stream->archive == nullptr)
    {
        return false;
    }
    IOStream* stream = file->stream;
    ArchiveLock lock(stream->archive->handle);
    if (!lock)
    {
        return false;
    }
    (void)BeginArchiveModification(lock.Get());
    // The time goes into both the stream's entry and the archive's table so that the two agree.
    // SetArchiveFileEntry is given the whole entry, so the stream's other fields go along with it.
    stream->entry.fileTime = fileTime;
    return stream->entryIndex >= 0 &&
           SetArchiveFileEntry(lock.Get(), static_cast<u32>(stream->entryIndex), stream->entry);
}

bool SFileSetFileTimeEx(HSFILERecord* file, u64 fileTime)
{
    return SFileSetFileTime(file, fileTime);
}

// Returns 2 for a deleted disk file, 1 for an entry removed from an archive, and 0 for a failure,
// with the last error set. Archive handle 0 is accepted only together with the 0x8 bit.
int SFileDeleteFile(ArchiveHandle archive, const char* name, u32 flags)
{
    InstallArchiveServices();
    if (name == nullptr || (flags & CREATE_ON_DISK) || (archive == 0 && !(flags & kDeleteAnyArchive)))
    {
        SFileSetLastError(ARCHIVE_ERROR_INVALID_PARAMETER);
        return 0;
    }
    ArchiveHandle foundIn = 0;
    Archive* owner = nullptr;
    i32 blockIndex = -1;
    char diskPath[kDiskPathBytes] = {};
    // An owner that comes back set holds a reference, so each path from here has to reach the
    // release at the end.
    const int found = GetFileBlockEntry(archive, name, nullptr, flags, &foundIn, &owner, &blockIndex, diskPath, kAnyStoredSize);
    int result = 0;
    if (found == 2 || found == 3)
    {
        result = FileApi::Delete(diskPath) ? 2 : 0;
        if (result == 0)
        {
            SFileSetLastError(ARCHIVE_ERROR_FILE_IO);
        }
    }
    else if (found == 1 && owner != nullptr)
    {
        std::string prefixed;
        {
            // The owner's tables know the file by its full name, so the view's root is put in
            // front just as in creation. This lock ends with the block, before the owner's is
            // taken.
            ArchiveLock view(foundIn);
            prefixed = view && view->IsView() ? view->root + name : std::string(name);
        }
        ArchiveLock lock(owner->handle);
        // The 0x10000 bit is looked for in the archive's flags and not in the caller's. An archive
        // that has it gives up the entry even when no modification can begin.
        const bool may = lock && (BeginArchiveModification(lock.Get()) || (lock->flags & kDeleteEvenIfPurgeable));
        result = may && RemoveFileEntry(lock.Get(), prefixed.c_str(), -1) ? 1 : 0;
        if (result == 0)
        {
            SFileSetLastError(ARCHIVE_ERROR_FILE_IO);
        }
    }
    else
    {
        SFileSetLastError(ARCHIVE_ERROR_FILE_NOT_FOUND);
    }
    // The owner's lock ended with its branch, so the reference is dropped after that lock is
    // released.
    if (owner != nullptr)
    {
        (void)ReleaseArchivePtr(owner);
    }
    return result;
}

bool SFileCreateDeletionMarker(ArchiveHandle archive, const char* name)
{
    ArchiveLock lock(archive);
    if (!lock || lock->Stream() == nullptr)
    {
        return false;
    }
    HSFILERecord* file = nullptr;
    // Without CREATE_REPLACE this fails when the name already has an entry, so an existing file
    // must be removed before its name can be marked.
    if (!SFileCreateFile(archive, name, 0, 0, &file))
    {
        return false;
    }
    // Through a view the entry lies in the parent's tables, which own the new stream.
    const i32 index = file->stream->entryIndex;
    // The owner and the index are taken before the close, after which the record must not be used.
    const Archive* owner = file->stream->archive;
    const ArchiveHandle ownerHandle = owner != nullptr ? owner->handle : 0;
    const bool closed = SFileCloseFile(file);
    ArchiveLock entries(ownerHandle);
    if (!closed || !entries || index < 0 || static_cast<std::size_t>(index) >= entries->blocks.size())
    {
        return false;
    }
    // The bits are set straight in the block table once the empty file is closed; the check above
    // has made sure that the index still lies inside it.
    entries->blocks[index].flags |= kFileExists | kDeletionMarker;
    return true;
}
