// The installed storage service.
#include "streaming/storage/StorageService.h"

#include <atomic>

namespace Halvorne::Storage
{
namespace
{
constinit std::atomic<IStorageService*> g_service{nullptr};
}

void SetStorageService(IStorageService* service)
{
    g_service.store(service);
}

IStorageService* GetStorageService()
{
    return g_service.load();
}
} // namespace Halvorne::Storage
