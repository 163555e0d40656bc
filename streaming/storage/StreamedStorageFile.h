#pragma once
// The storage file of one manifest file while anything uses it: its size, its backing
// store (the partial file on disk), its cache and HTTP sources, and the write queue of
// downloaded chunks that "Streaming Storage Thread" writes to the backing store.
//
// Reads (FetchData) split a range into local pieces, read from the backing store, and
// remote ones, downloaded on the reading thread and queued for writing (a piece longer
// than the chunk pool is written by the reading thread itself, chunk group by chunk
// group as its checked bytes arrive); the request queue's worker makes ranges local
// through ProcessRequest (requests queued one behind the other for adjacent ranges of
// a file come in one range request). Reads that run through the file in order start
// read-ahead (ReadAheadTracker): the read-ahead threads fetch the chunks past them,
// several ranges at once, writing each checked part as it arrives, and a read of
// chunks still on their way waits for them.
//
// Storage files live in a registry by file id while the storage side runs; the
// registry keeps plain pointers, and a file leaves it when its last reference goes.
// The backing store and its bitfield are guarded by the file's own reader-writer lock:
// many reads of one file run at once, writes to its disk file exclude them, and the
// storage mutex is never held across disk work.

#include "streaming/partial/StorageSource.h"
#include "streaming/storage/ReadAheadTracker.h"
#include "streaming/storage/StorageService.h"
#include "streaming/storage/StorageSources.h"
#include "streaming/storage/StorageThread.h"

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <span>
#include <vector>

namespace Halvorne::Storage
{
// One piece of a read.
struct StoragePiece
{
    enum Kind : u32
    {
        PIECE_NONE = 0,
        PIECE_LOCAL = 1,
        PIECE_REMOTE_ALIGNED = 2,
        PIECE_REMOTE_UNALIGNED = 3,
    };
    u64 offset = 0;
    u64 length = 0;
    u32 chunkSize = 0;
    u32 kind = PIECE_NONE;
};

class StreamedStorageFile final : public StorageFile
{
public:
    StreamedStorageFile(u32 key, u32 chunkSize);
    ~StreamedStorageFile() override;

    [[nodiscard]] bool HasBackingStore() const override;
    [[nodiscard]] u64 Size() const override { return m_size.load(); }
    [[nodiscard]] bool IsRangeLocal(u64 offset, u64 size) override;
    [[nodiscard]] u64 GetLocalAmountInRange(u64 offset, u64 amount) override;
    [[nodiscard]] bool MarkRangeRemote(u64 offset, u64 amount) override;
    [[nodiscard]] ProcessResult ProcessRequest(StorageRequest* request,
                                               std::span<StorageRequest* const> followers) override;

    [[nodiscard]] u32 Key() const { return m_key; }
    [[nodiscard]] u32 ChunkSize() const { return m_chunkSize; }
    // Reads count bytes at offset into buffer, downloading what is missing; count is cut
    // at the end of the file. ahead: the reader goes on reading through that many bytes
    // from offset (0: unknown), so a download may bring the missing chunks among them
    // with this read. One error record per failed piece.
    [[nodiscard]] bool FetchData(u64 offset, u64& count, void* buffer, u64 ahead = 0);
    // The store (may be null) becomes the backing store, deleting a different old one.
    void SetBacking(std::unique_ptr<BackingStore> store, u64 size);
    void ResetCacheSource();
    void ResetHttpSource(u32 fileId, u64 size);
    [[nodiscard]] bool Matches(const char* path, u64 size, u32 version);
    [[nodiscard]] bool IsComplete();
    // The backing store's own operations, false without one: a read of local bytes, a
    // chunk write (whole chunks from a chunk boundary, or the short last one), and
    // whether it holds data of the file version.
    [[nodiscard]] bool ReadLocal(void* buffer, u64 offset, u64 count);
    [[nodiscard]] bool WriteLocal(const void* buffer, u64 offset, u32 count);
    [[nodiscard]] bool MatchesVersion(u32 version);
    // The HTTP source's download of the range into buffer (range.size bytes); false
    // without an HTTP source and for a range that is empty or not inside the file.
    [[nodiscard]] bool ReadRemote(const StorageRange& range, void* buffer);
    // Writes every queued chunk (waiting up to waitMs for a writer that holds the
    // queue), then the bitfield; false when chunks are still queued.
    bool FlushAll(unsigned waitMs);
    // Shutdown: flushes, then closes and deletes the backing store (its lock file goes).
    void CloseBacking();
    // Drops the fetches ahead still queued for this file and waits for the running ones
    // (the last close of the file: nothing will read what they bring). The caller holds
    // a reference.
    void StopReadAhead();
    // The classification of one piece (exposed for tests of the read arithmetic).
    [[nodiscard]] static StoragePiece ClassifyPiece(u64 p, u64 r, const StorageRange& range, u32 chunkSize);

private:
    class WriteQueue;
    class LongRangeWriter;
    class RunWriter;
    struct JoinedPart;

