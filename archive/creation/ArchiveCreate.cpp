// SFileCreateArchive, SFileCreateArchiveEx and CreateArchiveOnFile.
#include "archive/creation/ArchiveCreate.h"

#include "archive/creation/WriteCacheBackup.h"
#include "archive/globals/ArchiveErrors.h"
#include "archive/globals/ServicesEntry.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/TableLoad.h"
#include "archive/index/TableWrite.h"
#include "archive/open/HeaderSearch.h"
#include "archive/writing/ArchiveModification.h"
#include "archive/writing/FreeSpace.h"
#include "core/base/ErrorChain.h"

#include <cstring>

using namespace System_Vorna;

namespace
{
namespace FileApi = Halvorne::File;
namespace H = Header;

// Creates empty archives and hands out their handles. The two path-based functions remove any old
// backup and prepare the file each in their own way, then both go through CreateArchiveOnFile.
// That function makes the record, copies the parameters and lets SetUpArchive store the header and
// reset the tables. The handle is zeroed at the start and set only after every step has succeeded,
// so a failed call leaves 0 in it.
constexpr u32 kModeCreateExclusive = 0xC07 | FileApi::OPEN_NO_FOLLOW;
constexpr u32 kModeCreateTruncate = 0x407 | FileApi::OPEN_NO_FOLLOW;
constexpr u32 kModeReadWriteExisting = 0x1003 | FileApi::OPEN_NO_FOLLOW;
constexpr u32 kPreallocateFlags = 0x2000 | 0x4000;
constexpr u32 kPreallocateOpened = 2; // the file was made by opening and closing it
constexpr u32 kMaxStoredName = 1022;
constexpr u32 kCreatedHashEntries = 0x10000;
constexpr u32 kDefaultCreateSectorSize = 4096;
constexpr u32 kCreatedChecksumFlags = 5;
constexpr u16 kCreatedCompression = 2;

// Answers false so that a caller can report and leave in one return statement; CreateFailed works
// the same way.
bool InvalidParameters(const char* path)
{
    ReportError(ARCHIVE_ERROR_INVALID_PARAMETERS, "SFileCreateArchive - SFILE_ERROR_INVALID_PARAMETERS - %s", path);
    return false;
}

bool CreateFailed(const char* path)
{
    Halvorne::Debug::SetLastError(3);
    char text[kErrorTextBytes];
    std::snprintf(text, sizeof(text), "SFileCreateArchive - %s", path);
    Halvorne::Debug::PushError(3, text, Halvorne::Debug::FACILITY_FILE);
    return false;
}

// Builds the new record's header and tables on its stream.
bool SetUpArchive(Archive* archive, u32 userDataSize)
{
    // A raw chunk size forces version 3 even without the extended flag, because the chunk field is
    // written for that version only.
    const bool extended = archive->creation.extendedFormat != 0 || archive->creation.rawChunkSize > 0;
    const u32 version = extended ? 3 : 1;
    archive->header = HeaderImage{};
    archive->header.SetU16(H::OFFSET_VERSION, static_cast<u16>(version));
    archive->header.SetU32(H::OFFSET_HEADER_SIZE, H::SizeForVersion(version));
    if (version >= 3)
    {
        archive->header.SetU32(H::OFFSET_RAW_CHUNK, static_cast<u32>(std::max(archive->creation.rawChunkSize, 0)));
    }
    archive->checksumFlags = kCreatedChecksumFlags;
    archive->compression.assign(1, kCreatedCompression);
    const u32 headerSize = H::SizeForVersion(version);
    if (userDataSize > 0)
    {
        if (!StoreUserDataHeader(archive, userDataSize))
        {
            return false;
        }
        // With user data in front, the archive header no longer lies at the start of the file.
        // Moving the stream's base there makes later positions relative to the header.
        archive->Stream()->basePosition = archive->headerPosition;
    }
    else
    {
        archive->headerPosition = 0;
        archive->archiveEnd = headerSize;
    }
    // Positions in the header count from the header itself.
    ResetTablePositions(archive);
    ResetArchiveTables(archive, kCreatedHashEntries);
    // Must agree with the size the tables were just reset to, and be set before the header is
    // stored.
    archive->header.SetU32(H::OFFSET_HASH_COUNT, kCreatedHashEntries);
    if (!StoreArchiveHeader(archive))
    {
        return false;
    }
    // Only the header is stored so far, so free space and the backup floor both begin directly
    // behind it.
    InitFreeSpace(archive, headerSize);
    archive->backupFloor = headerSize;
    // A backup that cannot be written does not fail the creation; the archive then simply runs
    // without a live one.
    archive->backupLive = WriteCacheBackup(archive);
    archive->closeCallback = GetChangesWriter();
    NameListState& names = archive->names;
    names.poolCreated = true;
    names.list.clear();
    // The list counts as held once and complete, as a new archive has no files with unknown names.
    // ReleaseNames accepts this count as balanced.
    names.acquireCount = 1;
    names.namesComplete = 1;
    archive->patchMetadataLoaded = false;
    // Without a changes writer nothing would write the tables at close, so the setup counts as
    // failed.
    return archive->closeCallback != nullptr;
}
} // namespace

namespace System_Vorna
{
bool IsValidSectorSize(u32 sectorSize)
{
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 1536 & 1535 is
    // 1024 and is refused. The lower bound also excludes 0, which would pass the bit test.
    return sectorSize >= 512 && (sectorSize & (sectorSize - 1)) == 0 && sectorSize <= (512u << kMaxSectorShift);
}
} // namespace System_Vorna

