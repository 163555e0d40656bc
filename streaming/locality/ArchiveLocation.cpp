// Where a file of an open archive lies in the archive file, and the walk from a delta
// file to the base file it patches.
#include "streaming/locality/ArchiveLocality.h"

#include "archive/files/FileLookup.h"
#include "archive/files/FileOpen.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/patch/PatchLayers.h"

#include <cstring>

namespace Halvorne::Streaming
{
namespace
{
// Opens a delta file for its patch header only.
constexpr u32 kOpenPatchHeader = 0x2000;

// A raw chunk size of zero or below becomes 0, which the size and MD5 arithmetic here reads as an
// archive without per-chunk MD5s.
u32 RawChunkSizeOf(const System_Vorna::Archive* archive)
{
    const i32 chunk = archive->header.RawChunkSize();
    return chunk > 0 ? static_cast<u32>(chunk) : 0;
}

// The archive that owns the bytes: a view answers with its parent.
System_Vorna::Archive* StoringArchive(ArchiveHandle handle)
{
    System_Vorna::Archive* archive = System_Vorna::GetArchivePtr(handle, true);
    for (int depth = 0; archive != nullptr && archive->IsView() && depth < kMaxDeltaChainDepth; ++depth)
    {
        // The parent is acquired while the view is still held, because the parent's handle is read
        // from the view. The caller gets an acquired archive and must release it; a walk stopped
        // by the depth limit can still end on a view.
        System_Vorna::Archive* parent = System_Vorna::GetArchivePtr(archive->parentHandle, true);
        (void)System_Vorna::ReleaseArchivePtr(archive);
        archive = parent;
    }
    return archive;
}

void FillFromArchive(FileLocation* location, const System_Vorna::Archive* archive)
{
    location->file = archive->Stream() != nullptr ? archive->Stream()->file : nullptr;
    location->headerPosition = archive->headerPosition;
    location->rawChunkSize = RawChunkSizeOf(archive);
}
} // namespace

u64 PhysicalSize(u64 storedSize, u32 rawChunkSize)
{
    if (rawChunkSize == 0 || storedSize == 0)
    {
        return storedSize;
    }
    // One 16-byte MD5 per raw chunk, with a short last chunk counted as a whole one: 40000 stored
    // bytes in chunks of 16384 make 3 chunks, so 40000 + 48 = 40048.
    return storedSize + (storedSize / rawChunkSize + (storedSize % rawChunkSize != 0 ? 1 : 0)) * 16;
}

u64 PhysicalArchiveSize(u64 value, ArchiveHandle handle)
{
    System_Vorna::Archive* archive = StoringArchive(handle);
    if (archive == nullptr)
    {
        return value;
    }
    const u32 chunk = RawChunkSizeOf(archive);
    (void)System_Vorna::ReleaseArchivePtr(archive);
    return PhysicalSize(value, chunk);
}

ArchiveRange Md5RangeOf(const FileLocation& location, u64 offset, u64 amount)
{
    const u64 r = location.rawChunkSize;
    // An empty range must leave here, since offset + amount - 1 below would wrap for offset 0 or
    // name the wrong chunk.
    if (r == 0 || amount == 0)
    {
        return {};
    }
    const u64 first = offset / r;
    const u64 last = (offset + amount - 1) / r;
    // The MD5 area begins right after the stored data. With chunks of 16384, offset 20000 and
    // amount 20000 touch chunks 1 and 2, which gives 32 bytes starting 16 bytes into the area.
    return {location.DataStart() + location.entry.storedSize + first * 16, (last - first + 1) * 16};
}

ArchiveRange StoredSpanOf(const FileLocation& location)
{
    return {location.DataStart(), PhysicalSize(location.entry.storedSize, location.rawChunkSize)};
}

bool FindArchiveFileLocation(ArchiveHandle archive, const char* name, const u8* md5Filter, u32 flags,
                             FileLocation* location)
{
    if (name == nullptr || location == nullptr)
    {
        return false;
    }
    ArchiveHandle foundIn = 0;
    System_Vorna::Archive* owner = nullptr;
    System_Vorna::BlockEntry entry;
    if (!SFileFindFileEntry(archive != 0 ? archive : location->archive, name, md5Filter, flags, &foundIn, &owner,
                            &entry) ||
        owner == nullptr)
    {
        (void)System_Vorna::ReleaseArchivePtr(owner);
        return false;
    }
    location->entry = entry;
    // A search that began from location->archive moves the handle to the archive that answered; an
    // explicit archive leaves a handle already set alone.
    if (location->archive == 0 || archive == 0)
    {
        location->archive = owner->handle;
    }
    // The entry comes from the owner, but positions and chunk size must come from the archive that
    // holds the bytes, so a view is followed to its parent. If that fails, the entry has already
    // been replaced.
    System_Vorna::Archive* storing = StoringArchive(owner->handle);
    (void)System_Vorna::ReleaseArchivePtr(owner);
    if (storing == nullptr)
    {
        return false;
    }
    FillFromArchive(location, storing);
    (void)System_Vorna::ReleaseArchivePtr(storing);
    return true;
}

bool BlockLocation(ArchiveHandle archive, u32 blockIndex, FileLocation* location)
{
    System_Vorna::Archive* storing = StoringArchive(archive);
    // The view test catches a walk stopped by the depth limit, and the index is checked against
    // the storing archive's own blocks. The location is written only when all of this holds.
    const bool found = storing != nullptr && !storing->IsView() && blockIndex < storing->blocks.size();
    if (found)
    {
        *location = FileLocation{};
        location->archive = storing->handle;
        location->entry = System_Vorna::GetArchiveFileEntry(storing, blockIndex);
        FillFromArchive(location, storing);
    }
    (void)System_Vorna::ReleaseArchivePtr(storing);
    return found;
}

bool LocationOfOpenFile(HSFILERecord* file, FileLocation* location)
{
    System_Vorna::IOStream* stream = file != nullptr ? file->stream : nullptr;
    if (stream == nullptr || location == nullptr)
    {
        return false;
    }
    *location = FileLocation{};
    location->entry = stream->entry;
    location->file = stream->file;
    const ArchiveHandle handle =
        stream->archiveHandle != 0 ? stream->archiveHandle : (stream->archive != nullptr ? stream->archive->handle : 0);
    location->archive = handle;
    if (handle == 0)
    {
        return true; // a disk file: its own bytes from 0
    }
    System_Vorna::Archive* storing = StoringArchive(handle);
    if (storing == nullptr)
    {
        return false;
    }
    FillFromArchive(location, storing);
    // FillFromArchive overwrote the file, with null if the archive has no stream; the open file's
    // own stream then supplies it.
    if (location->file == nullptr)
    {
        location->file = stream->file;
    }
    (void)System_Vorna::ReleaseArchivePtr(storing);
    return true;
}

// Moves the location one step down the patch chain: the delta's header gives the MD5 of the base
// it applies to, and that MD5 is the filter for the next search.
int NextDeltaBase(FileLocation* location, const char* name)
{
    if (location->entry.patch == 0)
    {
        return DELTA_NONE;
    }
    HSFILERecord* file = nullptr;
    if (SFileOpenFileEx(location->archive, name, location->entry.md5, kOpenPatchHeader, &file, kAnyStoredSize) !=
        OPEN_ARCHIVE_FILE)
    {
        (void)SFileCloseFile(file);
        return DELTA_ERROR;
    }
    u8 before[16] = {};
    u8 after[16] = {};
    const bool read = SFileGetPatchMD5s(file, before, after);
    (void)SFileCloseFile(file);
    if (!read || std::memcmp(before, after, sizeof before) == 0)
    {
        return DELTA_ERROR; // a patch that gives back its own base cannot be followed
    }
    // Handle 0 makes the search start from location->archive, so the location is both input and
    // result.
    return FindArchiveFileLocation(0, name, before, FILE_SEARCH_CONTINUE, location) ? DELTA_MOVED : DELTA_ERROR;
}
} // namespace Halvorne::Streaming
