#pragma once
// The logging library's lock: an abstract Mutex and LogMutex, a plain (non-recursive)
// POSIX mutex that is statically initialised, so a LogMutex object with static storage
// is ready before any constructor runs.

#include <pthread.h>

namespace wynd::log
{
class Mutex
{
public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual ~Mutex() = default;

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

protected:
    constexpr Mutex() = default;
};

class LogMutex final : public Mutex
{
public:
    constexpr LogMutex() = default;
    ~LogMutex() override;

    void Lock() override;
    void Unlock() override;

private:
    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
};

// A new LogMutex.
[[nodiscard]] Mutex* CreateMutex();
// Deletes a mutex made by CreateMutex; null is accepted.
void DestroyMutex(Mutex* mutex);

class MutexGuard
{
public:
    explicit MutexGuard(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~MutexGuard() { m_mutex.Unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& m_mutex;
};
} // namespace wynd::log
