// Locality queries by manifest path and by open file, answered by the storage side.
#include "streaming/api/StreamingQueries.h"

#include "streaming/api/Streaming.h"
#include "streaming/manifest/FileManifest.h"
#include "streaming/storage/StorageService.h"

namespace Halvorne::Streaming
{
namespace
{
// The path must not be null, because it is hashed before the service is checked; the callers here
// test it first. Key 0 counts as no file, so it gives an empty reference, as a missing service
// does.
Storage::StorageFileRef ByPath(const char* path, bool create)
{
    Storage::IStorageService* service = Storage::GetStorageService();
    const u32 key = FileManifest::FileId(path);
    if (!service || key == 0)
    {
        return {};
    }
    // Acquire makes the storage file when it is missing, while Find returns just one that already
    // exists, so a pure question does not open anything.
    return create ? service->Acquire(key) : service->Find(key);
}

Storage::StorageFileRef ByFile(File::File* file)
{
    Storage::IStorageService* service = Storage::GetStorageService();
    return service && file ? service->FromFile(file) : Storage::StorageFileRef{};
}
} // namespace

int IsManifestFileRangeLocal(const char* path, u64 offset, u64 size)
{
    // This test comes before the null check, so a null path gives 1 before initialisation and -1
    // after it.
    if (!IsStreamingInitialized())
    {
        return 1;
    }
    if (!path)
    {
        return -1;
    }
    // The reference stays in a local until the function returns, which keeps the storage file
    // alive while its range is examined.
    const Storage::StorageFileRef storage = ByPath(path, false);
    if (size == 0 || !storage.file.Get())
    {
        return 1;
    }
    if (!storage.file->HasBackingStore())
    {
        return 0;
    }
    return storage.file->IsRangeLocal(offset, size) ? 1 : 0;
}

u64 GetManifestFileLocalAmountInRange(const char* path, u64 offset, u64 amount)
{
    if (!path)
    {
        return amount;
    }
    // Unlike IsManifestFileRangeLocal this passes create, so asking for an amount can itself set
    // up the storage file.
    const Storage::StorageFileRef storage = ByPath(path, true);
    if (!storage.file.Get())
    {
        return amount;
    }
    return storage.file->HasBackingStore() ? storage.file->GetLocalAmountInRange(offset, amount) : 0;
}

bool MarkManifestFileRangeRemote(const char* path, u64 offset, u64 amount)
{
    if (!path)
    {
        return false;
    }
    const Storage::StorageFileRef storage = ByPath(path, true);
    // The tests run left to right: MarkRangeRemote is reached just when there is a storage file
    // with a backing store, and its own result is then the answer.
    return storage.file.Get() && storage.file->HasBackingStore() && storage.file->MarkRangeRemote(offset, amount);
}

i64 GetFileLocalAmount(File::File* file)
{
    const Storage::StorageFileRef storage = ByFile(file);
    if (!storage.file.Get())
    {
        return -1;
    }
    // The whole file is asked for as the range from 0 to Size(), so the result matches
    // GetFileLocalAmountInRange called with those bounds.
    return storage.file->HasBackingStore()
               ? static_cast<i64>(storage.file->GetLocalAmountInRange(0, storage.file->Size()))
               : 0;
}

i64 GetFileLocalAmountInRange(File::File* file, u64 offset, u64 amount)
{
    const Storage::StorageFileRef storage = ByFile(file);
    if (!storage.file.Get())
    {
        return -1;
    }
    return storage.file->HasBackingStore() ? static_cast<i64>(storage.file->GetLocalAmountInRange(offset, amount))
                                           : 0;
}

bool IsFileWithoutBackingStore(File::File* file)
{
    const Storage::StorageFileRef storage = ByFile(file);
    // A null file, a missing service and a file that is not streamed all leave the reference empty
    // and therefore answer true.
    return !(storage.file.Get() && storage.file->HasBackingStore());
}

void GetStreamingLocalTotals(u64* local, u64* total)
{
    Storage::IStorageService* service = Storage::GetStorageService();
    if (!service || !local || !total)
    {
        return;
    }
    // ForEachOpen takes a plain function pointer, so the lambda cannot capture; the two result
    // pointers travel through the context argument instead.
    struct Totals
    {
        u64* local;
        u64* total;
    } totals{local, total};
    service->ForEachOpen(
        [](Storage::StorageFile& file, void* context) {
            if (file.HasBackingStore())
            {
                // The sums go on top of what the caller stored, so both values need a start value.
                // From 0 and 0, a file of 100 bytes with 40 local and one of 50 bytes fully local
                // give a total of 150 and 90 local.
                Totals* sums = static_cast<Totals*>(context);
                *sums->total += file.Size();
                *sums->local += file.GetLocalAmountInRange(0, file.Size());
            }
        },
        &totals);
}
} // namespace Halvorne::Streaming
