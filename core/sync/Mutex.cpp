// Recursive mutexes, the scoped guard and the try and timed locks.
#include "core/sync/Lock.h"

#include "core/sync/Deadline.h"
#include "core/sync/SanitizerAnnotations.h"

namespace Halvorne::Lock
{
namespace
{
// Created once and never destroyed: mutexes may be made until the process ends.
pthread_mutexattr_t g_recursiveAttribute;
OnceRecord g_recursiveAttributeOnce;

int MakeRecursiveAttribute(int)
{
    pthread_mutexattr_init(&g_recursiveAttribute);
    return pthread_mutexattr_settype(&g_recursiveAttribute, PTHREAD_MUTEX_RECURSIVE);
}
} // namespace

void InitRecursiveAttribute()
{
    CallOnce(&g_recursiveAttributeOnce, MakeRecursiveAttribute, 0);
}

int Mutex::Init(Mutex* mutex)
{
    InitRecursiveAttribute();
    return pthread_mutex_init(&mutex->m_mutex, &g_recursiveAttribute);
}

int Mutex::Destroy(Mutex* mutex)
{
    return pthread_mutex_destroy(&mutex->m_mutex);
}

int Mutex::Lock(Mutex* mutex)
{
    return pthread_mutex_lock(&mutex->m_mutex);
}

int Mutex::Unlock(Mutex* mutex)
{
    return pthread_mutex_unlock(&mutex->m_mutex);
}

Mutex* TryLock(Mutex* mutex)
{
    return pthread_mutex_trylock(&mutex->m_mutex) == 0 ? mutex : nullptr;
}

Mutex* TimedLock(unsigned milliseconds, Mutex* mutex)
{
    if (milliseconds == 0)
    {
        return TryLock(mutex);
    }
    // Blocks until the owner unlocks or the limit has passed; a recursive lock by the
    // owner succeeds at once.
    const timespec deadline = Detail::MonotonicDeadline(milliseconds);
    Detail::AnnotateTimedLockStart(&mutex->m_mutex);
    const bool locked = pthread_mutex_clocklock(&mutex->m_mutex, CLOCK_MONOTONIC, &deadline) == 0;
    Detail::AnnotateTimedLockEnd(&mutex->m_mutex, locked);
    return locked ? mutex : nullptr;
}

ScopedLock::ScopedLock(Mutex* mutex) : m_mutex(mutex)
{
    Mutex::Lock(m_mutex);
}

ScopedLock::~ScopedLock()
{
    Mutex::Unlock(m_mutex);
}
} // namespace Halvorne::Lock
