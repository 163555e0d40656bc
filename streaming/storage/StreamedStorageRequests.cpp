// Requests of the queue: a pass downloads the request's next run of missing chunks, and
// when that run ends the request, the missing chunks of the requests queued right
// behind it for adjacent ranges come in the same range request. Each request gets the
// writes of its own chunks; a chunk two of them share is written once, for both.
#include "streaming/storage/StreamedStorageFile.h"

#include "streaming/storage/ChunkBufferPool.h"
#include "streaming/storage/JointWriteShare.h"
#include "streaming/transport/Transport.h"

#include <algorithm>

namespace Halvorne::Storage
{
// A request of the run and the part of its range still to fetch.
struct StreamedStorageFile::JoinedPart
{
    StorageRequest* request = nullptr;
    u64 start = 0;
    u64 end = 0;
};

namespace
{
// Consecutive chunks of the run that the same requests share: one write.
struct RunWrite
{
    u64 start = 0;
    u64 end = 0;
    size_t first = 0; // into the pass's list of sharers
    size_t count = 0;
};

// Splits [runStart, runEnd) into writes by the parts that touch each chunk.
template <typename Part>
void PlanWrites(const std::vector<Part>& parts, u64 runStart, u64 runEnd, u64 c, std::vector<RunWrite>& writes,
                std::vector<StorageRequest*>& sharers)
{
    writes.clear();
    sharers.clear();
    thread_local std::vector<StorageRequest*> touching;
    for (u64 start = runStart; start < runEnd; start += c)
    {
        const u64 end = std::min(start + c, runEnd);
        touching.clear();
        for (const Part& part : parts)
        {
            if (part.start < end && part.end > start)
            {
                touching.push_back(part.request);
            }
        }
        if (!writes.empty() && writes.back().count == touching.size() &&
            std::equal(touching.begin(), touching.end(), sharers.begin() + static_cast<std::ptrdiff_t>(writes.back().first)))
        {
            writes.back().end = end;
            continue;
        }
        writes.push_back({start, end, sharers.size(), touching.size()});
        sharers.insert(sharers.end(), touching.begin(), touching.end());
    }
}
} // namespace

// Queues the chunks of a run for writing while the rest of it still arrives: each
// chunk as soon as its bytes are in the slots and checked, so a process killed during
// a long download keeps what came. Each queued piece carries the completion shares of
// the requests its chunks belong to.
class StreamedStorageFile::RunWriter final : public Streaming::Transport::FetchProgress
{
public:
    RunWriter(StreamedStorageFile& file, u32 ticket, u64 runStart, u64 runEnd, const std::vector<RunWrite>& writes,
              const std::vector<StorageRequest*>& sharers)
        : m_file(file), m_ticket(ticket), m_runStart(runStart), m_runEnd(runEnd), m_queued(runStart),
          m_writes(writes), m_sharers(sharers)
    {
    }

    void OnFilled(u64 filled) override
    {
        const u64 c = m_file.m_chunkSize;
        const u64 end = m_runStart + filled >= m_runEnd ? m_runEnd : m_runStart + filled - filled % c;
        QueueTo(end);
    }
    // The whole run arrived.
    void Finish() { QueueTo(m_runEnd); }
    // Where the chunks queued so far end.
    [[nodiscard]] u64 QueuedEnd() const { return m_queued; }

private:
    void QueueTo(u64 end)
    {
        const u64 c = m_file.m_chunkSize;
        for (const RunWrite& write : m_writes)
        {
            const u64 start = std::max(write.start, m_queued);
            const u64 stop = std::min(write.end, end);
            if (start >= stop)
            {
                continue;
            }
            const u32 first = ChunkBufferPool::First(m_ticket) + static_cast<u32>((start - m_runStart) / c);
            const u32 count = static_cast<u32>((stop - start + c - 1) / c);
            Queue(write, start, static_cast<u32>(stop - start), ChunkBufferPool::MakeTicket(first, count));
        }
        m_queued = std::max(m_queued, end);
    }

    void Queue(const RunWrite& write, u64 start, u32 size, u32 ticket)
    {
        if (write.count == 1)
        {
            m_file.QueueWrite(m_sharers[write.first], start, size, ticket, true);
            return;
        }
        const std::span<StorageRequest* const> sharers(m_sharers.data() + write.first, write.count);
        StorageRequest* joint = write.count > 1 ? JointWriteShare::Make(sharers) : nullptr;
        if (write.count == 0 || joint != nullptr)
        {
            m_file.QueueWrite(joint, start, size, ticket, true);
            return;
        }
        // No memory to share one write: the chunk is written once for each of them.
        bool counted = true;
        for (StorageRequest* sharer : sharers)
        {
            m_file.QueueWrite(sharer, start, size, ticket, counted);
            counted = false;
        }
    }

