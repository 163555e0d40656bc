// Creating, joining, detaching, cancelling and resuming threads.
#include "core/thread/ThreadDetail.h"
#include "core/thread/ThreadPool.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <unistd.h>

namespace Halvorne::Thread
{
namespace
{
std::atomic<int> g_defaultStackSize{0};
std::atomic<StartHook> g_startHook{nullptr};

// Handle state changes and the platform calls that depend on them happen under this
// lock, so a handle is joined or detached once and never cancelled after either. A
// Join waits outside it (in state HANDLE_JOINING); later joiners wait on the condition.
pthread_mutex_t g_handleLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_handleJoined = PTHREAD_COND_INITIALIZER;

class HandleLock
{
public:
    HandleLock() { pthread_mutex_lock(&g_handleLock); }
    ~HandleLock() { pthread_mutex_unlock(&g_handleLock); }
    HandleLock(const HandleLock&) = delete;
    HandleLock& operator=(const HandleLock&) = delete;
};

// Runs when the trampoline returns and when a cancellation unwinds it.
struct ThreadEnd
{
    ThreadRecord* record;

    ~ThreadEnd()
    {
        record->m_runState.store(RUN_STATE_FINISHED, std::memory_order_release);
        // Destructors of other slots run after this at thread exit; they must not find
        // a record that may be freed below.
        Detail::SetCurrentRaw(nullptr);
        Release(record);
    }
};

void* Trampoline(void* argument)
{
    auto* record = static_cast<ThreadRecord*>(argument);
    record->m_thread.store(pthread_self(), std::memory_order_release);
    Detail::SetCurrentRaw(record);
    (void)pthread_setname_np(pthread_self(), record->m_systemName);
    if (const StartHook hook = g_startHook.load(std::memory_order_acquire))
    {
        hook();
    }

    ThreadEnd end{record};
    // Cancel marks the record finished before it cancels the platform thread, so a
    // thread cancelled before its entry ran sees that and ends plainly; cancellation
    // is held off until then, so only the entry function is ever unwound by it.
    int cancelState = PTHREAD_CANCEL_ENABLE;
    (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    // A suspended thread blocks on its run state (a futex) until Resume or Cancel.
    record->m_runState.wait(RUN_STATE_SUSPENDED, std::memory_order_acquire);
    if (record->m_runState.load(std::memory_order_acquire) == RUN_STATE_RUNNING)
    {
        (void)pthread_setcancelstate(cancelState, nullptr);
        record->m_exitCode.store(record->m_entry(record->m_argument), std::memory_order_release);
    }
    const int exitCode = record->m_exitCode.load(std::memory_order_acquire);
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(exitCode));
}

// The stack size for a request: the platform minimum at least, whole pages.
std::size_t StackBytes(int requested)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
    std::size_t bytes = static_cast<std::size_t>(requested);
    if (bytes < static_cast<std::size_t>(PTHREAD_STACK_MIN))
    {
        bytes = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    }
    return (bytes + page - 1) / page * page;
}
} // namespace

namespace Detail
{
bool CreateThread(EntryFunction entry, void* argument, ThreadRecord** out, const char* name, const char* systemName,
                  unsigned flags, int stackSize, PoolWorker* worker)
{
    if (out)
    {
        *out = nullptr;
    }
    Initialize();
    if (!entry || !out)
    {
        return false;
    }
    ThreadRecord* record = AllocateRecord(entry, argument, name, systemName);
    if (!record)
    {
        return false;
    }
    record->m_poolWorker.store(worker, std::memory_order_relaxed);
    record->m_runState.store((flags & CREATE_SUSPENDED) ? RUN_STATE_SUSPENDED : RUN_STATE_RUNNING,
                             std::memory_order_relaxed);
    record->m_handleState.store(HANDLE_JOINABLE, std::memory_order_relaxed);
    if (!AddLive(record))
    {
        DestroyRecord(record);
        return false;
    }
    *out = record;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
    {
        Detail::FreeRecord(record);
        *out = nullptr;
        return false;
    }
    const int size = stackSize > 0 ? stackSize : g_defaultStackSize.load(std::memory_order_relaxed);
    bool ready = size <= 0 || pthread_attr_setstacksize(&attributes, StackBytes(size)) == 0;
    pthread_t handle{};
    ready = ready && pthread_create(&handle, &attributes, Trampoline, record) == 0;
    pthread_attr_destroy(&attributes);
    if (!ready)
    {
        Detail::FreeRecord(record);
        *out = nullptr;
        return false;
    }
    record->m_thread.store(handle, std::memory_order_release);
    // The thread names itself before its entry runs; naming it here as well makes the
    // name visible to others as soon as Create returns.
    (void)pthread_setname_np(handle, record->m_systemName);
    return true;
}
} // namespace Detail

void SetStartHook(StartHook hook)
{
    g_startHook.store(hook, std::memory_order_release);
}

StartHook GetStartHook()
{
    return g_startHook.load(std::memory_order_acquire);
}

bool Create(EntryFunction entry, void* argument, ThreadRecord** out, const char* name, unsigned flags, int stackSize)
{
    return Detail::CreateThread(entry, argument, out, name, nullptr, flags, stackSize, nullptr);
}

