#pragma once
// The core library's allocation module: thin covers of the platform heap that the
// rest of the core allocates through, and the library's own string type over them.

#include "core/base/Types.h"

#include <cstddef>
#include <limits>
#include <new>
#include <string>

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

// A standard allocator over AllocBlock and FreeBlock. Like every standard allocator it
// throws std::bad_alloc when no block can be had, including for a request beyond the
// 32-bit sizes AllocBlock takes.
template <typename T>
struct Allocator
{
    static_assert(alignof(T) <= alignof(std::max_align_t), "the platform heap aligns only this far");
    using value_type = T;

    Allocator() noexcept = default;
    template <typename U>
    Allocator(const Allocator<U>&) noexcept
    {
    }

    [[nodiscard]] T* allocate(std::size_t count)
    {
        if (count > std::numeric_limits<u32>::max() / sizeof(T))
        {
            throw std::bad_alloc();
        }
        // Never a zero-byte request: its result may be null without a failure.
        const u32 bytes = count == 0 ? 1 : static_cast<u32>(count * sizeof(T));
        void* block = AllocBlock(bytes, false);
        if (block == nullptr)
        {
            throw std::bad_alloc();
        }
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) noexcept { FreeBlock(block); }

    template <typename U>
    bool operator==(const Allocator<U>&) const noexcept
    {
        return true;
    }
};

// The library's own string type: its characters live in blocks of the core allocator.
using CoreString = std::basic_string<char, std::char_traits<char>, Allocator<char>>;
} // namespace Halvorne::Memory
