// SFileOpenArchive, SFileOpenArchiveFromFile, SFileOpenDirectoryArchive and
// SFileOpenArchiveView.
#include "archive/open/ArchiveOpen.h"

#include "archive/globals/ServicesEntry.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveHooks.h"
#include "archive/open/HeaderSearch.h"
#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"

#include <cstring>
#include <new>
#include <string>

using namespace System_Vorna;

namespace
{
namespace FileApi = Halvorne::File;

// Size of the path buffers, terminating zero included.
constexpr u32 kPathBytes = 1024;
constexpr u32 kMaxPriority = 0xFFFF;
constexpr u32 kModeRead = 0x1005;      // open existing, read
constexpr u32 kModeReadWrite = 0x207;  // read-write, at the end
constexpr u32 kModeWriteAccess = 0x8;
// Longest name copied into an archive record, without its terminating zero. Longer names are
// refused, not cut.
constexpr u32 kMaxStoredName = 1022;

// Joins base and relative into buffer; false when the result does not fit.
bool Join(char* buffer, const char* base, const char* relative)
{
    const std::size_t a = std::strlen(base);
    const std::size_t b = std::strlen(relative);
    // The texts are put together without a separator, so base has to end in one. The 1 is for the
    // terminating zero: lengths 1000 and 23 just fit, 1000 and 24 do not.
    if (a + b + 1 > kPathBytes)
    {
        return false;
    }
    std::memcpy(buffer, base, a);
    std::memcpy(buffer + a, relative, b + 1);
    return true;
}

// True means the priority is out of range and already reported, so callers only return. 0xFFFF
// itself is still accepted.
bool BadPriority(const char* operation, const char* name, u32 priority)
{
    if (priority <= kMaxPriority)
    {
        return false;
    }
    ReportError(ARCHIVE_ERROR_INVALID_PARAMETER, "%s - SFILE_ERROR_INVALID_PARAMETER - %s", operation, name);
    return true;
}

// The format takes two texts; a caller with only one name passes an empty second one. The result
// is false in every case, ready to be returned.
bool OutOfHandles(const char* format, const char* a, const char* b)
{
    Halvorne::Debug::SetLastError(ARCHIVE_ERROR_OUT_OF_HANDLES);
    PushArchiveError(ARCHIVE_ERROR_OUT_OF_HANDLES, format, a, b);
    return false;
}

bool NotFound(const char* path)
{
    ReportError(ARCHIVE_ERROR_FILE_NOT_FOUND, "SFileOpenArchive - SFILE_ERROR_FILE_NOT_FOUND - %s", path);
    return false;
}

// Looks only at the records added since depth was taken, so an older file error still in the chain
// cannot be mistaken for this open's failure.
bool OpenFailedByLock(int depth)
{
    for (const Halvorne::Debug::ErrorRecord* record : Halvorne::Debug::ErrorsSince(depth))
    {
        if (record->facility == Halvorne::Debug::FACILITY_FILE && record->code == 4)
        {
            return true;
        }
    }
    return false;
}

// Backslash form of path with exactly one trailing '\'; false when it does not fit.
bool RootText(const char* path, std::string* out)
{
    try
    {
        std::string root(path);
        for (char& c : root)
        {
            if (c == '/')
            {
                c = '\\';
            }
        }
        // Strips all trailing separators before one is added: "data/maps//" becomes "data\maps"
        // and then "data\maps\". With the single separator at the end, a relative path can be
        // appended directly.
        while (!root.empty() && root.back() == '\\')
        {
            root.pop_back();
        }
        root.push_back('\\');
        // The size does not count the terminating zero, so 1023 characters are the most that fit a
        // path buffer.
        if (root.size() >= kPathBytes)
        {
            return false;
        }
        *out = std::move(root);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool BadPath(const char* operation, const char* path)
{
    ReportError(ARCHIVE_ERROR_BAD_PATHNAME, "%s - SFILE_ERROR_BAD_PATHNAME - %s", operation, path);
    return false;
}

// A folder archive at path, named as it was opened (the caller's path, before it was
// resolved below the base path).
bool OpenDirectoryArchive(const char* path, const char* name, u32 priority, u32 flags, ArchiveHandle* out)
{
    *out = 0;
    if (path == nullptr)
    {
        return NotFound("");
    }
    if (BadPriority("SFileOpenArchive", path, priority))
    {
        return false;
    }
    // The name finds the archive again, as a file archive's does: a cut one would not.
    const std::size_t length = std::strlen(name);
    std::string root;
    char absolute[kPathBytes];
    if (length > kMaxStoredName || !RootText(path, &root) ||
        !FileApi::MakeAbsolutePath(root.c_str(), absolute, sizeof(absolute), false))
    {
        return BadPath("SFileOpenDirectoryArchive", path);
    }
    // Created only after the path and name checks, so those failures have no record to release.
    Archive* archive = CreateArchiveRecord(priority);
    if (archive == nullptr)
    {
        return OutOfHandles("SFileOpenArchive - Out of Archive Handles - %s%s", path, "");
    }
    archive->flags = flags;
    std::memcpy(archive->name, name, length);
    archive->name[length] = '\0';
    try
    {
        archive->root = absolute;
        // SFileOpenArchiveView appends its subpath to root without a separator, so root must end
        // in one whatever form the absolute path came back in.
        if (archive->root.back() != '/' && archive->root.back() != '\\')
        {
            archive->root.push_back('/');
        }
    }
    catch (const std::bad_alloc&)
    {
        (void)ReleaseArchivePtr(archive);
        return BadPath("SFileOpenDirectoryArchive", path);
    }
    // Taken once nothing can fail any more; the failure path above therefore has a single release
    // to do.
    AddArchiveRef(archive, false);
    *out = archive->handle;
    return true;
}
} // namespace

// Opens a file or a folder as an archive. A path that does not exist as given is tried once more
// below the base path, unless it is absolute. The archive keeps the caller's path as its name even
// when the resolved one is opened.
bool SFileOpenArchive(const char* path, u32 priority, u32 flags, ArchiveHandle* out)
{
    InstallArchiveServices();
    *out = 0;
    if (path == nullptr)
    {
        return NotFound("");
    }
    if (BadPriority("SFileOpenArchive", path, priority))
    {
        return false;
    }
    char resolved[kPathBytes];
    const char* target = path;
    // As used here, 0 means nothing was found, 1 is opened as a file and 2 as a folder.
    int kind = FileApi::GetPathKind(path);
    if (kind == 0)
    {
        if (FileApi::IsAbsolutePath(path))
        {
            return NotFound(path);
        }
        char joined[kPathBytes];
        bool fits = false;
        {
            // The base path is shared, so it is copied under the globals lock. The lock ends with
            // this block and is not held during the file system calls below.
            GlobalsLock g;
            fits = Join(joined, g->basePath, path);
        }
        if (!fits || !FileApi::MakeAbsolutePath(joined, resolved, sizeof(resolved), false))
        {
            return BadPath("SFileOpenArchive", path);
        }
        target = resolved;
        kind = FileApi::GetPathKind(target);
    }
    if (kind == 2)
    {
        return OpenDirectoryArchive(target, path, priority, flags, out);
    }
    if (kind != 1)
    {
        return NotFound(path);
    }
    u32 mode = (flags & ARCHIVE_OPEN_WRITABLE) ? kModeReadWrite : kModeRead;
    if (flags & ARCHIVE_OPEN_WRITE_ACCESS)
    {
        mode |= kModeWriteAccess;
    }
    // Taken before the open, so that OpenFailedByLock sees only the records this open adds.
    const int depth = Halvorne::Debug::ChainDepth();
    HSFILERecord* file = OpenDiskStream(target, IO_LAYER_FILE, mode);
    if (file == nullptr)
    {
        if (OpenFailedByLock(depth))
        {
            ReportError(ARCHIVE_ERROR_OPEN_FAILED, "SFileOpenArchive - Open Failed - %s", path);
            return false;
        }
        return NotFound(path);
    }
    const Hooks::BackupRestorer restore = Hooks::GetBackupRestorer();
    if (restore != nullptr && restore(target))
    {
        // The restore wrote through a handle of its own and may have changed the
        // file's length: a fresh stream sees the restored file.
        if (HSFILERecord* restored = OpenDiskStream(target, IO_LAYER_FILE, mode))
        {
            // The first stream is given up only when the second one is open. If reopening fails,
            // the archive is opened through the first.
            FreeFileRecord(file);
            file = restored;
        }
    }
    const bool opened = SFileOpenArchiveFromFile(file, path, priority, flags, out);
    // This function opened the record and frees it on success and failure alike; the archive works
    // through the stream box it made for itself.
    FreeFileRecord(file);
    return opened;
}

// Opens an archive on a stream the caller already has. The file record stays the caller's to free,
// whatever the result. A null name is stored as an empty one.
bool SFileOpenArchiveFromFile(HSFILERecord* file, const char* name, u32 priority, u32 flags, ArchiveHandle* out)
{
    InstallArchiveServices();
    *out = 0;
    const char* shown = name != nullptr ? name : "";
    if (file == nullptr || file->stream == nullptr)
    {
        ReportError(ARCHIVE_ERROR_INVALID_PARAMETER, "SFileOpenArchive - SFILE_ERROR_INVALID_PARAMETER - %s", shown);
        return false;
    }
    if (BadPriority("SFileOpenArchive", shown, priority))
    {
        return false;
    }
    // The name finds the archive again (FindOpenArchive): a cut name would name
    // another, so a longer one is refused.
    const std::size_t length = std::strlen(shown);
    if (length > kMaxStoredName)
    {
        return BadPath("SFileOpenArchive", shown);
    }
    Archive* archive = CreateArchiveRecord(priority);
    if (archive == nullptr)
    {
        return OutOfHandles("SFileOpenArchive - Out of Archive Handles - %s%s", shown, "");
    }
    archive->flags = flags;
    std::memcpy(archive->name, shown, length);
    archive->name[length] = '\0';
    archive->stream = BoxStream(file->stream);
    // OpenArchive is what sets *out on success. After a failure *out is cleared again, so the
    // caller is not left with the handle of a released record.
    if (archive->stream == nullptr || !OpenArchive(archive, flags, out))
    {
        *out = 0;
        (void)ReleaseArchivePtr(archive);
        return false;
    }
    AddArchiveRef(archive, false);
    return true;
}

bool SFileOpenDirectoryArchive(const char* path, u32 priority, u32 flags, ArchiveHandle* out)
{
    // A null path gets an empty name here and is then reported as not found by
    // OpenDirectoryArchive.
    InstallArchiveServices();
    return OpenDirectoryArchive(path, path != nullptr ? path : "", priority, flags, out);
}

// Opens a subfolder of an open archive as an archive of its own. The view gets its own record and
// root but reads through the parent's stream, and it holds a reference on the parent.
bool SFileOpenArchiveView(ArchiveHandle handle, const char* subpath, u32 priority, ArchiveHandle* out)
{
    *out = 0;
    Archive* archive = GetArchivePtr(handle, true);
    if (archive == nullptr)
    {
        return false;
    }
    const char* sub = subpath != nullptr ? subpath : "";
    char joined[kPathBytes];
    if (archive->stream == nullptr || archive->IsView())
    {
        // A folder opens as a folder archive; a view of a view hangs off the real archive.
        const bool fits = Join(joined, archive->root.c_str(), sub);
        // Copied out before the release, since the record may be gone after it. The joined path is
        // already in a local buffer for the same reason.
        const bool isView = archive->IsView();
        const ArchiveHandle parent = archive->parentHandle;
        const u32 flags = archive->flags;
        (void)ReleaseArchivePtr(archive);
        if (!fits)
        {
            return BadPath("SFileOpenArchiveView", sub);
        }
        // With a view rooted at "maps\", the subpath "a" becomes "maps\a" on the parent. The
        // parent of a view is never a view itself, so this goes only one level deep. The nested
        // call takes its own reference.
        return isView ? SFileOpenArchiveView(parent, joined, priority, out)
                      : SFileOpenArchive(joined, priority, flags, out);
    }
    std::string root;
    if (!RootText(sub, &root))
    {
        (void)ReleaseArchivePtr(archive);
        return BadPath("SFileOpenArchiveView", sub);
    }
    if (BadPriority("SFileOpenArchiveView", sub, priority))
    {
        (void)ReleaseArchivePtr(archive);
        return false;
    }
    Archive* view = CreateArchiveRecord(priority);
    // The view does not own the parent's reference yet, so it is released by hand here, after the
    // message has used the parent's name.
    if (view == nullptr)
    {
        (void)OutOfHandles("SFileOpenArchiveView - Out of Archive Handles - %s / %s", archive->name, sub);
        (void)ReleaseArchivePtr(archive);
        return false;
    }
    // The view gets copies of the header and the layout values, so it can locate data without
    // going back to the parent's record.
    view->flags = archive->flags;
    std::memcpy(view->name, archive->name, sizeof(view->name));
    view->header = archive->header;
    view->headerPosition = archive->headerPosition;
    view->archiveEnd = archive->archiveEnd;
    view->sectorSize = archive->sectorSize;
    view->checksumFlags = archive->checksumFlags;
    view->stream = BoxStream(archive->Stream());
    view->root = std::move(root);
    // The reference taken above stays with the view until it is torn down.
    view->parentHandle = handle;
    // The parent's reference already belongs to the view through parentHandle. Only the view is
    // released here; releasing the parent as well would drop that reference twice.
    if (view->stream == nullptr)
    {
        (void)ReleaseArchivePtr(view);
        return false;
    }
    AddArchiveRef(view, false);
    *out = view->handle;
    return true;
}
