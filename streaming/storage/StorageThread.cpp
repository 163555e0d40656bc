#include "streaming/storage/StorageThread.h"

#include "core/sync/Lock.h"
#include "core/thread/Thread.h"
#include "streaming/partial/PartialFileBase.h"
#include "streaming/storage/ChunkBufferPool.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace Halvorne::Storage
{
namespace
{
using Registry = std::set<std::pair<u32, StorageWriteQueue*>>; // ascending file id first

struct StorageState
{
    std::mutex startLock; // guards started and the thread record
    bool started = false;
    Registry* registry = nullptr; // under the storage mutex
    std::atomic<bool> stop{false};
    Lock::Event* event = nullptr;
    Thread::ThreadRecord* thread = nullptr;
};

StorageState& State()
{
    static auto* state = new StorageState; // outlives late destructors
    return *state;
}

constinit std::atomic<u64> g_wakeups{0};
} // namespace

std::recursive_mutex& StorageMutex()
{
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

StorageWriteQueue::StorageWriteQueue(u32 key, BackingStore* store, WrittenCallback written)
    : m_key(key), m_store(store), m_written(written)
{
    std::lock_guard<std::recursive_mutex> lock(StorageMutex());
    if (State().registry != nullptr && State().registry->emplace(key, this).second)
    {
        m_registered = true;
    }
}

StorageWriteQueue::~StorageWriteQueue()
{
    std::unique_lock<std::recursive_mutex> lock(StorageMutex());
    while (m_writing)
    {
        // The writer comes back for the mutex to finish its entry.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
    if (m_registered && State().registry != nullptr)
    {
        State().registry->erase({m_key, this});
    }
    for (const ChunkWrite& write : m_writes)
    {
        if (write.request != nullptr && m_written != nullptr)
        {
            m_written(write.request, true); // nobody waits for a write that never comes
        }
        if (write.ticket != 0)
        {
            GetChunkBufferPool().Release(write.ticket);
        }
    }
}

bool StorageWriteQueue::Queue(const ChunkWrite& write)
{
    {
        std::lock_guard<std::recursive_mutex> lock(StorageMutex());
        if (!m_registered || State().registry == nullptr || State().stop.load())
        {
            return false;
        }
        m_writes.push_back(write);
        Lock::Event::Set(State().event); // under the mutex: Stop deletes the event under it
    }
    return true;
}

std::size_t StorageWriteQueue::Pending()
{
    std::lock_guard<std::recursive_mutex> lock(StorageMutex());
    return m_writes.size();
}

bool StorageWriteQueue::IsIdle()
{
    std::lock_guard<std::recursive_mutex> lock(StorageMutex());
    return m_writes.empty() && !m_writing;
}

bool StorageWriteQueue::HasQueued(u64 offset, u64 size)
{
    std::lock_guard<std::recursive_mutex> lock(StorageMutex());
    for (const ChunkWrite& write : m_writes)
    {
        if (write.offset < offset + size && offset < write.offset + write.size)
        {
            return true;
        }
    }
    return false;
}

bool StorageWriteQueue::WriteChunk(const u8* bytes, const ChunkWrite& write)
{
    return m_store != nullptr && bytes != nullptr && m_store->Write(bytes, write.offset, write.size);
}

// The caller set queue.m_writing under the lock; it is clear again on return.
bool FlushClaimedWrites(StorageWriteQueue& queue, i64 limit, std::unique_lock<std::recursive_mutex>& lock)
{
    ChunkBufferPool& pool = GetChunkBufferPool();
    i64 total = 0;
    while (!queue.m_writes.empty() && total <= limit)
    {
        // The front stays queued while it is written: nobody else takes it, and the
        // entries behind it wait their turn.
        const ChunkWrite write = queue.m_writes.front();
        u8* bytes = pool.BufferOf(write.ticket);
        lock.unlock();
        const bool written = queue.WriteChunk(bytes, write);
        lock.lock();
        queue.m_writes.pop_front();
        total += write.size;
        if (write.request != nullptr && queue.m_written != nullptr)
        {
            // Outside the mutex: finishing a request runs its completion, which may open
            // archive files under the archive's lock while another thread holds that lock
            // and waits here to queue a write. The queue stays claimed meanwhile.
            lock.unlock();
            queue.m_written(write.request, !written);
            lock.lock();
        }
        if (write.ticket != 0)
        {
            pool.Release(write.ticket);
        }
    }
    queue.m_writing = false;
    return queue.m_writes.empty();
}

bool FlushQueuedWrites(StorageWriteQueue& queue, i64 limit)
{
    std::unique_lock<std::recursive_mutex> lock(StorageMutex());
    if (limit < 0 || queue.m_writing)
    {
        return queue.m_writes.empty() && !queue.m_writing;
    }
    queue.m_writing = true;
    return FlushClaimedWrites(queue, limit, lock);
}

bool AnyIdleDue()
{
    std::lock_guard<std::recursive_mutex> lock(StorageMutex());
    for (const auto& [key, queue] : *State().registry)
    {
        if (queue->m_idleDue)
        {
            return true;
        }
    }
    return false;
}

// Queues written since their last idle call and empty now get it, each claimed as for
// a write so that neither it nor its owner goes away meanwhile.
void RunIdleQueues()
{
    std::vector<std::pair<StorageWriteQueue*, Lock::RefCounted*>> idle;
    std::unique_lock<std::recursive_mutex> lock(StorageMutex());
    for (const auto& [key, queue] : *State().registry)
    {
        if (!queue->m_idleDue || !queue->m_writes.empty() || queue->m_writing)
        {
            continue;
        }
        Lock::RefCounted* owner = queue->Owner();
        if (owner != nullptr && !Lock::RefCounted::AddRefIfAlive(owner))
        {
            continue;
        }
        queue->m_idleDue = false;
        queue->m_writing = true;
        idle.emplace_back(queue, owner);
    }
    for (const auto& [queue, owner] : idle)
    {
        lock.unlock();
        queue->OnIdle();
        lock.lock();
        queue->m_writing = false;
    }
    lock.unlock();
    for (const auto& [queue, owner] : idle)
    {
        // Outside the mutex: the last reference may destroy the owner.
        (void)Lock::RefCounted::Release(owner);
    }
}

int StorageThreadMain(void*)
{
    StorageState& state = State();
    while (!state.stop.load())
    {
        if (!AnyIdleDue())
        {
            Lock::Event::Wait(state.event);
        }
        else if (Lock::Event::TimedWait(kStorageIdleMs, state.event) == nullptr)
        {
            RunIdleQueues();
            continue;
        }
        g_wakeups.fetch_add(1);
        bool found = true;
        while (found && !state.stop.load())
        {
            found = false;
            std::unique_lock<std::recursive_mutex> lock(StorageMutex());
            StorageWriteQueue* chosen = nullptr;
            Lock::RefCounted* owner = nullptr;
            for (const auto& [key, queue] : *state.registry)
            {
                if (queue->m_writes.empty() || queue->m_writing)
                {
                    continue;
                }
                owner = queue->Owner();
                if (owner != nullptr && !Lock::RefCounted::AddRefIfAlive(owner))
                {
                    continue; // going away: its destructor drops what is queued
                }
                chosen = queue;
                break;
            }
            if (chosen != nullptr)
            {
                chosen->m_writing = true;
                chosen->m_idleDue = true;
                (void)FlushClaimedWrites(*chosen, kStoragePassBytes, lock);
                found = true;
                lock.unlock();
                // Outside the mutex: the last reference may destroy the owner.
                (void)Lock::RefCounted::Release(owner);
            }
        }
    }
    return 0;
}

bool StartStorageThread()
{
    StorageState& state = State();
    std::lock_guard<std::mutex> start(state.startLock);
    if (state.started)
    {
        return true;
    }
    state.stop.store(false);
    {
        // The event exists before the registry: a queue that registers may signal at once.
        std::lock_guard<std::recursive_mutex> lock(StorageMutex());
        state.event = new Lock::Event;
        state.registry = new Registry;
    }
    if (!Thread::Create(StorageThreadMain, nullptr, &state.thread, "Streaming Storage Thread"))
    {
        std::lock_guard<std::recursive_mutex> lock(StorageMutex());
        delete state.registry;
        state.registry = nullptr;
        delete state.event;
        state.event = nullptr;
        return false;
    }
    state.started = true;
    return true;
}

void StopStorageThread()
{
    StorageState& state = State();
    std::lock_guard<std::mutex> start(state.startLock);
    if (!state.started)
    {
        return;
    }
    state.stop.store(true);
    Lock::Event::Set(state.event);
    (void)Thread::Join(state.thread);
    (void)Thread::Release(state.thread);
    state.thread = nullptr;
    ClearSavedChunkProgress();
    {
        // Queues still alive stay, unregistered: their later writes are refused.
        std::lock_guard<std::recursive_mutex> lock(StorageMutex());
        delete state.event;
        state.event = nullptr;
        for (const auto& [key, queue] : *state.registry)
        {
            queue->m_registered = false;
        }
        delete state.registry;
        state.registry = nullptr;
    }
    state.started = false;
}

bool IsStorageStarted()
{
    std::lock_guard<std::mutex> start(State().startLock);
    return State().started;
}

bool IsStorageStopping()
{
    return State().stop.load();
}

bool IncrementPendingCounter(int& counter)
{
    std::lock_guard<std::recursive_mutex> lock(StorageMutex());
    if (counter < 0 || counter == std::numeric_limits<int>::max())
    {
        return false;
    }
    ++counter;
    return true;
}

bool DecrementPendingCounter(int& counter)
{
    std::lock_guard<std::recursive_mutex> lock(StorageMutex());
    if (counter <= 0)
    {
        return false;
    }
    if (--counter == 0 && State().event != nullptr)
    {
        Lock::Event::Set(State().event); // under the mutex: Stop deletes the event under it
    }
    return true;
}

bool IsPendingCounterZero(const int& counter)
{
    std::lock_guard<std::recursive_mutex> lock(StorageMutex());
    return counter == 0;
}

u64 StorageThreadWakeups()
{
    return g_wakeups.load();
}
} // namespace Halvorne::Storage
