#pragma once
// The core library's allocation module: thin covers of the platform heap that the
// rest of the core allocates through.

#include "core/Types.h"

namespace Halvorne::Memory
{
// A heap argument is accepted for source compatibility and ignored.
using Heap = void*;

[[nodiscard]] void* AllocBlock(u32 size, bool zero);
[[nodiscard]] void* AllocBlock(Heap heap, u32 size, bool zero);
[[nodiscard]] void* Alloc(u32 size);
[[nodiscard]] void* Realloc(void* block, u32 size);
[[nodiscard]] void* Realloc(Heap heap, void* block, u32 size);
void FreeBlock(void* block);
void FreeBlock(Heap heap, void* block);
void Free(void* block);
// memmove when the ranges overlap, memcpy otherwise; gives dst.
void* Move(void* dst, const void* src, u32 length);
void Fill(void* buffer, u32 length, int value);
// Formats into a 4096-byte buffer and writes it to standard error.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
} // namespace Halvorne::Memory
