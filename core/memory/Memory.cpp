/*
 * Forwards the core's allocations to the C heap. Blocks come from malloc, calloc or realloc and go
 * back through free, so Free and FreeBlock are interchangeable; a failed allocation gives null and
 * records no error here.
 */
#include "core/memory/Memory.h"

#include "core/text/String.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Halvorne::Memory
{
void* AllocBlock(u32 size, bool zero)
{
    return zero ? std::calloc(1, size) : std::malloc(size);
}

void* AllocBlock(Heap, u32 size, bool zero)
{
    return AllocBlock(size, zero);
}

void* Alloc(u32 size)
{
    return std::malloc(size);
}

void* Realloc(void* block, u32 size)
{
    // When growing fails the old block stays allocated, so the caller must keep its pointer until
    // the result is checked.
    return std::realloc(block, size);
}

void* Realloc(Heap, void* block, u32 size)
{
    return std::realloc(block, size);
}

void FreeBlock(void* block)
{
    std::free(block);
}

void FreeBlock(Heap, void* block)
{
    std::free(block);
}

void Free(void* block)
{
    std::free(block);
}

void* Move(void* dst, const void* src, u32 length)
{
    auto* d = static_cast<u8*>(dst);
    const auto* s = static_cast<const u8*>(src);
    // Ranges overlap when each starts before the other ends: with length 8, d = s + 4 overlaps and
    // d = s + 8 does not.
    const bool overlap = d < s + length && s < d + length;
    return overlap ? std::memmove(dst, src, length) : std::memcpy(dst, src, length);
}

void Fill(void* buffer, u32 length, int value)
{
    std::memset(buffer, value, length);
}

void DebugPrint(const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    String::VFormat(buffer, sizeof buffer, format, args);
    va_end(args);
    std::fputs(buffer, stderr);
}
} // namespace Halvorne::Memory
