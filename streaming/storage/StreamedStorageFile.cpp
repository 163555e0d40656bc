// Storage files: the read path over the backing store and the HTTP source, requests of
// the queue, queued writes, and the registry by file id.
#include "streaming/storage/StreamedStorageFile.h"

#include "core/base/ErrorChain.h"
#include "core/text/String.h"
#include "core/time/AwakeStopwatch.h"
#include "streaming/stats/DownloadStatistics.h"
#include "streaming/storage/ChunkBufferPool.h"
#include "streaming/storage/ReadAheadThreads.h"
#include "streaming/storage/ReadSlices.h"
#include "streaming/transport/Transport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace Halvorne::Storage
{
namespace
{
constexpr int kErrorFetch = 104;
constexpr i64 kFlushAllBytes = 0xA00000;
// A piece written while it arrives goes to disk in writes of at least this much: the
// page cache keeps large writes in large pages, which later reads of the file walk
// faster (measured: smaller writes cost a warm read of the file about a tenth).
constexpr u64 kLongRangeWriteBytes = u64{1} << 20;
// How far past its end a read may fetch what its reader reads next. Enough for the rest
// of a small file in the same request; a large file's long reads go straight into the
// reader's buffer, so a longer run ahead would only add a copy and a write on the
// reading thread.
constexpr u64 kReadAheadBytes = 128 * 1024;

// Under the storage mutex; null while the storage side is not running.
std::map<u32, StreamedStorageFile*>* g_files = nullptr;

// Downloads running now: the storage side does not end (and the manifest they read
// does not go) before they are back.
constinit std::atomic<int> g_downloads{0};
// The storage's waits count awake time (core/time/AwakeStopwatch.h): a program stopped
// while it waits goes on waiting, rather than fetching anew what is about to be written.
constexpr u32 kDownloadDrainLimitMs = 120000;
// How long a read waits for queued writes of its chunks before it fetches them anew.
constexpr u32 kQueuedWriteWaitMs = 10000;

void PushFetchError(const char* format, const StoragePiece* piece)
{
    char text[1024];
    if (piece != nullptr)
    {
        String::FormatFixed(text, format, "FetchData", static_cast<long long>(piece->offset),
                            static_cast<long long>(piece->length));
    }
    else
    {
        String::FormatFixed(text, format, "FetchData");
    }
    Debug::PushError(kErrorFetch, text, Debug::FACILITY_ARCHIVE);
}

// After a failed write on this thread: its request hears when the disk was full.
void NoteDiskFull(StorageRequest* request)
{
    if (IsDiskFullError(Debug::GetLastError()))
    {
        request->NoteWriteError(kWriteErrorDiskFull);
    }
}

void CompleteWrite(void* request, bool failed)
{
    static_cast<StorageRequest*>(request)->CompletePart(failed);
}
} // namespace

// The file's write queue: its chunks go to the file's current backing store, and the
// storage thread keeps the file alive while it writes them.
class StreamedStorageFile::WriteQueue final : public StorageWriteQueue
{
public:
    explicit WriteQueue(StreamedStorageFile& file) : StorageWriteQueue(file.Key(), nullptr, CompleteWrite), m_file(file)
    {
    }

protected:
    bool WriteChunk(const u8* bytes, const ChunkWrite& write) override
    {
        Debug::SetLastError(0);
        const bool written = bytes != nullptr && m_file.WriteToStore(bytes, write.offset, write.size);
        if (!written && write.request != nullptr)
        {
            NoteDiskFull(static_cast<StorageRequest*>(write.request));
        }
        return written;
    }
    Lock::RefCounted* Owner() override { return &m_file; }
    void OnIdle() override { m_file.FlushStoreBitfield(); }

private:
    StreamedStorageFile& m_file;
};

// Writes a piece into the backing store from the buffer it arrives in while the rest of
// it still comes: the whole chunks of the checked prefix, in writes of at least
// minWrite bytes. A failed write only leaves its chunks missing. For a range fetched
// ahead, the readers waiting for it learn after each write how far it is local.
class StreamedStorageFile::LongRangeWriter final : public Streaming::Transport::FetchProgress
{
public:
    LongRangeWriter(StreamedStorageFile& file, const u8* buffer, u64 offset, u64 length, u64 minWrite,
                    const ReadAheadRange* ahead = nullptr)
        : m_file(file), m_buffer(buffer), m_offset(offset), m_length(length), m_minWrite(minWrite), m_ahead(ahead),
          m_asked(std::chrono::steady_clock::now())
    {
    }

    void OnFilled(u64 filled) override
    {
        if (m_ahead != nullptr && !m_heard)
        {
            // The read-ahead learns the link's round trip from its requests' first bytes.
            m_heard = true;
            m_file.m_ahead.OnFirstByte(std::chrono::duration<double>(std::chrono::steady_clock::now() - m_asked).count());
        }
        const u64 c = m_file.m_chunkSize;
        const u64 end = filled >= m_length ? m_length : filled - filled % c;
        if (end == m_length || end - m_written >= m_minWrite)
        {
            WriteTo(end);
        }
    }
    // The rest, once the whole piece is in the buffer.
    void Finish() { WriteTo(m_length); }
    [[nodiscard]] bool Failed() const { return m_failed; }
    // A range fetched ahead stops between parts once its file's last close came.
    bool Abandoned() override { return m_ahead != nullptr && m_file.m_ahead.IsStopped(); }

private:
    void WriteTo(u64 end)
    {
        if (end > m_written)
        {
            m_failed = !m_file.WriteToStore(m_buffer + m_written, m_offset + m_written,
                                            static_cast<u32>(end - m_written)) ||
                       m_failed;
            m_written = end;
            if (m_ahead != nullptr && !m_failed)
            {
                m_file.m_ahead.Advance(*m_ahead, m_offset + m_written, true);
                m_file.TopUpReadAhead(); // the next range goes out while this one still comes
            }
        }
    }

    StreamedStorageFile& m_file;
    const u8* m_buffer;
    u64 m_offset;
    u64 m_length;
    u64 m_minWrite;
    const ReadAheadRange* m_ahead;
    std::chrono::steady_clock::time_point m_asked;
    bool m_heard = false;
    u64 m_written = 0;
    bool m_failed = false;
};

StreamedStorageFile::StreamedStorageFile(u32 key, u32 chunkSize)
    : m_key(key), m_chunkSize(chunkSize), m_writes(std::make_unique<WriteQueue>(*this))
{
}

StreamedStorageFile::~StreamedStorageFile()
{
    {
        std::lock_guard<std::recursive_mutex> lock(StorageMutex());
        if (g_files != nullptr)
        {
            const auto found = g_files->find(m_key);
            if (found != g_files->end() && found->second == this)
            {
                g_files->erase(found);
            }
        }
    }
    // Chunks still queued are dropped: they are downloaded again when read.
    m_writes.reset();
}

bool StreamedStorageFile::HasBackingStore() const
{
    std::shared_lock lock(m_storeLock);
    return m_store != nullptr;
}

bool StreamedStorageFile::IsRangeLocal(u64 offset, u64 size)
{
    const bool local = IsStoredLocally(offset, size);
    if (!local || offset != 0 || size < Size() || m_completeRecorded.load())
    {
        return local;
    }
    // A reader that finds the whole file local may keep it for long (extraction, a
    // slow start): it is recorded on disk before the answer.
    FlushStoreBitfield();
    m_completeRecorded.store(true);
    return true;
}

void StreamedStorageFile::FlushStoreBitfield()
{
    std::unique_lock lock(m_storeLock);
    if (m_store != nullptr)
    {
        (void)m_store->FlushBitfield();
    }
}

u64 StreamedStorageFile::GetLocalAmountInRange(u64 offset, u64 amount)
{
    std::shared_lock lock(m_storeLock);
    return m_store != nullptr ? m_store->GetLocalAmountInRange(offset, amount) : 0;
}

bool StreamedStorageFile::MarkRangeRemote(u64 offset, u64 amount)
{
    std::unique_lock lock(m_storeLock);
    m_completeRecorded.store(false);
    return m_store != nullptr && m_store->MarkRangeRemote(offset, amount);
}

bool StreamedStorageFile::Matches(const char* path, u64 size, u32 version)
{
    std::shared_lock lock(m_storeLock);
    return m_store != nullptr && m_store->Matches(path, size, version);
}

bool StreamedStorageFile::IsComplete()
{
    return IsRangeLocal(0, Size());
}

bool StreamedStorageFile::ReadLocal(void* buffer, u64 offset, u64 count)
{
    std::shared_lock lock(m_storeLock);
    return buffer != nullptr && m_store != nullptr && m_store->Read(buffer, offset, count);
}

bool StreamedStorageFile::WriteLocal(const void* buffer, u64 offset, u32 count)
{
    return buffer != nullptr && WriteToStore(buffer, offset, count);
}

bool StreamedStorageFile::MatchesVersion(u32 version)
{
    std::shared_lock lock(m_storeLock);
    return m_store != nullptr && m_store->MatchesVersion(version);
}

bool StreamedStorageFile::ReadRemote(const StorageRange& range, void* buffer)
{
    const u64 size = Size();
    if (buffer == nullptr || range.offset < 0 || range.size <= 0 || static_cast<u64>(range.offset) >= size ||
        static_cast<u64>(range.size) > size - static_cast<u64>(range.offset))
    {
        return false;
    }
    return ReadRemote(buffer, static_cast<u64>(range.offset), static_cast<u64>(range.size));
}

void StreamedStorageFile::SetBacking(std::unique_ptr<BackingStore> store, u64 size)
{
    std::unique_lock lock(m_storeLock);
    m_size.store(size);
    if (store != m_store)
    {
        m_store = std::move(store);
        m_completeRecorded.store(false);
    }
}

void StreamedStorageFile::ResetCacheSource()
{
    std::unique_lock lock(m_storeLock);
    m_cache = std::make_unique<CacheSource>();
}

void StreamedStorageFile::ResetHttpSource(u32 fileId, u64 size)
{
    std::unique_lock lock(m_storeLock);
    m_http = std::make_shared<HttpSource>(fileId, size);
    m_ahead.SetPartBytes(m_http->PartBytes());
}

bool StreamedStorageFile::WriteToStore(const void* bytes, u64 offset, u32 size)
{
    std::unique_lock lock(m_storeLock);
    return m_store != nullptr && m_store->Write(bytes, offset, size);
}

bool StreamedStorageFile::ReadRemote(void* buffer, u64 offset, u64 count, Streaming::Transport::FetchProgress* progress,
                                     bool speculative)
{
    // Counted before the source is looked at: a shutdown that took the source away
    // waits only for downloads that still found it.
    g_downloads.fetch_add(1);
    std::shared_ptr<HttpSource> http;
    {
        std::shared_lock lock(m_storeLock);
        http = m_http;
    }
    // The download runs without the lock: the storage thread keeps writing meanwhile.
    const bool read = http != nullptr && http->Read(buffer, offset, count, progress, speculative);
    g_downloads.fetch_sub(1);
    return read;
}

bool StreamedStorageFile::ClassifyRange(u64 p, u64 length, StorageRange& range)
{
    std::shared_lock lock(m_storeLock);
    range = {};
    if (m_store == nullptr)
    {
        return false;
    }
    range.offset = static_cast<i64>(p);
    range.size = static_cast<i64>(length);
    (void)m_store->SkipLocalPrefix(range);
    if (m_cache != nullptr)
    {
        // The cache source reports progress while it trims; it never has bytes yet.
        for (int guard = 0; guard < 64 && m_cache->SkipLocalPrefix(range); ++guard)
        {
        }
    }
    (void)m_store->GetMissingRun(range);
    if (m_cache != nullptr)
    {
        (void)m_cache->GetMissingRun(range);
    }
    m_store->AlignRangeToChunks(range);
    range.reachesEnd = range.offset + range.size >= static_cast<i64>(p + length);
    return range.reachesEnd;
}

StoragePiece StreamedStorageFile::ClassifyPiece(u64 p, u64 r, const StorageRange& range, u32 chunkSize)
{
    StoragePiece piece{p, r, chunkSize, StoragePiece::PIECE_NONE};
    const i64 position = static_cast<i64>(p);
    if (position < range.offset)
    {
        piece.kind = StoragePiece::PIECE_LOCAL;
        piece.length = std::min<u64>(r, static_cast<u64>(range.offset - position));
        return piece;
    }
    if (position == range.offset && range.size == 0)
    {
        piece.kind = StoragePiece::PIECE_LOCAL;
        return piece;
    }
    const i64 end = range.offset + range.size;
    piece.length = end > position ? std::min<u64>(r, static_cast<u64>(end - position)) : 0;
    const u64 c = chunkSize;
    if (p % c != 0 || piece.length < c)
    {
        piece.kind = StoragePiece::PIECE_REMOTE_UNALIGNED;
        piece.length = std::min<u64>(piece.length, c - p % c);
    }
    else
    {
        piece.kind = StoragePiece::PIECE_REMOTE_ALIGNED;
        piece.length -= piece.length % c;
    }
    return piece;
}

bool StreamedStorageFile::FetchData(u64 offset, u64& count, void* buffer, u64 ahead)
{
    const u64 size = Size();
    if (buffer == nullptr || offset >= size)
    {
        return false;
    }
    count = std::min(count, size - offset);
    u64 aheadEnd = offset + std::max(count, std::min({ahead, size - offset, count + kReadAheadBytes}));
    aheadEnd = std::max(aheadEnd, FirstReadReach(offset, count));
    if (!HasBackingStore())
    {
        return ReadRemote(buffer, offset, count);
    }
    const u64 end = offset + count;
    u64 cut = end; // where the slices other threads fetch for this read begin
    if (PlanReadAhead(offset, count, ahead))
    {
        aheadEnd = end; // the chunks past the read are on their way already
    }
    else
    {
        cut = QueueReadSlices(offset, count);
    }
    auto* bytes = static_cast<u8*>(buffer);
    // Chunks fetched ahead are local once their fetch is back (or missing when it failed),
    // and chunks that came but still wait for the writer once it wrote them: neither is
    // downloaded again.
    m_ahead.WaitFor(offset, cut);
    WaitForQueuedWrites(offset, cut - offset);
    if (!ReadThrough(bytes, offset, cut - offset, cut < end ? cut : aheadEnd))
    {
        return false;
    }
    if (cut == end)
    {
        return true;
    }
    m_ahead.WaitFor(cut, end);
    WaitForQueuedWrites(cut, end - cut);
    return ReadThrough(bytes + (cut - offset), cut, end - cut, aheadEnd);
}

u64 StreamedStorageFile::FirstReadReach(u64 offset, u64 count)
{
    const u64 size = Size();
    // Read first, so that the reads after the first write nothing shared.
    if (m_readBefore.load(std::memory_order_relaxed) || m_readBefore.exchange(true) || !IsReadAheadEnabled() ||
        size < kEarlyConnectionFileBytes || count >= kReadSliceBytes)
    {
        return offset + count;
    }
    const u64 c = m_chunkSize;
    return std::min(size, (offset - offset % c) + kReadSliceBytes);
}

u64 StreamedStorageFile::QueueReadSlices(u64 offset, u64 count)
{
    const u64 end = offset + count;
    if (!IsReadAheadEnabled() || IsStoredLocally(offset, count))
    {
        return end;
    }
    std::vector<ReadAheadRange> slices = CutIntoSlices(offset, count, Size(), m_chunkSize);
    if (slices.size() < 2)
    {
        return end;
    }
    // The first slice is this thread's; the others go to the read-ahead threads.
    slices.erase(slices.begin());
    m_ahead.AddFlights(slices);
    QueueAhead(slices);
    return slices.front().start;
}

bool StreamedStorageFile::ReadThrough(u8* bytes, u64 offset, u64 count, u64 aheadEnd)
{
    StorageRange range{-1, 0, 0, false}; // ends before every position: classified at once
    u64 p = offset;
    u64 done = 0;
    u64 remaining = count;
    while (remaining > 0)
    {
        if (static_cast<i64>(p) >= range.offset + range.size)
        {
            (void)ClassifyRange(p, remaining, range);
        }
        const StoragePiece piece = ClassifyPiece(p, remaining, range, m_chunkSize);
        // Inside a chunk, or whole chunks the reader reads on past: the missing chunks
        // that follow come in the same request. A piece longer than the pool goes
        // straight into the read as usual.
        const bool runs = piece.kind == StoragePiece::PIECE_REMOTE_UNALIGNED ||
                          (piece.kind == StoragePiece::PIECE_REMOTE_ALIGNED && aheadEnd > p + piece.length &&
                           piece.length < u64{ChunkBufferPool::kMaxRun} * m_chunkSize);
        if (piece.length > 0 && runs)
        {
            const i64 served = FetchRun(bytes + done, p, remaining, aheadEnd);
            if (served < 0)
            {
                PushFetchError(piece.kind == StoragePiece::PIECE_REMOTE_ALIGNED
                                   ? "%s - fail to fetch remote aligned data: offset %lld amount %lld"
                                   : "%s - fail to fetch remote unaligned data: offset %lld amount %lld",
                               &piece);
                return false;
            }
            if (served > 0)
            {
                p += static_cast<u64>(served);
                done += static_cast<u64>(served);
                remaining -= static_cast<u64>(served);
                continue; // the current range still tells what follows
            }
        }
        bool fetched = false;
        const char* failure = nullptr;
        switch (piece.length == 0 ? StoragePiece::PIECE_NONE : piece.kind)
        {
        case StoragePiece::PIECE_LOCAL:
        {
            std::shared_lock lock(m_storeLock);
            fetched = m_store != nullptr && m_store->Read(bytes + done, p, piece.length);
            failure = "%s - fail to fetch local data: offset %lld amount %lld";
            break;
        }
        case StoragePiece::PIECE_REMOTE_ALIGNED:
            fetched = FetchRemoteAligned(bytes + done, p, piece.length);
            failure = "%s - fail to fetch remote aligned data: offset %lld amount %lld";
            break;
        case StoragePiece::PIECE_REMOTE_UNALIGNED:
            fetched = FetchRemoteUnaligned(bytes + done, p, piece.length);
            failure = "%s - fail to fetch remote unaligned data: offset %lld amount %lld";
            break;
        default:
            PushFetchError("%s - invalid chunk state", nullptr);
            return false;
        }
        if (!fetched)
        {
            PushFetchError(failure, &piece);
            return false;
        }
        p += piece.length;
        done += piece.length;
        remaining -= piece.length;
    }
    return true;
}

void StreamedStorageFile::WaitForQueuedWrites(u64 offset, u64 count)
{
    if (IsStoredLocally(offset, count))
    {
        return;
    }
    // The reader helps the writer rather than wait for its turn; bounded, in case the
    // disk hangs (the chunks then count as missing, as before they were queued).
    Time::AwakeStopwatch waited;
    while (m_writes->HasQueued(offset, count) && waited.ElapsedMs() < kQueuedWriteWaitMs)
    {
        if (!FlushQueuedWrites(*m_writes, kStoragePassBytes))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

bool StreamedStorageFile::PlanReadAhead(u64 offset, u64 count, u64 ahead)
{
    thread_local std::vector<ReadAheadRange> ranges;
    ranges.clear();
    if (!IsReadAheadEnabled() || !m_ahead.OnRead(offset, count, ahead, Size(), m_chunkSize, ranges))
    {
        return false;
    }
    QueueAhead(ranges);
    return true;
}

void StreamedStorageFile::TopUpReadAhead()
{
    thread_local std::vector<ReadAheadRange> ranges;
    ranges.clear();
    if (IsReadAheadEnabled() && m_ahead.TopUp(ranges))
    {
        QueueAhead(ranges);
    }
}

void StreamedStorageFile::QueueAhead(const std::vector<ReadAheadRange>& ranges)
{
    for (const ReadAheadRange& range : ranges)
    {
        if (IsStoredLocally(range.start, range.end - range.start))
        {
            m_ahead.Done(range);
            continue;
        }
        ReadAheadTask task;
        task.owner = this;
        task.run = [file = Lock::RefPtr<StreamedStorageFile>(this), range](bool run) {
            if (run)
            {
                file->FetchAhead(range);
            }
            file->m_ahead.Done(range);
            if (run)
            {
                file->TopUpReadAhead();
            }
        };
        if (!QueueReadAhead(std::move(task)))
        {
            m_ahead.Done(range);
        }
    }
}

void StreamedStorageFile::FetchAhead(const ReadAheadRange& range)
{
    // Whole chunks, each run of missing ones in one request, written (and so marked
    // local) as their checked parts arrive; a failed run ends the fetch, and the reader
    // downloads what is still missing itself.
    thread_local std::vector<u8> buffer;
    u64 p = range.start;
    while (p < range.end && !m_ahead.IsStopped())
    {
        StorageRange missing;
        (void)ClassifyRange(p, range.end - p, missing);
        if (missing.size <= 0 || static_cast<u64>(missing.offset) >= range.end)
        {
            return;
        }
        const u64 start = static_cast<u64>(missing.offset);
        const u64 length = std::min<u64>(static_cast<u64>(missing.size), range.end - start);
        m_ahead.Advance(range, start); // what lies before the run is local
        if (buffer.size() < length)
        {
            buffer.resize(static_cast<size_t>(length));
        }
        LongRangeWriter writer(*this, buffer.data(), start, length, 0, &range);
        if (!ReadRemote(buffer.data(), start, length, &writer, true))
        {
            return;
        }
        writer.Finish();
        if (writer.Failed())
        {
            return;
        }
        p = start + length;
    }
}

bool StreamedStorageFile::IsStoredLocally(u64 offset, u64 size) const
{
    std::shared_lock lock(m_storeLock);
    return m_store != nullptr && m_store->IsRangeLocal(offset, size);
}

void StreamedStorageFile::StopReadAhead()
{
    m_ahead.SetStopped(true);
    CancelReadAhead(this);
    m_ahead.WaitIdle();
    m_ahead.SetStopped(false);
}

i64 StreamedStorageFile::FetchRun(u8* buffer, u64 p, u64 remaining, u64 aheadEnd)
{
    const u64 c = m_chunkSize;
    const u64 start = p - p % c;
    const u64 end = std::max(p + remaining, aheadEnd); // within the file: FetchData cut both
    const u64 chunks = (end - start + c - 1) / c;
    if (chunks < 2 && aheadEnd <= p + remaining)
    {
        return 0; // the piece is the whole run
    }
    StorageRange range;
    (void)ClassifyRange(start, std::min<u64>(chunks, ChunkBufferPool::kMaxRun) * c, range);
    if (range.offset != static_cast<i64>(start) || range.size <= static_cast<i64>(p - start))
    {
        return 0; // another reader made it local meanwhile: the plain path sorts it out
    }
    ChunkBufferPool& pool = GetChunkBufferPool();
    const u64 n = (static_cast<u64>(range.size) + c - 1) / c;
    ChunkPoolGuard slots(pool, pool.AllocateExact(static_cast<u32>(n)));
    u8* bytes = pool.BufferOf(slots.Ticket());
    if (bytes == nullptr || pool.ChunkSize() < c)
    {
        return 0; // no room for the run: piece by piece as usual
    }
    if (!ReadRemote(bytes, start, static_cast<u64>(range.size)))
    {
        return -1;
    }
    const u64 runEnd = start + static_cast<u64>(range.size);
    const u64 served = std::min(remaining, runEnd - p);
    std::memcpy(buffer, bytes + (p - start), static_cast<size_t>(served));
    const u64 readEnd = p + remaining;
    // The whole chunks of the read are queued for writing; the chunks the reader comes
    // to next (from the one the read ends in) go to disk before it asks, since a queued
    // write is not local yet and they would be downloaded again. A failed write only
    // leaves them missing.
    const u64 queued = runEnd <= readEnd ? runEnd - start : readEnd - readEnd % c - start;
    if (queued > 0)
    {
        QueueWrite(nullptr, start, static_cast<u32>(queued), slots.Ticket(), true);
    }
    if (start + queued < runEnd)
    {
        const u32 now = static_cast<u32>(runEnd - start - queued);
        {
            std::lock_guard<std::recursive_mutex> lock(StorageMutex());
            Streaming::GetDownloadStatistics().AddReceivedBytes(now);
        }
        (void)WriteToStore(bytes + queued, start + queued, now);
    }
    return static_cast<i64>(served);
}

bool StreamedStorageFile::FetchRemoteUnaligned(u8* buffer, u64 p, u64 length)
{
    StorageRange range{static_cast<i64>(p), static_cast<i64>(length), 0, false};
    {
        std::shared_lock lock(m_storeLock);
        if (m_http == nullptr)
        {
            return false;
        }
        if (m_store != nullptr)
        {
            m_store->AlignRangeToChunks(range);
        }
    }
    ChunkBufferPool& pool = GetChunkBufferPool();
    ChunkPoolGuard slot(pool, pool.AllocateBestRun(1));
    u8* bytes = pool.BufferOf(slot.Ticket());
    // A slot shorter than the chunk (the pool still holds runs of an older size) is none.
    if (bytes == nullptr || pool.ChunkSize() < static_cast<u64>(range.size) || range.offset > static_cast<i64>(p))
    {
        return false;
    }
    if (!ReadRemote(bytes, static_cast<u64>(range.offset), static_cast<u64>(range.size)))
    {
        return false;
    }
    std::memcpy(buffer, bytes + (p - static_cast<u64>(range.offset)), length);
    QueueWrite(nullptr, static_cast<u64>(range.offset), static_cast<u32>(range.size), slot.Ticket(), true);
    return true;
}

bool StreamedStorageFile::FetchRemoteAligned(u8* buffer, u64 p, u64 length)
{
    if (length > UINT32_MAX)
    {
        return false;
    }
    const u64 n = (length + m_chunkSize - 1) / m_chunkSize;
    if (n > ChunkBufferPool::kMaxRun)
    {
        // Longer than the pool: this thread writes it, as it arrives.
        LongRangeWriter writer(*this, buffer, p, length, kLongRangeWriteBytes);
        if (!ReadRemote(buffer, p, length, &writer))
        {
            return false;
        }
        writer.Finish();
        return true;
    }
    if (!ReadRemote(buffer, p, length))
    {
        return false;
    }
    ChunkBufferPool& pool = GetChunkBufferPool();
    ChunkPoolGuard slots(pool, pool.AllocateExact(static_cast<u32>(n)));
    u8* bytes = pool.BufferOf(slots.Ticket());
    if (bytes == nullptr || pool.ChunkSize() < m_chunkSize)
    {
        // No room to wait in: this thread writes the chunks itself; a failed write only
        // leaves them missing.
        (void)WriteToStore(buffer, p, static_cast<u32>(length));
        return true;
    }
    std::memcpy(bytes, buffer, length);
    QueueWrite(nullptr, p, static_cast<u32>(length), slots.Ticket(), false);
    return true;
}

void StreamedStorageFile::QueueWrite(StorageRequest* request, u64 offset, u32 size, u32 ticket, bool counted)
{
    ChunkBufferPool& pool = GetChunkBufferPool();
    if (counted)
    {
        std::lock_guard<std::recursive_mutex> lock(StorageMutex());
        Streaming::GetDownloadStatistics().AddReceivedBytes(size);
    }
    const u32 held = pool.AddRef(ticket, 0, size);
    if (request != nullptr)
    {
        request->AddPending();
    }
    ChunkWrite write;
    write.request = request;
    write.ticket = held;
    write.offset = offset;
    write.size = size;
    if (held != 0 && m_writes->Queue(write))
    {
        return;
    }
    // The storage thread is gone (or the slots cannot take one more hold): write here.
    if (held != 0)
    {
        pool.Release(held);
    }
    Debug::SetLastError(0);
    const bool written = WriteToStore(pool.BufferOf(ticket), offset, size);
    if (request != nullptr)
    {
        if (!written)
        {
            NoteDiskFull(request);
        }
        request->CompletePart(!written);
    }
}

bool StreamedStorageFile::FlushAll(unsigned waitMs)
{
    Time::AwakeStopwatch waited;
    while (!FlushQueuedWrites(*m_writes, kFlushAllBytes) && !m_writes->IsIdle())
    {
        if (waited.ElapsedMs() >= waitMs)
        {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::unique_lock lock(m_storeLock);
        if (m_store != nullptr)
        {
            (void)m_store->FlushBitfield();
        }
    }
    return m_writes->IsIdle();
}

void StreamedStorageFile::CloseBacking()
{
    StopReadAhead();
    (void)FlushAll(5000);
    std::unique_lock lock(m_storeLock);
    if (m_store != nullptr)
    {
        (void)m_store->Close();
        m_store.reset();
    }
    m_http.reset();
    m_cache.reset();
}

Lock::RefPtr<StreamedStorageFile> AcquireStorageFile(u32 key, bool existingOnly)
{
    if (key == 0)
    {
        return {};
    }
    std::lock_guard<std::recursive_mutex> lock(StorageMutex());
    if (g_files == nullptr || IsStorageStopping())
    {
        return {};
    }
    const auto found = g_files->find(key);
    if (found != g_files->end() && Lock::RefCounted::AddRefIfAlive(found->second))
    {
        return Lock::RefPtr<StreamedStorageFile>::Adopt(found->second);
    }
    if (existingOnly)
    {
        return {};
    }
    auto* file = new (std::nothrow) StreamedStorageFile(key, GetChunkBufferPool().ConfiguredChunkSize());
    if (file == nullptr)
    {
        return {};
    }
    (*g_files)[key] = file; // replaces one whose last reference is going
    return Lock::RefPtr<StreamedStorageFile>(file);
}

bool IsStorageFileOpen(u32 key)
{
    std::lock_guard<std::recursive_mutex> lock(StorageMutex());
    return g_files != nullptr && g_files->count(key) != 0 && IsStorageStarted();
}

void ForEachStorageFile(void (*fn)(StreamedStorageFile& file, void* context), void* context)
{
    std::vector<Lock::RefPtr<StreamedStorageFile>> files;
    {
        std::lock_guard<std::recursive_mutex> lock(StorageMutex());
        if (g_files == nullptr)
        {
            return;
        }
        for (const auto& [key, file] : *g_files)
        {
            if (Lock::RefCounted::AddRefIfAlive(file))
            {
                files.push_back(Lock::RefPtr<StreamedStorageFile>::Adopt(file));
            }
        }
    }
    for (const auto& file : files)
    {
        fn(*file, context);
    }
}

void StartStorageFiles()
{
    std::lock_guard<std::recursive_mutex> lock(StorageMutex());
    if (g_files == nullptr)
    {
        g_files = new std::map<u32, StreamedStorageFile*>;
    }
    StartReadAheadThreads();
}

void StopStorageFiles()
{
    // Fetches ahead are dropped first: nobody is left to read what they would bring.
    StopReadAheadThreads();
    std::vector<Lock::RefPtr<StreamedStorageFile>> alive;
    std::map<u32, StreamedStorageFile*>* files = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(StorageMutex());
        files = g_files;
        g_files = nullptr;
        if (files == nullptr)
        {
            return;
        }
        for (const auto& [key, file] : *files)
        {
            if (Lock::RefCounted::AddRefIfAlive(file))
            {
                alive.push_back(Lock::RefPtr<StreamedStorageFile>::Adopt(file));
            }
        }
    }
    delete files;
    // Files somebody still holds keep their records, but not their partial files; their
    // HTTP sources go too, so only downloads already running remain to wait for.
    for (const auto& file : alive)
    {
        file->CloseBacking();
    }
    Time::AwakeStopwatch waited;
    while (g_downloads.load() != 0 && waited.ElapsedMs() < kDownloadDrainLimitMs)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
} // namespace Halvorne::Storage
