#pragma once
// The process-wide allocation hooks of the LZMA coder. Each hook is set only while it
// is unset, so the first caller's functions stay for the life of the process; every
// caller installs the same functions, which find the calling thread's codec area
// themselves. An unset allocate answers null and an unset free does nothing.

#include "core/base/Types.h"

#include <cstddef>

namespace System_SComp
{
struct LzmaAllocHooks
{
    void* (*allocate)(std::size_t size);
    void (*free)(void* pointer);
};

void InstallLzmaAllocHooks(void* (*allocate)(std::size_t), void (*free)(void*));
[[nodiscard]] void* LzmaHookAllocate(std::size_t size);
void LzmaHookFree(void* pointer);
} // namespace System_SComp
