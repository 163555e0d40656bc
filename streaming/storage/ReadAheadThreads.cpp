// The read-ahead workers and their queue.
#include "streaming/storage/ReadAheadThreads.h"

#include "core/thread/Thread.h"
#include "streaming/transport/TransportSettings.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace Halvorne::Storage
{
namespace
{
constinit std::atomic<bool> g_enabled{true};

struct ReadAheadState
{
    std::mutex lock; // the queue, the flags and the worker records
    std::condition_variable changed;
    std::deque<ReadAheadTask> queue;
    std::vector<Thread::ThreadRecord*> workers;
    bool running = false;
    bool stopping = false;
};

ReadAheadState& State()
{
    static ReadAheadState* state = new ReadAheadState; // outlives every worker
    return *state;
}

int ReadAheadMain(void* /*argument*/)
{
    // The downloads run on the download thread, not synchronously here: a worker then
    // takes each range's checked records as they arrive and writes them to the file, so
    // a reader that comes to a range is served from its first bytes on, not once the
    // whole range is in.
    ReadAheadState& state = State();
    for (;;)
    {
        ReadAheadTask task;
        {
            std::unique_lock<std::mutex> guard(state.lock);
            state.changed.wait(guard, [&state] { return state.stopping || !state.queue.empty(); });
            if (state.stopping)
            {
                return 0;
            }
            task = std::move(state.queue.front());
            state.queue.pop_front();
        }
        task.run(true);
    }
}

void Drop(std::deque<ReadAheadTask>& tasks)
{
    for (ReadAheadTask& task : tasks)
    {
        task.run(false);
    }
}
} // namespace

void SetReadAheadEnabled(bool enabled)
{
    g_enabled.store(enabled);
}

bool IsReadAheadEnabled()
{
    return g_enabled.load();
}

void StartReadAheadThreads()
{
    ReadAheadState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.running)
    {
        return;
    }
    state.stopping = false;
    for (int i = 0; i < kReadAheadThreads; ++i)
    {
        Thread::ThreadRecord* worker = nullptr;
        if (Thread::Create(ReadAheadMain, nullptr, &worker, "Streaming Read-Ahead Thread"))
        {
            state.workers.push_back(worker);
        }
    }
    state.running = !state.workers.empty();
}

void StopReadAheadThreads()
{
    ReadAheadState& state = State();
    std::vector<Thread::ThreadRecord*> workers;
    std::deque<ReadAheadTask> dropped;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.running = false;
        state.stopping = true;
        workers.swap(state.workers);
        dropped.swap(state.queue);
    }
    state.changed.notify_all();
    Drop(dropped);
    for (Thread::ThreadRecord* worker : workers)
    {
        (void)Thread::Join(worker);
        (void)Thread::Release(worker);
    }
}

bool QueueReadAhead(ReadAheadTask task)
{
    ReadAheadState& state = State();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.running)
        {
            return false;
        }
        state.queue.push_back(std::move(task));
    }
    state.changed.notify_one();
    return true;
}

void CancelReadAhead(const void* owner)
{
    ReadAheadState& state = State();
    std::deque<ReadAheadTask> dropped;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        for (auto it = state.queue.begin(); it != state.queue.end();)
        {
            if (it->owner == owner)
            {
                dropped.push_back(std::move(*it));
                it = state.queue.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    Drop(dropped);
}
} // namespace Halvorne::Storage
