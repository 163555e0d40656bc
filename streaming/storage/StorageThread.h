#pragma once
// "Streaming Storage Thread": downloaded chunks wait in the chunk buffer pool, queued on
// the write queue of their file, and this one thread writes them to the files' backing
// stores in passes of about a megabyte, reporting each write to whoever queued it.
//
// Every queue change happens under the storage mutex (recursive). The bytes themselves
// are written with the mutex let go, so readers queueing chunks never wait for the
// disk; one writer at a time takes a queue's entries, front first, and an entry leaves
// its queue only once written, so the writes of one file keep their order. The thread
// is joined when it stops: no thread outlives StopStorageThread.

#include "core/base/Types.h"
#include "core/memory/RefCounted.h"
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
    // Leaves the registry (waiting for a write of its own in flight); writes still
    // queued are dropped and reported as failed.
    virtual ~StorageWriteQueue();
    StorageWriteQueue(const StorageWriteQueue&) = delete;
    StorageWriteQueue& operator=(const StorageWriteQueue&) = delete;

    [[nodiscard]] u32 Key() const { return m_key; }
    [[nodiscard]] bool IsRegistered() const { return m_registered; }
    // Queues a write and wakes the thread; false (nothing queued, nothing released)
    // when the storage thread is not running.
    [[nodiscard]] bool Queue(const ChunkWrite& write);
    [[nodiscard]] std::size_t Pending();
    // Queued writes, the one being written included.
    [[nodiscard]] bool IsIdle();
    // Whether a queued write (the one being written included) holds bytes of
    // [offset, offset + size).
    [[nodiscard]] bool HasQueued(u64 offset, u64 size);

protected:
    // Writes one entry's bytes; runs without the storage mutex.
    [[nodiscard]] virtual bool WriteChunk(const u8* bytes, const ChunkWrite& write);
    // What must stay alive while the thread writes this queue (null: the queue's owner
    // keeps it alive and its destructor waits for the write in flight).
    [[nodiscard]] virtual Lock::RefCounted* Owner() { return nullptr; }
    // Runs on the storage thread, without the storage mutex, once the queue has had no
    // writes for a short while after some: the moment to record what was written.
    virtual void OnIdle() {}

private:
    friend bool FlushQueuedWrites(StorageWriteQueue& queue, i64 limit);
    friend bool FlushClaimedWrites(StorageWriteQueue& queue, i64 limit, std::unique_lock<std::recursive_mutex>& lock);
    friend int StorageThreadMain(void*);
    friend void StopStorageThread();
    friend bool AnyIdleDue();
    friend void RunIdleQueues();

    u32 m_key;
    BackingStore* m_store;
    WrittenCallback m_written;
    std::deque<ChunkWrite> m_writes;
    bool m_registered = false;
    bool m_writing = false; // a writer holds the queue's front
    bool m_idleDue = false; // written since its last OnIdle
};

// The thread's body.
int StorageThreadMain(void*);
// Whether a queue waits for its idle call; runs the idle calls that are due.
[[nodiscard]] bool AnyIdleDue();
void RunIdleQueues();
// Starts the thread (once per start); true when it runs.
[[nodiscard]] bool StartStorageThread();
// Stops and joins the thread; chunks still queued stay unwritten. Clears the saved
// chunk progress of partial files.
void StopStorageThread();
[[nodiscard]] bool IsStorageStarted();
// Set from the moment StopStorageThread begins until the next start.
[[nodiscard]] bool IsStorageStopping();
[[nodiscard]] std::recursive_mutex& StorageMutex();
// Writes queued chunks of one queue until just past limit bytes; true when the queue
// is empty afterwards. While another writer holds the queue it writes nothing and
// answers false.
bool FlushQueuedWrites(StorageWriteQueue& queue, i64 limit);
// Counters of outstanding work, kept under the storage mutex. One more: false (and
// unchanged) for a negative counter or one at its largest value. One less: false (and
// unchanged) for a counter at 0 or below; reaching 0 signals the storage thread's
// event, so it looks at its queues again. The zero test reads under the mutex too.
bool IncrementPendingCounter(int& counter);
bool DecrementPendingCounter(int& counter);
[[nodiscard]] bool IsPendingCounterZero(const int& counter);
// How often the storage thread has woken from its wait (diagnostics).
[[nodiscard]] u64 StorageThreadWakeups();

// The bytes a pass of the thread writes before it lets go of the storage mutex.
constexpr i64 kStoragePassBytes = 0x100000;
// How long a queue that was written stays without writes before it counts as idle.
constexpr unsigned kStorageIdleMs = 250;
} // namespace Halvorne::Storage
