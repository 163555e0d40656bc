// The LZMA coder's allocation hooks.
#include "archive/compression/LzmaAllocHooks.h"

#include <atomic>

namespace System_SComp
{
namespace
{
// Keeps two process-wide function pointers and forwards allocation and free calls to them.
// Installing and loading pair release with acquire, so a thread that sees a hook also sees what
// was written before it was installed. Constant initialisation makes both usable before dynamic
// initialisers run.
constinit std::atomic<void* (*)(std::size_t)> g_allocate{nullptr};
constinit std::atomic<void (*)(void*)> g_free{nullptr};
} // namespace

void InstallLzmaAllocHooks(void* (*allocate)(std::size_t), void (*free)(void*))
{
    void* (*unsetAllocate)(std::size_t) = nullptr;
    (void)g_allocate.compare_exchange_strong(unsetAllocate, allocate, std::memory_order_acq_rel);
    void (*unsetFree)(void*) = nullptr;
    (void)g_free.compare_exchange_strong(unsetFree, free, std::memory_order_acq_rel);
}

void* LzmaHookAllocate(std::size_t size)
{
    void* (*allocate)(std::size_t) = g_allocate.load(std::memory_order_acquire);
    return allocate != nullptr ? allocate(size) : nullptr;
}

void LzmaHookFree(void* pointer)
{
    if (void (*free)(void*) = g_free.load(std::memory_order_acquire))
    {
        free(pointer);
    }
}
} // namespace System_SComp
