// Streaming storage's answers to the archive library: which bytes of a streamed
// archive file are local, whether a file's patch chain is, and fetching a damaged
// range again.
#include "streaming/locality/ArchiveLocality.h"

#include "streaming/storage/StorageService.h"

#include "archive/index/ArchiveHooks.h"
#include "archive/vorna/ChecksumLayer.h"

#include <limits>

namespace Halvorne::Streaming
{
namespace
{
Storage::StorageFileRef StorageOf(File::File* file)
{
    Storage::IStorageService* service = Storage::GetStorageService();
    return service != nullptr && file != nullptr ? service->FromFile(file) : Storage::StorageFileRef{};
}

int RangeLocality(File::File* file, u64 position, u64 length)
{
    const Storage::StorageFileRef storage = StorageOf(file);
    if (storage.file.Get() == nullptr)
    {
        return 1;
    }
    return storage.file->HasBackingStore() && storage.file->IsRangeLocal(position, length) ? 1 : 0;
}

bool MarkRemote(File::File* file, u64 offset, u32 length, u32 /*flag*/)
{
    const Storage::StorageFileRef storage = StorageOf(file);
    return storage.file.Get() != nullptr && storage.file->HasBackingStore() &&
           storage.file->MarkRangeRemote(offset, length);
}

bool IsRepairable(System_Vorna::IOStream* stream)
{
    return stream != nullptr && StorageOf(stream->file).file.Get() != nullptr;
}

int FileLocality(u64 archive, const char* name) { return IsArchiveFileLocal(archive, name); }
} // namespace

void InstallArchiveLocalityHooks()
{
    System_Vorna::Hooks::SetRangeLocality(RangeLocality);
    System_Vorna::Hooks::SetArchiveFileLocality(FileLocality);
    System_Vorna::Hooks::SetRangeRemoteMarker(MarkRemote);
    System_Vorna::Hooks::SetRepairableQuery(IsRepairable);
    // The archive's verification reports say whether streaming storage runs.
    System_Vorna::SetStreamingInitialized(true);
}

void RemoveArchiveLocalityHooks()
{
    System_Vorna::SetStreamingInitialized(false);
    System_Vorna::Hooks::SetRepairableQuery(nullptr);
    System_Vorna::Hooks::SetRangeRemoteMarker(nullptr);
    System_Vorna::Hooks::SetArchiveFileLocality(nullptr);
    System_Vorna::Hooks::SetRangeLocality(nullptr);
}
} // namespace Halvorne::Streaming
