#pragma once
// Threads of the core library. Every named thread of the system starts through Create,
// which hands back a reference-counted ThreadRecord: the platform handle, the name, the
// run state and the exit code. The record is shared by the creator and the thread; it
// is freed when the last reference is released, so Join, IsAlive and GetName stay valid
// on a finished thread until its handle is released.
//
// The module also keeps the set of live records, an optional stall watchdog and an
// optional timer thread. The thread that initialises it (the one that runs the core's
// static initialisation) gets a record named "Main".
//
// The platform handle of a record is joined or detached exactly once: Join marks it
// joined, the last Release detaches it only when nobody joined it.

#include "core/base/Types.h"

#include <pthread.h>

#include <atomic>

namespace Halvorne::Thread
{
struct PoolWorker;

using EntryFunction = int (*)(void*);

// Bits of Create's flags.
enum CreateFlag : unsigned
{
    CREATE_SUSPENDED = 0x1, // the entry function waits for Resume
};

// Values of ThreadRecord::m_runState.
enum RunState : int
{
    RUN_STATE_FINISHED = -1, // finished or cancelled
    RUN_STATE_SUSPENDED = 0,
    RUN_STATE_RUNNING = 1, // running, or allowed to run
};

// What has become of a record's platform handle.
enum HandleState : u8
{
    HANDLE_NONE = 0,     // no platform thread ("Main", pooled tasks)
    HANDLE_JOINABLE = 1,
    HANDLE_JOINING = 2,  // a Join is waiting in the platform
    HANDLE_JOINED = 3,
    HANDLE_DETACHED = 4,
};

// Linux keeps 15 bytes of a thread's name; the record keeps the whole name.
constexpr u32 kSystemNameBytes = 16;

// One block: these fields, then the name and its terminator.
struct ThreadRecord
{
    std::atomic<pthread_t> m_thread{}; // 0 for "Main" and for pooled tasks
    void* m_argument = nullptr;
    EntryFunction m_entry = nullptr;
    std::atomic<int> m_runState{RUN_STATE_SUSPENDED};
    // 2 at creation (the creator's handle and the thread's own reference), 1 for "Main".
    std::atomic<int> m_refCount{2};
    std::atomic<int> m_exitCode{0};
    // The worker that runs this pooled task; on a worker's own record, that worker.
    std::atomic<PoolWorker*> m_poolWorker{nullptr};
    std::atomic<u64> m_lastHeartbeat{0}; // Halvorne::Time::Now() of the last heartbeat
    std::atomic<u64> m_stallTimeout{0};  // nanoseconds; 0 = not watched
    std::atomic<u8> m_handleState{HANDLE_NONE};
    bool m_isPoolTask = false;
    std::atomic<bool> m_taskEnded{false}; // a pooled task's worker is done with it
    u32 m_nameLength = 0;
    char m_systemName[kSystemNameBytes] = {}; // what the kernel is told