// Does not take over file: both callers here free their record afterwards, on success too, while
// the archive holds the stream through its own box. A null name is stored as an empty one.
bool CreateArchiveOnFile(HSFILERecord* file, const char* name, u32 priority, u32 userDataSize, ArchiveHandle* out,
                         const ArchiveCreateParams* params)
{
    *out = 0;
    InstallArchiveServices();
    const char* shown = name != nullptr ? name : "";
    if (file == nullptr || file->stream == nullptr || std::strlen(shown) > kMaxStoredName ||
        (params != nullptr && !IsValidSectorSize(params->sectorSize)))
    {
        return false;
    }
    Archive* archive = CreateArchiveRecord(priority);
    if (archive == nullptr)
    {
        Halvorne::Debug::SetLastError(ARCHIVE_ERROR_OUT_OF_HANDLES);
        PushArchiveError(ARCHIVE_ERROR_OUT_OF_HANDLES, "SFileCreateArchive - Out of Archive Handles - %s", shown);
        return false;
    }
    archive->flags = ARCHIVE_OPEN_WRITABLE;
    // The length check above limits this copy to 1022 characters and the terminator.
    std::strcpy(archive->name, shown);
    archive->stream = BoxStream(file->stream);
    if (params != nullptr)
    {
        archive->sectorSize = params->sectorSize;
        archive->creation.reserved = params->reserved;
        archive->creation.compressTables = params->compressTables;
        archive->creation.extendedFormat = params->extendedFormat;
        // Negative sizes become 0, which means no raw chunks and does not force version 3.
        archive->creation.rawChunkSize = params->rawChunkSize > 0 ? params->rawChunkSize : 0;
        archive->creation.truncateOnWrite = params->truncate;
        archive->creation.minimumArchiveSize = params->minimumArchiveSize;
    }
    else
    {
        archive->sectorSize = kDefaultCreateSectorSize;
        archive->creation = CreationParameters{};
    }
    if (archive->stream == nullptr || !SetUpArchive(archive, userDataSize))
    {
        // Cleared first, so that releasing the half-built record does not start the changes writer
        // on it.
        archive->closeCallback = nullptr;
        (void)ReleaseArchivePtr(archive);
        return false;
    }
    AddArchiveRef(archive, false);
    *out = archive->handle;
    return true;
}

bool SFileCreateArchive(const char* path, u32 priority, u32 userDataSize, ArchiveHandle* out,
                        const ArchiveCreateParams* params)
{
    *out = 0;
    InstallArchiveServices();
    if (path == nullptr || path[0] == '\0')
    {
        return InvalidParameters("");
    }
    if (params != nullptr && !IsValidSectorSize(params->sectorSize))
    {
        return InvalidParameters(path);
    }
    // A backup of an archive that stood here before must never be put onto this one.
    DeleteWriteCacheBackup(path);
    HSFILERecord* file = OpenDiskStream(path, IO_LAYER_FILE, kModeCreateExclusive);
    if (file == nullptr)
    {
        return InvalidParameters(path);
    }
    const bool created = CreateArchiveOnFile(file, path, priority, userDataSize, out, params);
    // Freed on both outcomes, and before the failure branch deletes the file.
    FreeFileRecord(file);
    if (!created)
    {
        // SetUpArchive may have written a backup before it failed, so that goes together with the
        // file.
        DeleteWriteCacheBackup(path);
        (void)FileApi::Delete(path);
        return InvalidParameters(path);
    }
    return true;
}

bool SFileCreateArchiveEx(const char* path, ArchiveHandle* out, ArchiveCreateRecord* record)
{
    *out = 0;
    InstallArchiveServices();
    if (path == nullptr || path[0] == '\0' || record == nullptr)
    {
        return false;
    }
    if (!IsValidSectorSize(record->params.sectorSize))
    {
        return CreateFailed(path);
    }
    DeleteWriteCacheBackup(path);
    // The caller's flags are added to the fixed ones, so a caller can extend the mode but not take
    // bits out of it.
    const u32 mode = record->fileOpenFlags | kModeCreateTruncate;
    // The preallocation reports its status in the caller's record.
    FileApi::PreallocateParams& preallocate = record->preallocate;
    if (mode & kPreallocateFlags)
    {
        if (!FileApi::Preallocate(path, mode, &preallocate))
        {
            return CreateFailed(path);
        }
    }
    else
    {
        // Opening and closing is enough to make the file; the stream for the archive is opened
        // separately below, as an existing file. The status tells the caller which way was taken,
        // or that the open failed.
        FileApi::File* made = nullptr;
        const bool opened = FileApi::Open(path, mode, &made);
        preallocate.status = opened ? kPreallocateOpened : FileApi::kPreallocateInitial;
        if (!opened || !FileApi::Close(made))
        {
            return CreateFailed(path);
        }
    }
    HSFILERecord* file = OpenDiskStream(path, IO_LAYER_FILE, kModeReadWriteExisting);
    if (file == nullptr)
    {
        return CreateFailed(path);
    }
    const bool created =
        CreateArchiveOnFile(file, path, record->priority, record->userDataSize, out, &record->params);
    FreeFileRecord(file);
    // CreateFailed runs only when the creation failed, and its false becomes the result.
    return created || CreateFailed(path);
}
