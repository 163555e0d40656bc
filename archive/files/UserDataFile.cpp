// Opening the user-data region of an archive.
#include "archive/files/UserDataFile.h"

#include "archive/files/FileOpen.h"
#include "archive/globals/ArchiveErrors.h"
#include "archive/globals/ServicesEntry.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/vorna/VornaLayer.h"

#include <cstdint>

using namespace System_Vorna;

namespace
{
HSFILERecord* NotBuilt()
{
    ReportError(ARCHIVE_ERROR_FILE_IO, "OpenUserDataFile - SFILE_ERROR_FILE_IO_ERROR");
    return nullptr;
}

// The region must lie between position 0 and the header; its start, relative to the
// header, must be a representable negative offset.
bool RegionFits(const Archive* archive)
{
    const u64 start = archive->userDataPosition;
    const u64 header = archive->headerPosition;
    return archive->userDataSize != 0 && start <= header && archive->userDataSize <= header - start &&
           header - start <= static_cast<u64>(INT64_MAX);
}
} // namespace

namespace System_Vorna
{
bool HasUserDataFile(const Archive* archive)
{
    return archive->IsView() || archive->Stream() == nullptr;
}

HSFILERecord* OpenUserDataFile(Archive* archive)
{
    IOStream* inner = archive->Stream();
    // The chunked-write layers keep their own view of the archive's positions and do not
    // carry a request that reaches in front of the header.
    if (inner == nullptr || inner->stack == nullptr || (inner->stack->id & IO_LAYER_CHUNKED_WRITE) != 0 ||
        !RegionFits(archive))
    {
        return NotBuilt();
    }
    BlockEntry entry{};
    entry.filePosition = archive->userDataPosition - archive->headerPosition; // negative, two's complement
    entry.storedSize = archive->userDataSize;
    entry.fileSize = archive->userDataSize;
    entry.flags = kFileExists;
    const u32 flags = (archive->flags & ARCHIVE_OPEN_WRITABLE) != 0 ? u32{VORNA_OPEN_WRITE} : 0u;
    IOStream* stream = IOStream::Allocate(kUserDataName, archive, &entry, flags);
    if (stream == nullptr)
    {
        return NotBuilt();
    }
    stream->entryIndex = kRegionEntryIndex;
    HSFILERecord* record =
        OpenStreamOfEntry(stream, IO_LAYER_VORNA | IO_LAYER_NO_HANDLER, kUserDataName, flags, &entry, kRegionEntryIndex);
    return record != nullptr ? record : NotBuilt();
}
} // namespace System_Vorna

bool SFileOpenArchiveUserData(ArchiveHandle archive, HSFILERecord** out)
{
    InstallArchiveServices();
    *out = nullptr;
    {
        ArchiveLock lock(archive);
        if (!lock)
        {
            return false;
        }
        if (!HasUserDataFile(lock.Get()))
        {
            if (lock->userDataSize == 0)
            {
                ReportError(ARCHIVE_ERROR_FILE_NOT_FOUND, "SFileOpenArchiveUserData - SFILE_ERROR_FILE_NOT_FOUND");
                return false;
            }
            *out = OpenUserDataFile(lock.Get());
            return *out != nullptr;
        }
    }
    // Looked up without the lock held: the lookup takes the locks it needs.
    return SFileOpenFileEx(archive, kUserDataName, nullptr, 0, out, kAnyStoredSize) != OPEN_FAILED;
}