    StreamedStorageFile& m_file;
    u32 m_ticket;
    u64 m_runStart;
    u64 m_runEnd;
    u64 m_queued;
    const std::vector<RunWrite>& m_writes;
    const std::vector<StorageRequest*>& m_sharers;
};

u64 StreamedStorageFile::JoinFollowers(std::span<StorageRequest* const> followers, u64 requestEnd, u64 runStart,
                                       u64 runEnd, std::vector<JoinedPart>& parts)
{
    const u64 c = m_chunkSize;
    const u64 limit = runStart + u64{ChunkBufferPool::kMaxRun} * c;
    const u64 size = Size();
    u64 covered = requestEnd; // the end of the ranges joined so far
    for (StorageRequest* follower : followers)
    {
        const u64 offset = follower->Offset();
        if (offset > size || follower->Size() > size - offset)
        {
            break; // it fails on its own
        }
        const u64 start = std::max(offset, follower->fetchedTo.load());
        const u64 end = offset + follower->Size();
        const u64 lastChunk = (covered - 1) / c;
        if (start >= end || start / c < lastChunk || start / c > lastChunk + 1)
        {
            break; // nothing left to fetch, or not adjacent
        }
        bool whole = true;
        if (end > runEnd)
        {
            // runEnd is a chunk boundary here: the file goes on past it.
            StorageRange more;
            (void)ClassifyRange(runEnd, end - runEnd, more);
            if (more.size > 0 && static_cast<u64>(more.offset) == runEnd && runEnd < limit)
            {
                const u64 moreEnd = static_cast<u64>(more.offset + more.size);
                runEnd = std::min(moreEnd, limit);
                whole = more.reachesEnd && runEnd == moreEnd;
            }
            else if (more.size > 0)
            {
                whole = false; // local chunks first, or no room: the rest waits for its own pass
            }
        }
        if (start >= runEnd)
        {
            break; // it shares no chunk of the run
        }
        parts.push_back({follower, start, end});
        if (!whole)
        {
            break;
        }
        covered = std::max(covered, end);
    }
    return runEnd;
}

StorageFile::ProcessResult StreamedStorageFile::ProcessRequest(StorageRequest* request,
                                                               std::span<StorageRequest* const> followers)
{
    const u64 offset = request->Offset();
    const u64 size = request->Size();
    if (offset > Size() || size > Size() - offset || !HasBackingStore())
    {
        return PROCESS_FAILED;
    }
    const u64 end = offset + size;
    const u64 p = std::max(offset, request->fetchedTo.load());
    if (p >= end)
    {
        return PROCESS_DONE;
    }
    StorageRange range;
    (void)ClassifyRange(p, end - p, range);
    if (range.size <= 0)
    {
        return range.reachesEnd ? PROCESS_DONE : PROCESS_MORE;
    }
    const u64 c = m_chunkSize;
    const u64 runStart = static_cast<u64>(range.offset);
    const u64 ownEnd = runStart + static_cast<u64>(range.size);
    thread_local std::vector<JoinedPart> parts;
    parts.clear();
    parts.push_back({request, p, end});
    u64 runEnd = ownEnd;
    if (range.reachesEnd && range.chunkCount <= ChunkBufferPool::kMaxRun)
    {
        runEnd = JoinFollowers(followers, end, runStart, ownEnd, parts);
    }

    ChunkBufferPool& pool = GetChunkBufferPool();
    const u64 wanted = std::min<u64>((runEnd - runStart + c - 1) / c, ChunkBufferPool::kMaxRun);
    bool full = false;
    ChunkPoolGuard slots(pool, pool.AllocateBestRun(static_cast<u32>(wanted), full));
    if (slots.Ticket() == 0)
    {
        // Only a full pool is worth a wait: the writer frees slots. Buffers that cannot
        // be had are a failed attempt, counted like any other.
        return full ? PROCESS_NO_ROOM : PROCESS_FAILED;
    }
    u8* bytes = pool.BufferOf(slots.Ticket());
    if (bytes == nullptr || pool.ChunkSize() < m_chunkSize)
    {
        return PROCESS_FAILED;
    }
    const u64 givenEnd = runStart + u64{ChunkBufferPool::Count(slots.Ticket())} * c;
    bool reachesEnd = range.reachesEnd;
    if (givenEnd < ownEnd)
    {
        // Fewer slots than the request's own chunks: its part alone, the rest next pass.
        parts.resize(1);
        runEnd = givenEnd;
        reachesEnd = false;
    }
    else if (givenEnd < runEnd)
    {
        // The followers get what the slots hold: one that is cut ends the run.
        runEnd = givenEnd;
        const auto cut = std::find_if(parts.begin() + 1, parts.end(),
                                      [&](const JoinedPart& part) { return part.end > runEnd; });
        if (cut != parts.end())
        {
            parts.erase(cut->start < runEnd ? cut + 1 : cut, parts.end());
        }
    }

    thread_local std::vector<RunWrite> writes;
    thread_local std::vector<StorageRequest*> sharers;
    PlanWrites(parts, runStart, runEnd, c, writes, sharers);
    // Chunks are queued as they arrive checked; a download that fails keeps those.
    RunWriter writer(*this, slots.Ticket(), runStart, runEnd, writes, sharers);
    const bool read = ReadRemote(bytes, runStart, runEnd - runStart, &writer);
    if (read)
    {
        writer.Finish();
    }
    const u64 fetched = writer.QueuedEnd();
    for (const JoinedPart& part : parts)
    {
        if (part.request->fetchedTo.load() < fetched)
        {
            part.request->fetchedTo.store(fetched);
        }
    }
    if (!read)
    {
        return PROCESS_FAILED;
    }
    return reachesEnd ? PROCESS_DONE : PROCESS_MORE;
}
} // namespace Halvorne::Storage
