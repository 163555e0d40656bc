#pragma once
// ThreadSanitizer knows the platform's untimed waits and its realtime timed waits, but
// not the monotonic ones (sem_clockwait, pthread_mutex_clocklock). Around those, these
// calls tell it what the wait did; in other builds they are empty (internal to core).

#if defined(__SANITIZE_THREAD__)
#define HALVORNE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HALVORNE_TSAN 1
#endif
#endif

#ifdef HALVORNE_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace Halvorne::Lock::Detail
{
// A successful semaphore wait: it sees everything done before the post it consumed.
inline void AnnotateSemaphoreAcquired([[maybe_unused]] void* semaphore)
{
#ifdef HALVORNE_TSAN
    __tsan_acquire(semaphore);
#endif
}

// Before and after a timed lock of a platform mutex.
inline void AnnotateTimedLockStart([[maybe_unused]] void* mutex)
{
#ifdef HALVORNE_TSAN
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
#endif
}

inline void AnnotateTimedLockEnd([[maybe_unused]] void* mutex, [[maybe_unused]] bool locked)
{
#ifdef HALVORNE_TSAN
    __tsan_mutex_post_lock(mutex, locked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
                           0);
#endif
}
} // namespace Halvorne::Lock::Detail
