#pragma once
// Synchronisation primitives of the core library: recursive mutexes with a scoped
// guard and a timed lock, call-once, atomic counters, and two wait objects on private
// POSIX semaphores: Event (auto-reset, at most one pending signal) and Semaphore
// (counting). Waits with a time limit block until the wake-up or the limit (on the
// monotonic clock); untimed waits block.
// The time limit comes first in every interface that takes a limit and an object.

#include "core/base/Types.h"

#include <pthread.h>
#include <semaphore.h>

#include <atomic>

namespace Halvorne::Lock
{
// Every core mutex is recursive: the owning thread may lock it again, and each lock is
// matched by an unlock. Init before first use (through Mutex::Init), Destroy at the end.
// The operations return the platform's result.
struct Mutex
{
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    static int Init(Mutex* mutex);
    static int Destroy(Mutex* mutex);
    static int Lock(Mutex* mutex);
    static int Unlock(Mutex* mutex);

    pthread_mutex_t m_mutex;
};
using RMutex = Mutex;

// Initialises, once per process, the recursive attribute every mutex is made with.
void InitRecursiveAttribute();

// One attempt; the mutex locked, or null.
[[nodiscard]] Mutex* TryLock(Mutex* mutex);
// Waits for the mutex until the limit; 0 makes exactly one attempt. The mutex
// locked, or null when the time ran out.
[[nodiscard]] Mutex* TimedLock(unsigned milliseconds, Mutex* mutex);

class ScopedLock
{
public:
    [[nodiscard]] explicit ScopedLock(Mutex* mutex);
    ~ScopedLock();
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex* m_mutex;
};

// Zero-initialised static storage; constant-initialised, so usable before main.
struct OnceRecord
{
    std::atomic<u8> done{0};
    std::atomic<i32> counter{0};
};

// Runs fn(arg) exactly once per record; every caller returns only after it has run.
// Callers that arrive while it runs block until it is done. fn must not call CallOnce on
// the same record.
void CallOnce(OnceRecord* record, int (*fn)(int), int arg);

// Atomically add or subtract 1 and return the new value (wrapping at the int range).
int AtomicIncrement(int* value);
int AtomicDecrement(int* value);

// The system's own semaphore name texts, formatted with the semaphore's number.
constexpr const char* kEventNameFormat = "com.halvorne.event-%08x";
constexpr const char* kSemaphoreNameFormat = "com.halvorne.sem-%08x";

// An auto-reset event. Set leaves exactly one signal pending however often it is
// called; Wait consumes it. The semaphore's name is removed from the system as soon as
// it is open, so no other process can reach it. When no named semaphore can be made the
// event runs on an unnamed one, with the same behaviour.
class Event
{
public:
    Event(); // opens with kEventNameFormat
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Closes what the event held, then opens a new semaphore named from the format and
    // the low 32 bits of the tick clock.
    static void Open(Event* event, const char* nameFormat);
    static void Close(Event* event);
    static void Set(Event* event);
    // Blocks until a signal is pending and consumes it; interrupted waits are repeated.
    static void Wait(Event* event);
    // The event when a signal was consumed within the limit, else null (0 tries once).
    [[nodiscard]] static Event* TimedWait(unsigned milliseconds, Event* event);

    [[nodiscard]] bool IsOpen() const { return m_sem != nullptr; }
    [[nodiscard]] u32 Number() const { return m_number; }
    // True when the event runs on the unnamed stand-in semaphore.
    [[nodiscard]] bool IsUnnamed() const { return m_sem == &m_unnamed; }

private:
    sem_t* m_sem = nullptr;
    u32 m_number = 0;
    sem_t m_unnamed{}; // storage of the stand-in semaphore
};

// A counting semaphore whose name stays in the system until Close.
class Semaphore
{
public:
    Semaphore(); // opens with kSemaphoreNameFormat
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Closes the semaphore and removes its name.
    static void Close(Semaphore* semaphore);
    static void Post(Semaphore* semaphore);
    static void Wait(Semaphore* semaphore);
    [[nodiscard]] static Semaphore* TimedWait(unsigned milliseconds, Semaphore* semaphore);
    // Opens an existing named semaphore (a name as the system's texts give it) without
    // creating it; the result is also stored in *out, null on failure. Close it with
    // CloseExisting.
    static sem_t* OpenExisting(sem_t** out, const char* name);
    // Closes what OpenExisting gave (null is accepted).
    static void CloseExisting(sem_t* semaphore);

    [[nodiscard]] bool IsOpen() const { return m_sem != nullptr; }
    [[nodiscard]] u32 Number() const { return m_number; }
    [[nodiscard]] bool IsUnnamed() const { return m_sem == &m_unnamed; }

private:
    sem_t* m_sem = nullptr;
    u32 m_number = 0;
    sem_t m_unnamed{};
};
} // namespace Halvorne::Lock
