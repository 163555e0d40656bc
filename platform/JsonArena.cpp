/*
 * Hands out memory by moving a cursor through a chain of chunks, writing the arena's own address
 * before each allocation so that Arena::Of can find it. Single allocations are not given back; the
 * whole chain goes at once with the last reference.
 */
#include "platform/JsonArena.h"

#include <algorithm>
#include <new>

namespace json
{
namespace
{
constexpr std::size_t kSmallestChunk = 1024;
constexpr std::size_t kLargestChunk = std::size_t{1} << 20;
} // namespace

Arena::Arena(std::size_t textBytes) noexcept
    : m_nextChunkBytes(std::clamp(textBytes, kSmallestChunk, kLargestChunk))
{
}

void Arena::Free() noexcept
{
    for (Chunk* chunk = m_chunks; chunk != nullptr;)
    {
        Chunk* next = chunk->next;
        ::operator delete(chunk);
        chunk = next;
    }
    // The object ends itself here, so an arena must have been made with new.
    delete this;
}

unsigned char* Arena::NewChunk(std::size_t bytes, bool current)
{
    auto* chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + bytes));
    auto* start = reinterpret_cast<unsigned char*>(chunk + 1);
    if (current || m_chunks == nullptr)
    {
        chunk->next = m_chunks;
        m_chunks = chunk;
        if (current)
        {
            m_at = start;
            m_end = start + bytes;
        }
    }
    else
    {
        // A chunk of its own for one large allocation; the current one goes on.
        chunk->next = m_chunks->next;
        m_chunks->next = chunk;
    }
    return start;
}

unsigned char* Arena::AllocateWithAddress(std::size_t bytes, std::size_t alignment)
{
    constexpr std::size_t kAddress = sizeof(Arena*);
    // What goes before the address so that the allocation after it is aligned.
    const auto padding = [alignment](const unsigned char* at)
    { return (alignment - (reinterpret_cast<std::uintptr_t>(at) + kAddress) % alignment) % alignment; };
    // A null cursor, as before the first current chunk, fits nothing.
    const auto fits = [&](const unsigned char* at)
    { return at != nullptr && static_cast<std::size_t>(m_end - at) >= padding(at) + kAddress + bytes; };
    unsigned char* at;
    if (fits(m_at))
    {
        at = m_at + padding(m_at);
        m_at = at + kAddress + bytes;
    }
    else if (kAddress + bytes + alignment > m_nextChunkBytes / 4)
    {
        // With 1024 as the next size, a request above 256 bytes in total comes here, so the rest
        // of the current chunk stays in use.
        unsigned char* start = NewChunk(kAddress + bytes + alignment, false);
        at = start + padding(start);
    }
    else
    {
        // The request needs at most a quarter of this chunk, so it fits without another check.
        m_at = NewChunk(m_nextChunkBytes, true);
        m_nextChunkBytes = std::min(m_nextChunkBytes * 2, kLargestChunk);
        at = m_at + padding(m_at);
        m_at = at + kAddress + bytes;
    }
    Arena* self = this;
    // Copied as bytes, since before a text this address may lie at any offset.
    std::memcpy(at, &self, kAddress);
    return at + kAddress;
}

void* Arena::AllocateBlock(std::size_t bytes)
{
    return AllocateWithAddress(bytes, 8);
}

char* Arena::AllocateText(std::size_t size)
{
    return reinterpret_cast<char*>(AllocateWithAddress(size + 1, 1));
}
} // namespace json
