#pragma once
// The process-wide pool that downloaded chunks wait in until the storage thread writes
// them: 128 slots of one chunk each, handed out as runs of neighbouring slots and
// reference counted, so a fetch and its queued write can hold the same slots.
//
// A ticket names a run: bits 0 to 6 the first slot, bits 7 to 13 the number of slots
// (1 to 127); 0 names nothing. A run never wraps past the last slot.
//
// The slots have the pool's chunk size. It follows the configured chunk size: a new
// size takes effect once no slot is in use (never under a holder), so a slot is always
// as long as the chunks written into it.

#include "core/base/Types.h"

#include <condition_variable>
#include <mutex>

namespace Halvorne::Storage
{
class ChunkBufferPool
{
public:
    static constexpr u32 kSlotCount = 128;
    static constexpr u32 kMaxRun = 127;

    explicit ChunkBufferPool(u32 chunkSize);
    ~ChunkBufferPool();
    ChunkBufferPool(const ChunkBufferPool&) = delete;
    ChunkBufferPool& operator=(const ChunkBufferPool&) = delete;

    [[nodiscard]] static u32 First(u32 ticket) { return ticket & 0x7F; }
    [[nodiscard]] static u32 Count(u32 ticket) { return (ticket >> 7) & 0x7F; }
    [[nodiscard]] static u32 MakeTicket(u32 first, u32 count) { return (first & 0x7F) | ((count & 0x7F) << 7); }

    // The first free run from start on, at most n (and 127) slots; 0 slots when none.
    [[nodiscard]] u32 FindRun(u32 n, u32 start);
    // The longest free run up to n slots (the first of equal ones), claimed; 0 when no
    // slot is free or the buffers cannot be had.
    [[nodiscard]] u32 AllocateBestRun(u32 n);
    // As above; full tells whether a 0 came of every slot being held (a wait for the
    // writer helps) rather than of buffers that cannot be had (a wait does not).
    [[nodiscard]] u32 AllocateBestRun(u32 n, bool& full);
    // The first free run of exactly n slots, claimed; 0 when there is none.
    [[nodiscard]] u32 AllocateExact(u32 n);
    // One more hold on the slots that bytes [position, position + length) of the run's
    // buffer lie in; the ticket of those slots (0 for a length of 0, when one of them is
    // free, and when a slot already carries the most holds a count can keep: nothing is
    // taken then). Only held slots take holds: a free one may be claimed at any time.
    [[nodiscard]] u32 AddRef(u32 ticket, u64 position, u32 length);
    // One more hold on the one slot that byte position of the run's buffer lies in.
    [[nodiscard]] u32 AddRef(u32 ticket, u64 position) { return AddRef(ticket, position, 1); }
    void Release(u32 ticket);
    // Waits until some slot is free or milliseconds pass; true when one is free. A full
    // pool is back-pressure: whoever needs slots waits here for the writer to free some.
    [[nodiscard]] bool WaitForFreeSlot(unsigned milliseconds);
    // The buffer of the run's first slot; null for the empty ticket.
    [[nodiscard]] u8* BufferOf(u32 ticket);

    // The slot size of the runs held now (the configured one when none is held).
    [[nodiscard]] u32 ChunkSize();
    [[nodiscard]] u32 ConfiguredChunkSize();
    // The slot size for runs claimed from now on (applied once no slot is held).
    void SetChunkSize(u32 chunkSize);

    struct Statistics
    {
        u32 highestEnd = 0;
        u32 longestRun = 0;
        u64 totalAllocated = 0;
        u32 inUse = 0;
        u32 peakInUse = 0;
        u64 refused = 0; // claims that found no free slot
    };
    [[nodiscard]] Statistics GetStatistics();

private:
    [[nodiscard]] u32 FindRunLocked(u32 n, u32 start) const;
    [[nodiscard]] u32 Claim(u32 ticket);
    [[nodiscard]] bool EnsureBuffers();

    std::mutex m_mutex;
    std::condition_variable m_freed; // a slot became free
    u8* m_buffers = nullptr;
    u32 m_bufferChunkSize = 0; // the slot size of m_buffers
    u32 m_chunkSize;           // the configured one
    u32 m_counts[kSlotCount] = {}; // holds per slot; wide, and checked before it grows
    Statistics m_statistics;
};

// The process's pool; never destroyed.
[[nodiscard]] ChunkBufferPool& GetChunkBufferPool();

// Releases its ticket when it ends, unless dismissed.
class ChunkPoolGuard
{
public:
    ChunkPoolGuard(ChunkBufferPool& pool, u32 ticket) : m_pool(pool), m_ticket(ticket) {}
    ~ChunkPoolGuard()
    {
        if (!m_dismissed && m_ticket != 0)
        {
            m_pool.Release(m_ticket);
        }
    }
    ChunkPoolGuard(const ChunkPoolGuard&) = delete;
    ChunkPoolGuard& operator=(const ChunkPoolGuard&) = delete;
    void Dismiss() { m_dismissed = true; }
    [[nodiscard]] u32 Ticket() const { return m_ticket; }

private:
    ChunkBufferPool& m_pool;
    u32 m_ticket;
    bool m_dismissed = false;
};
} // namespace Halvorne::Storage
