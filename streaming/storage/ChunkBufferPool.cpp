/*
 * Keeps downloaded chunks in one heap block cut into slots, with a count of holds per slot; a slot
 * is free while its count is 0. A claim looks for neighbouring zeros, sets them to 1 and returns
 * the run as a ticket. AddRef adds holds and Release drops them; when a slot falls to 0, threads
 * in WaitForFreeSlot are notified. One non-recursive mutex guards the counts, the block and the
 * statistics, so FindRunLocked, EnsureBuffers and Claim must be called with it held.
 */
#include "streaming/storage/ChunkBufferPool.h"

#include <chrono>
#include <cstdlib>
#include <limits>

namespace Halvorne::Storage
{
ChunkBufferPool::ChunkBufferPool(u32 chunkSize) : m_chunkSize(chunkSize) {}

ChunkBufferPool::~ChunkBufferPool()
{
    std::free(m_buffers);
}

ChunkBufferPool& GetChunkBufferPool()
{
    // Leaked on purpose of lifetime: threads and static destructors may still use it at exit. 128
    // slots of 16384 bytes make a 2 MiB block, allocated at the first claim.
    static auto* pool = new ChunkBufferPool(16384);
    return *pool;
}

u32 ChunkBufferPool::FindRunLocked(u32 n, u32 start) const
{
    u32 first = start;
    while (first < kSlotCount && m_counts[first] != 0)
    {
        ++first;
    }
    if (first >= kSlotCount)
    {
        return 0;
    }
    u32 count = 0;
    // A run stops at a held slot, the pool's end, n or kMaxRun. A count of 128 would not fit the
    // ticket's 7 bits and would read back as 0.
    while (first + count < kSlotCount && m_counts[first + count] == 0 && count < n && count < kMaxRun)
    {
        ++count;
    }
    return MakeTicket(first, count);
}

u32 ChunkBufferPool::FindRun(u32 n, u32 start)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return FindRunLocked(n, start);
}

bool ChunkBufferPool::EnsureBuffers()
{
    if (m_buffers != nullptr && m_bufferChunkSize == m_chunkSize)
    {
        return true;
    }
    if (m_buffers != nullptr && m_statistics.inUse != 0)
    {
        return true; // the old size stays until its slots are all free
    }
    std::free(m_buffers);
    m_buffers = static_cast<u8*>(std::malloc(static_cast<std::size_t>(m_chunkSize) * kSlotCount));
    // After a failed allocation the size goes back to 0, and the next claim tries again.
    m_bufferChunkSize = m_buffers != nullptr ? m_chunkSize : 0;
    return m_buffers != nullptr;
}

u32 ChunkBufferPool::Claim(u32 ticket)
{
    const u32 first = First(ticket);
    const u32 count = Count(ticket);
    // The count is tested first, so a search that found nothing does not allocate the block.
    if (count == 0 || !EnsureBuffers())
    {
        ++m_statistics.refused;
        return 0;
    }
    for (u32 i = first; i < first + count; ++i)
    {
        m_counts[i] = 1;
    }
    // The end is exclusive: a claim of slots 5 to 7 gives 8.
    m_statistics.highestEnd = first + count > m_statistics.highestEnd ? first + count : m_statistics.highestEnd;
    m_statistics.longestRun = count > m_statistics.longestRun ? count : m_statistics.longestRun;
    m_statistics.totalAllocated += count;
    m_statistics.inUse += count;
    m_statistics.peakInUse = m_statistics.inUse > m_statistics.peakInUse ? m_statistics.inUse : m_statistics.peakInUse;
    return ticket;
}

u32 ChunkBufferPool::AllocateBestRun(u32 n)
{
    bool full = false;
    return AllocateBestRun(n, full);
}

