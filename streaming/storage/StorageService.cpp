// The installed storage service.
#include "streaming/storage/StorageService.h"

#include <cerrno>

#include <atomic>
#include <utility>

namespace Halvorne::Storage
{
bool IsDiskFullError(int lastError)
{
    // The file API's own code, or the system's error as its writes report it.
    return lastError == kWriteErrorDiskFull || lastError == ENOSPC + 100 || lastError == EDQUOT + 100;
}

namespace
{
constinit std::atomic<IStorageService*> g_service{nullptr};
constinit std::atomic<IStorageService*> g_builtIn{nullptr};
}

void SetStorageService(IStorageService* service)
{
    g_service.store(service);
}

IStorageService* GetStorageService()
{
    IStorageService* service = g_service.load();
    return service ? service : g_builtIn.load();
}

void SetBuiltInStorageService(IStorageService* service)
{
    g_builtIn.store(service);
}

void StorageFileRef::Acquire(u32 newKey, bool existingOnly)
{
    StorageFileRef taken;
    IStorageService* service = GetStorageService();
    if (newKey != 0 && service != nullptr)
    {
        taken = existingOnly ? service->Find(newKey) : service->Acquire(newKey);
    }
    // Assigned over the old one: a storage file held before and again stays alive.
    *this = std::move(taken);
}

StorageFileRef StorageFileRef::FromKey(u32 key)
{
    StorageFileRef ref;
    ref.Acquire(key, true);
    return ref;
}

StorageFileRef StorageFileRef::FromRef(const StorageFileRef& other)
{
    return FromKey(other.key);
}

void StorageFileRef::Reset()
{
    file.Reset();
    key = 0;
}

bool FileHasStorage(File::File** file)
{
    IStorageService* service = GetStorageService();
    return file != nullptr && *file != nullptr && service != nullptr && service->FromFile(*file).file != nullptr;
}
} // namespace Halvorne::Storage
