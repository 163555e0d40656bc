#pragma once
// A byte buffer that keeps up to N bytes inside itself and moves to a heap block of
// exactly its size when it grows beyond N.
//
// Bytes that Resize adds are not initialised. A failed allocation leaves the buffer
// as it was (same size, same contents), sets the last error to 8 and pushes a record.

#include "core/memory/Memory.h"
#include "core/base/Types.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace InlineBufferDetail
{
// Sets the last error and pushes the error record of a failed allocation.
void ReportAllocationFailure(Halvorne::u32 size) noexcept;
} // namespace InlineBufferDetail

// Where the blocks of InlineBuffer come from; a test may put another in its place.
struct InlineBufferHeap
{
    static void* Allocate(Halvorne::u32 size) noexcept { return Halvorne::Memory::Alloc(size); }
    static void* Reallocate(void* block, Halvorne::u32 size) noexcept
    {
        return Halvorne::Memory::Realloc(block, size);
    }
    static void Free(void* block) noexcept { Halvorne::Memory::Free(block); }
};

template <Halvorne::u32 N, typename Heap = InlineBufferHeap>
class InlineBuffer
{
    static_assert(N > 0, "an InlineBuffer keeps at least one byte inline");

public:
    static constexpr Halvorne::u32 kInlineSize = N;

    InlineBuffer() noexcept : m_size(0), m_data(m_inline) {}
    ~InlineBuffer()
    {
        if (!IsInline())
        {
            Heap::Free(m_data);
        }
    }

    InlineBuffer(const InlineBuffer&) = delete;
    InlineBuffer& operator=(const InlineBuffer&) = delete;

    // The source is left empty.
    InlineBuffer(InlineBuffer&& other) noexcept : m_size(0), m_data(m_inline) { TakeFrom(other); }
    InlineBuffer& operator=(InlineBuffer&& other) noexcept
    {
        if (this != &other)
        {
            Release();
            TakeFrom(other);
        }
        return *this;
    }

    [[nodiscard]] Halvorne::u32 Size() const noexcept { return m_size; }
    [[nodiscard]] Halvorne::u8* Data() noexcept { return m_data; }
    [[nodiscard]] const Halvorne::u8* Data() const noexcept { return m_data; }
    [[nodiscard]] bool IsInline() const noexcept { return m_data == m_inline; }

    // Keeps the first min(Size(), newSize) bytes. Above N the contents live in a heap
    // block of exactly newSize bytes (a resize to the same size moves nothing); at N
    // or below they come back inline and the heap block is freed.
    [[nodiscard]] bool Resize(Halvorne::u32 newSize) noexcept
    {
        if (newSize > N)
        {
            if (newSize != m_size)
            {
                Halvorne::u8* block;
                if (IsInline())
                {
                    block = static_cast<Halvorne::u8*>(Heap::Allocate(newSize));
                    if (block)
                    {
                        std::memcpy(block, m_inline, std::min(m_size, newSize));
                    }
                }
                else
                {
                    block = static_cast<Halvorne::u8*>(Heap::Reallocate(m_data, newSize));
                }
                if (!block)
                {
                    InlineBufferDetail::ReportAllocationFailure(newSize);
                    return false;
                }
                m_data = block;
            }
        }
        else if (!IsInline())
        {
            std::memcpy(m_inline, m_data, std::min(m_size, newSize));
            Heap::Free(m_data);
            m_data = m_inline;
        }
        m_size = newSize;
        return true;
    }

private:
    void Release() noexcept
    {
        if (!IsInline())
        {
            Heap::Free(m_data);
        }
        m_data = m_inline;
        m_size = 0;
    }

    void TakeFrom(InlineBuffer& other) noexcept
    {
        if (other.IsInline())
        {
            std::memcpy(m_inline, other.m_inline, other.m_size);
            m_data = m_inline;
        }
        else
        {
            m_data = other.m_data;
        }
        m_size = other.m_size;
        other.m_data = other.m_inline;
        other.m_size = 0;
    }

    Halvorne::u32 m_size;
    Halvorne::u8* m_data;
    Halvorne::u8 m_inline[N];
};