    [[nodiscard]] const char* Name() const { return reinterpret_cast<const char*>(this + 1); }
};

// Starts entry(argument) on a new thread named name (null is the empty name). flags:
// CreateFlag bits. stackSize 0 takes the default stack size, or the platform's when
// none was set. *out receives the record (null on failure); the caller owns one
// reference and releases it with Release. False when the thread cannot be started.
[[nodiscard]] bool Create(EntryFunction entry, void* argument, ThreadRecord** out, const char* name,
                          unsigned flags = 0, int stackSize = 0);
// As Create, with the name the kernel shows given apart (cut to 15 bytes). For the
// threads whose record name is empty: a null systemName gives the first 15 bytes of the
// name, or "Halvorne" for the empty name.
[[nodiscard]] bool CreateWithSystemName(EntryFunction entry, void* argument, ThreadRecord** out,
                                        const char* name, const char* systemName, unsigned flags = 0,
                                        int stackSize = 0);
// Create, then give up the creator's reference at once; the record is freed when the
// thread ends.
[[nodiscard]] bool CreateDetached(EntryFunction entry, void* argument, const char* name);

// Drops one reference; the last one detaches a platform thread nobody joined, removes
// the record from the live set and frees it. Null is accepted. Always true.
bool Release(ThreadRecord* record);
// Null, a finished pooled task or a record already joined: true at once. A thread:
// waits for it to end (also when it has already finished, to reap it). A pooled task:
// waits until the task has ended. False when the platform join fails (a detached
// thread, a thread joining itself, the "Main" record).
[[nodiscard]] bool Join(ThreadRecord* record);
[[nodiscard]] bool IsAlive(const ThreadRecord* record);
// The calling thread's record; inside a pooled task, the task's record (null while a
// pool worker is idle). Null for threads not started here, other than "Main".
// Initialises the module when needed.
[[nodiscard]] ThreadRecord* GetCurrent();
// The record's name; null asks for the calling thread's. The empty text for no record.
[[nodiscard]] const char* GetName(const ThreadRecord* record = nullptr);
[[nodiscard]] bool IsMainThread();
// Lets a suspended thread or pooled task run. Always true.
bool Resume(ThreadRecord* record);
// Marks the record finished and cancels its platform thread (a pooled task: the
// worker running it, which is then not reused). True when the platform accepted the
// cancellation; false for null, "Main", a thread already joined or detached, a task
// that is no longer running, and a pool worker's own record (workers belong to their
// pool).
bool Cancel(ThreadRecord* record);
[[nodiscard]] pthread_t GetNativeHandle(const ThreadRecord* record);
void SetDefaultStackSize(int bytes);
// A function every thread started by Create (and its kin) runs on itself before its
// entry function, after it has named itself; a crash handler sets it to prepare each
// new thread (its stack range, an alternate signal stack). Null (the default) runs
// nothing. Threads already running are not affected.
using StartHook = void (*)();
void SetStartHook(StartHook hook);
[[nodiscard]] StartHook GetStartHook();
[[nodiscard]] int GetDefaultStackSize();
// Sleeps in steps of at most 4,000,000 ms, then the remainder. Always true.
bool Sleep(unsigned milliseconds);

// Stall watchdog. A watched record (non-zero stall timeout) whose last heartbeat is at
// least its timeout old is handed to the stall handler on every pass (every 250 ms)
// until it beats again.
using StallHandler = void (*)(ThreadRecord* record, const u64* now);
// Null means the calling thread's record.
void Heartbeat(ThreadRecord* record = nullptr);
// Stores the limit (null: the calling thread's record); a non-zero limit also records
// a heartbeat and starts the watchdog.
void SetStallTimeout(ThreadRecord* record, u64 nanoseconds);
void SetStallHandler(StallHandler handler);
void StartWatchdog();

// Calls fn for each record of a snapshot of the live set. Each record handed out is
// held (a reference taken under the live-set lock) until fn has returned; fn runs
// outside the lock.
using ThreadVisitor = void (*)(ThreadRecord* record, void* user);
void ForEachThread(ThreadVisitor fn, void* user);
[[nodiscard]] int LiveCount();

// Timer thread. A timer is due at once; its callback gives the next due time as a
// Halvorne::Time::Now() value, or 0 to remove the timer. Callbacks run one at a time
// on the timer thread, which sleeps until the earliest due time and blocks while no
// timer exists.
using TimerCallback = u64 (*)(void* argument);
void AddTimerNow(TimerCallback callback, void* argument);

// Module life. Initialize runs once per process (the core's static initialisation
// calls it; every entry point of the module calls it when needed). Shutdown is the
// module's shutdown callback: the "Main" record leaves the live set and the
// process-wide thread pool is destroyed.
void Initialize();
void Shutdown();
// Makes the calling thread's record "Main" again (as Initialize's last step does).
void ResetMainThread();
[[nodiscard]] ThreadRecord* GetMainRecord();

// Thin covers without the pool mapping.
[[nodiscard]] ThreadRecord* GetCurrentRaw();
// Detaches the platform thread unless it was joined or detached already.
[[nodiscard]] bool Detach(ThreadRecord* record);
// A plain platform join (once; a second call on a joined handle answers true).
[[nodiscard]] bool JoinPlatform(ThreadRecord* record);
[[nodiscard]] bool CancelPlatform(ThreadRecord* record);
bool ResumePlatform(ThreadRecord* record);
// The record leaves the live set and is freed, whatever its count: for a record whose
// thread has been joined (so it no longer touches the record) and that nobody else holds. False for null and for the
// "Main" record, which is never freed.
bool FreeRecord(ThreadRecord* record);
} // namespace Halvorne::Thread