u32 ChunkBufferPool::AllocateBestRun(u32 n, bool& full)
{
    full = false;
    if (n == 0)
    {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    full = m_statistics.inUse >= kSlotCount;
    u32 best = 0;
    u32 start = 0;
    // Stops once the remaining slots cannot beat the best run: with a best of 10 and start at 118,
    // at most 10 are left.
    while (start < kSlotCount && start + Count(best) < kSlotCount)
    {
        const u32 run = FindRunLocked(n, start);
        if (Count(run) == 0)
        {
            break;
        }
        if (Count(run) > Count(best))
        {
            best = run;
        }
        if (Count(run) >= n)
        {
            break;
        }
        start = First(run) + Count(run) + 1;
    }
    return Claim(best);
}

u32 ChunkBufferPool::AllocateExact(u32 n)
{
    if (n == 0 || n > kMaxRun)
    {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    u32 start = 0;
    while (start + n <= kSlotCount)
    {
        const u32 run = FindRunLocked(n, start);
        if (Count(run) == 0)
        {
            return 0;
        }
        if (Count(run) == n)
        {
            return Claim(run);
        }
        // n is at most 127 here, so a shorter run ended at a held slot or the pool's end, and the
        // extra 1 steps over that slot. For n = 5 and a run of slots 4 to 6, the search goes on at
        // 8.
        start = First(run) + Count(run) + 1;
    }
    return 0;
}

u32 ChunkBufferPool::AddRef(u32 ticket, u64 position, u32 length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const u32 size = m_bufferChunkSize != 0 ? m_bufferChunkSize : m_chunkSize;
    const u32 count = static_cast<u32>((static_cast<u64>(length) + size - 1) / size);
    if (count == 0 || count > kMaxRun)
    {
        return 0;
    }
    const u32 first = static_cast<u32>((position / size + First(ticket)) % kSlotCount);
    for (u32 i = 0; i < count; ++i)
    {
        // A count that wrapped to 0 would hand a held slot to the next claim; a hold on a
        // free slot would not keep the next claim from taking it.
        const u32 holds = m_counts[(first + i) % kSlotCount];
        if (holds == 0 || holds == std::numeric_limits<u32>::max())
        {
            return 0;
        }
    }
    // Holds are added in a second pass, after every slot has passed the check, so a refusal leaves
    // no partial holds.
    for (u32 i = 0; i < count; ++i)
    {
        ++m_counts[(first + i) % kSlotCount];
    }
    return MakeTicket(first, count);
}

void ChunkBufferPool::Release(u32 ticket)
{
    bool freed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const u32 first = First(ticket);
        for (u32 i = 0; i < Count(ticket); ++i)
        {
            u32& count = m_counts[(first + i) % kSlotCount];
            // A slot already at 0 is passed over, which keeps the count from wrapping and inUse
            // from dropping twice.
            if (count != 0 && --count == 0)
            {
                --m_statistics.inUse;
                freed = true;
            }
        }
    }
    if (freed)
    {
        m_freed.notify_all();
    }
}

bool ChunkBufferPool::WaitForFreeSlot(unsigned milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns at once if a slot is free. Nothing is reserved: another thread may claim the slot
    // first, so the caller must be ready to wait again.
    return m_freed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [this] { return m_statistics.inUse < kSlotCount; });
}

u8* ChunkBufferPool::BufferOf(u32 ticket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ticket == 0 || m_buffers == nullptr)
    {
        return nullptr;
    }
    // First slot 3 with 16384-byte slots gives offset 49152. The pointer holds as long as the run
    // is held, since the block is replaced only when inUse is 0.
    return m_buffers + static_cast<std::size_t>(First(ticket)) * m_bufferChunkSize;
}

u32 ChunkBufferPool::ChunkSize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bufferChunkSize != 0 && m_statistics.inUse != 0 ? m_bufferChunkSize : m_chunkSize;
}

u32 ChunkBufferPool::ConfiguredChunkSize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chunkSize;
}

void ChunkBufferPool::SetChunkSize(u32 chunkSize)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (chunkSize != 0)
    {
        // Only recorded here; EnsureBuffers applies it at a later claim.
        m_chunkSize = chunkSize;
    }
}

ChunkBufferPool::Statistics ChunkBufferPool::GetStatistics()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statistics;
}
} // namespace Halvorne::Storage
