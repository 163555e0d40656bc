#include "streaming/storage/StorageThread.h"

#include "core/sync/Lock.h"
#include "core/thread/Thread.h"
#include "streaming/partial/PartialFileBase.h"
#include "streaming/storage/ChunkBufferPool.h"

#include <atomic>
#include <map>

namespace Halvorne::Storage
{
namespace
{
struct StorageState
{
    std::mutex startLock; // guards started and the thread record
    bool started = false;
    std::map<u32, StorageWriteQueue*>* registry = nullptr; // under the storage mutex
    std::atomic<bool> stop{false};
    Lock::Event* event = nullptr;
    Thread::ThreadRecord* thread = nullptr;
};

StorageState& State()
{
    static auto* state = new StorageState; // outlives late destructors
    return *state;
}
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
    std::lock_guard<std::recursive_mutex> lock(StorageMutex());
    if (m_registered && State().registry != nullptr)
    {
        State().registry->erase(m_key);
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

bool FlushQueuedWrites(StorageWriteQueue& queue, i64 limit)
{
    std::lock_guard<std::recursive_mutex> lock(StorageMutex());
    if (limit < 0)
    {
        return queue.m_writes.empty();
    }
    ChunkBufferPool& pool = GetChunkBufferPool();
    i64 total = 0;
    while (!queue.m_writes.empty() && total <= limit)
    {
        const ChunkWrite write = queue.m_writes.front();
        u8* bytes = pool.BufferOf(write.ticket);
        const bool written = queue.m_store != nullptr && bytes != nullptr &&
                             queue.m_store->Write(bytes, write.offset, write.size);
        total += write.size;
        if (write.request != nullptr && queue.m_written != nullptr)
        {
            queue.m_written(write.request, !written);
        }
        if (write.ticket != 0)
        {
            pool.Release(write.ticket);
        }
        queue.m_writes.pop_front();
    }
    return queue.m_writes.empty();
}

int StorageThreadMain(void*)
{
    StorageState& state = State();
    while (!state.stop.load())
    {
        Lock::Event::Wait(state.event);
        bool found = true;
        while (found && !state.stop.load())
        {
            found = false;
            std::lock_guard<std::recursive_mutex> lock(StorageMutex());
            for (auto& [key, queue] : *state.registry)
            {
                if (!queue->m_writes.empty())
                {
                    (void)FlushQueuedWrites(*queue, kStoragePassBytes);
                    found = true;
                    break;
                }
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
        state.registry = new std::map<u32, StorageWriteQueue*>;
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
        for (auto& [key, queue] : *state.registry)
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
} // namespace Halvorne::Storage
