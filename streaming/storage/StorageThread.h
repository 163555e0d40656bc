#pragma once
// "Streaming Storage Thread": downloaded chunks wait in the chunk buffer pool, queued on
// the write queue of their file, and this one thread writes them to the files' backing
// stores in passes of about a megabyte, reporting each write to whoever queued it.
//
// Every queue change and every pass happen under the storage mutex (recursive), so a
// queue cannot go away while its chunks are written. The thread is joined when it
// stops: no thread outlives StopStorageThread.

#include "core/base/Types.h"
#include "streaming/partial/StorageSource.h"

#include <deque>
#include <mutex>

namespace Halvorne::Storage
{
struct ChunkWrite
{
    void* request = nullptr; // handed to the queue's callback; may be null
    u32 ticket = 0;          // pool slots holding the bytes; released once written
    u64 offset = 0;
    u32 size = 0;
};

class StorageWriteQueue
{
public:
    using WrittenCallback = void (*)(void* request, bool failed);

    // store may be null: its writes then count as failed.
    StorageWriteQueue(u32 key, BackingStore* store, WrittenCallback written);
    // Leaves the registry; writes still queued are dropped and reported as failed.
    ~StorageWriteQueue();
    StorageWriteQueue(const StorageWriteQueue&) = delete;
    StorageWriteQueue& operator=(const StorageWriteQueue&) = delete;

    [[nodiscard]] u32 Key() const { return m_key; }
    [[nodiscard]] bool IsRegistered() const { return m_registered; }
    // Queues a write and wakes the thread; false (nothing queued, nothing released)
    // when the storage thread is not running.
    [[nodiscard]] bool Queue(const ChunkWrite& write);
    [[nodiscard]] std::size_t Pending();

private:
    friend bool FlushQueuedWrites(StorageWriteQueue& queue, i64 limit);
    friend int StorageThreadMain(void*);
    friend void StopStorageThread();

    u32 m_key;
    BackingStore* m_store;
    WrittenCallback m_written;
    std::deque<ChunkWrite> m_writes;
    bool m_registered = false;
};

// The thread's body.
int StorageThreadMain(void*);
// Starts the thread (once per start); true when it runs.
[[nodiscard]] bool StartStorageThread();
// Stops and joins the thread; chunks still queued stay unwritten. Clears the saved
// chunk progress of partial files.
void StopStorageThread();
[[nodiscard]] bool IsStorageStarted();
[[nodiscard]] std::recursive_mutex& StorageMutex();
// Writes queued chunks of one queue until just past limit bytes; true when the queue
// is empty afterwards.
bool FlushQueuedWrites(StorageWriteQueue& queue, i64 limit);
// The bytes a pass of the thread writes before it lets go of the storage mutex.
constexpr i64 kStoragePassBytes = 0x100000;
} // namespace Halvorne::Storage
