// The installed storage service.
#include "streaming/storage/StorageService.h"

#include <cerrno>

#include <atomic>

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
} // namespace Halvorne::Storage