bool CreateWithSystemName(EntryFunction entry, void* argument, ThreadRecord** out, const char* name,
                          const char* systemName, unsigned flags, int stackSize)
{
    return Detail::CreateThread(entry, argument, out, name, systemName, flags, stackSize, nullptr);
}

bool CreateDetached(EntryFunction entry, void* argument, const char* name)
{
    ThreadRecord* record = nullptr;
    if (!Create(entry, argument, &record, name, 0, 0))
    {
        return false;
    }
    Release(record);
    return true;
}

bool Detach(ThreadRecord* record)
{
    if (!record)
    {
        return false;
    }
    HandleLock lock;
    if (record->m_handleState.load(std::memory_order_relaxed) != HANDLE_JOINABLE)
    {
        return false;
    }
    record->m_handleState.store(HANDLE_DETACHED, std::memory_order_relaxed);
    return pthread_detach(record->m_thread.load(std::memory_order_acquire)) == 0;
}

bool JoinPlatform(ThreadRecord* record)
{
    if (!record)
    {
        return false;
    }
    {
        HandleLock lock;
        for (;;)
        {
            const u8 state = record->m_handleState.load(std::memory_order_relaxed);
            if (state == HANDLE_JOINABLE)
            {
                record->m_handleState.store(HANDLE_JOINING, std::memory_order_relaxed);
                break;
            }
            if (state == HANDLE_JOINED)
            {
                return true;
            }
            if (state != HANDLE_JOINING)
            {
                return false; // no platform thread, or detached
            }
            pthread_cond_wait(&g_handleJoined, &g_handleLock);
        }
    }
    const bool joined = pthread_join(record->m_thread.load(std::memory_order_acquire), nullptr) == 0;
    HandleLock lock;
    record->m_handleState.store(joined ? HANDLE_JOINED : HANDLE_JOINABLE, std::memory_order_relaxed);
    pthread_cond_broadcast(&g_handleJoined);
    return joined;
}

bool Join(ThreadRecord* record)
{
    if (!record)
    {
        return true;
    }
    if (record->m_isPoolTask)
    {
        Detail::WaitTaskFinished(record);
        return true;
    }
    const u8 state = record->m_handleState.load(std::memory_order_acquire);
    if (state == HANDLE_NONE || state == HANDLE_DETACHED)
    {
        return record->m_runState.load(std::memory_order_acquire) < 0;
    }
    return JoinPlatform(record);
}

bool IsAlive(const ThreadRecord* record)
{
    return record && record->m_runState.load(std::memory_order_acquire) >= 0;
}

ThreadRecord* GetCurrent()
{
    ThreadRecord* record = GetCurrentRaw();
    if (record)
    {
        if (PoolWorker* worker = record->m_poolWorker.load(std::memory_order_acquire))
        {
            return worker->m_current.load(std::memory_order_acquire);
        }
    }
    return record;
}

const char* GetName(const ThreadRecord* record)
{
    if (!record)
    {
        record = GetCurrent();
    }
    return record ? record->Name() : "";
}

bool IsMainThread()
{
    const ThreadRecord* current = GetCurrent();
    return current && current == GetMainRecord();
}

bool ResumePlatform(ThreadRecord* record)
{
    if (record)
    {
        int expected = RUN_STATE_SUSPENDED;
        if (record->m_runState.compare_exchange_strong(expected, RUN_STATE_RUNNING, std::memory_order_acq_rel))
        {
            record->m_runState.notify_all();
        }
    }
    return true;
}

bool Resume(ThreadRecord* record)
{
    if (record && record->m_isPoolTask)
    {
        return Detail::ResumePooled(record);
    }
    return ResumePlatform(record);
}

bool CancelPlatform(ThreadRecord* record)
{
    if (!record)
    {
        return false;
    }
    HandleLock lock;
    const u8 state = record->m_handleState.load(std::memory_order_relaxed);
    if (state != HANDLE_JOINABLE && state != HANDLE_JOINING)
    {
        return false;
    }
    record->m_runState.store(RUN_STATE_FINISHED, std::memory_order_release);
    record->m_runState.notify_all(); // a suspended thread ends without running
    return pthread_cancel(record->m_thread.load(std::memory_order_acquire)) == 0;
}

bool Cancel(ThreadRecord* record)
{
    if (!record)
    {
        return false;
    }
    if (record->m_isPoolTask)
    {
        return Detail::CancelPooled(record);
    }
    if (record->m_poolWorker.load(std::memory_order_acquire))
    {
        return false;
    }
    return CancelPlatform(record);
}

pthread_t GetNativeHandle(const ThreadRecord* record)
{
    return record ? record->m_thread.load(std::memory_order_acquire) : pthread_t{};
}

void SetDefaultStackSize(int bytes)
{
    g_defaultStackSize.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed);
}

int GetDefaultStackSize()
{
    return g_defaultStackSize.load(std::memory_order_relaxed);
}

bool Sleep(unsigned milliseconds)
{
    constexpr unsigned kStep = 4'000'000;
    while (milliseconds > 0)
    {
        const unsigned step = milliseconds > kStep ? kStep : milliseconds;
        timespec interval{static_cast<time_t>(step / 1000), static_cast<long>(step % 1000) * 1'000'000L};
        while (nanosleep(&interval, &interval) != 0 && errno == EINTR)
        {
        }
        milliseconds -= step;
    }
    return true;
}
} // namespace Halvorne::Thread