    // The followers whose missing chunks continue the run [runStart, runEnd) that ends
    // the request's range at requestEnd, in order, as long as they follow on and the
    // run stays within the pool's longest run: appended to parts, each with the part of
    // its range the run holds. The end of the run with theirs.
    [[nodiscard]] u64 JoinFollowers(std::span<StorageRequest* const> followers, u64 requestEnd, u64 runStart, u64 runEnd,
                                    std::vector<JoinedPart>& parts);
    [[nodiscard]] bool ClassifyRange(u64 p, u64 length, StorageRange& range);
    [[nodiscard]] bool FetchRemoteAligned(u8* buffer, u64 p, u64 length);
    [[nodiscard]] bool FetchRemoteUnaligned(u8* buffer, u64 p, u64 length);
    // A read that misses in the chunk at p and goes on past it, or whose reader goes on
    // up to aheadEnd: downloads the run of missing chunks from that chunk on, up to the
    // read's end or aheadEnd, in one request (as many as the pool holds at once), and
    // fills the read from them. The whole chunks of the read are queued for writing;
    // those from the chunk the read ends in on, when the run goes on past the read, are
    // written here and now, so the reader's next read finds them local. The bytes of
    // the read served from p on; 0 when it did not apply
    // (the caller then fetches the piece as usual); -1 when the download failed.
    [[nodiscard]] i64 FetchRun(u8* buffer, u64 p, u64 remaining, u64 aheadEnd);
    // The missing chunks of [offset, offset + count) from the backing store or the
    // servers, into bytes (the read itself); the reader goes on up to aheadEnd.
    [[nodiscard]] bool ReadThrough(u8* bytes, u64 offset, u64 count, u64 aheadEnd);
    // A long read that misses: all but its first slice (ReadSlices.h) queued for the
    // read-ahead threads and in flight; where they begin, or the read's end when the
    // read goes out as one.
    [[nodiscard]] u64 QueueReadSlices(u64 offset, u64 count);
    // How far the first read of a long file goes on: a fresh connection's first reply
    // comes in two flights once it is longer than TCP's first window (ten segments,
    // less than a chunk), and the second flight carries twice as much, so the chunk
    // after the read's comes in the same round trips (an archive's first file after its
    // header). Later reads go on as far as they say; with read-ahead off, all do.
    [[nodiscard]] u64 FirstReadReach(u64 offset, u64 count);
    // Notes the read with the read-ahead plan and queues the fetches it hands out; true
    // while the reads run sequentially.
    bool PlanReadAhead(u64 offset, u64 count, u64 ahead);
    // The ranges the read-ahead plan hands out now that bytes in flight arrived, queued.
    void TopUpReadAhead();
    void QueueAhead(const std::vector<ReadAheadRange>& ranges);
    // On a read-ahead thread: the missing chunks of range.
    void FetchAhead(const ReadAheadRange& range);
    [[nodiscard]] bool IsStoredLocally(u64 offset, u64 size) const;
    // Until no queued write holds bytes of the range (writing them here when the writer
    // is not at it), within a bound.
    void WaitForQueuedWrites(u64 offset, u64 count);
    [[nodiscard]] bool ReadRemote(void* buffer, u64 offset, u64 count,
                                  Streaming::Transport::FetchProgress* progress = nullptr, bool speculative = false);
    // Queues size bytes of the ticket's slots (the caller keeps its own hold) for
    // writing at offset; when the storage thread does not take them they are written
    // here and now. A request gets one completion share for the write.
    void QueueWrite(StorageRequest* request, u64 offset, u32 size, u32 ticket, bool counted);
    [[nodiscard]] bool WriteToStore(const void* bytes, u64 offset, u32 size);
    // Records the chunks written so far (data first, then the bitfield).
    void FlushStoreBitfield();

    const u32 m_key;
    const u32 m_chunkSize;
    std::atomic<u64> m_size{0};
    mutable std::shared_mutex m_storeLock; // the backing store, the sources and the bitfield
    std::unique_ptr<BackingStore> m_store;
    std::unique_ptr<CacheSource> m_cache;
    std::shared_ptr<HttpSource> m_http; // copied out for a download, which runs without the lock
    std::unique_ptr<WriteQueue> m_writes;
    std::atomic<bool> m_completeRecorded{false}; // the whole file was found local and flushed
    std::atomic<bool> m_readBefore{false};       // a read came already (FirstReadReach)
    ReadAheadTracker m_ahead;
};

// The registry. Acquire: the storage file of key with a reference, made when missing
// unless existingOnly; empty for key 0 and while the storage side is not running or is
// stopping.
[[nodiscard]] Lock::RefPtr<StreamedStorageFile> AcquireStorageFile(u32 key, bool existingOnly);
[[nodiscard]] bool IsStorageFileOpen(u32 key);
void ForEachStorageFile(void (*fn)(StreamedStorageFile& file, void* context), void* context);
// The registry exists from here (the storage thread runs first).
void StartStorageFiles();
// Ends the registry: every storage file still referenced is flushed and closed (its
// later reads fail), and downloads still running are waited for.
void StopStorageFiles();
} // namespace Halvorne::Storage
