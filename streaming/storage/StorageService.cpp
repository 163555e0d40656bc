// The installed storage service.
#include "streaming/storage/StorageService.h"

#include <atomic>

namespace Halvorne::Storage
{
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
