/*
 * Creates semaphores under clock-derived names, falls back to an unnamed one in the caller's
 * storage, and wraps the waits so that signals do not cut them short. The number handed back by
 * the open matters later: closing a semaphore with a kept name formats that name again from it, so
 * format, number, lifetime and storage must be the same in both calls. Closing tells the two kinds
 * apart by comparing the pointer with the caller's storage, which therefore has to stay in place
 * while the semaphore is open. One process-wide lock surrounds the opens and closes of named
 * semaphores.
 */
#include "core/sync/PrivateSemaphore.h"

#include "core/time/Time.h"
#include "core/sync/Deadline.h"
#include "core/sync/SanitizerAnnotations.h"

#include <fcntl.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Halvorne::Lock::Detail
{
namespace
{
constexpr u32 kNameBufferSize = 1024;
// Each attempt uses a different number; this many names in use at once means
// something else is filling the name space, and the unnamed semaphore serves as well.
constexpr int kMaxNameAttempts = 1000;

// sem_open is variadic, so its address does not fit NamedSemaphoreOpener; this gives it a fixed
// signature.
sem_t* OpenNamed(const char* name, int flags, mode_t mode, unsigned value)
{
    return sem_open(name, flags, mode, value);
}

std::atomic<NamedSemaphoreOpener> g_opener{OpenNamed};

// Constant-initialised and never destroyed: semaphores are opened before main and
// closed during exit.
pthread_mutex_t g_namedLock = PTHREAD_MUTEX_INITIALIZER;
} // namespace

NamedSemaphoreLock::NamedSemaphoreLock()
{
    pthread_mutex_lock(&g_namedLock);
}

NamedSemaphoreLock::~NamedSemaphoreLock()
{
    pthread_mutex_unlock(&g_namedLock);
}

NamedSemaphoreOpener SetNamedSemaphoreOpenerForTesting(NamedSemaphoreOpener opener)
{
    return g_opener.exchange(opener != nullptr ? opener : OpenNamed);
}

bool MakeSystemName(char* buffer, u32 size, const char* nameFormat, u32 number)
{
    if (size < 2)
    {
        return false;
    }
    buffer[0] = '/';
    // One byte is taken by the slash. snprintf returns the full length without the terminator, so
    // it must be below size - 1: a buffer of 10 holds the slash, 8 characters and the terminator.
    // Number 0x1a with "com.halvorne.sem-%08x" gives "/com.halvorne.sem-0000001a".
    const int length = std::snprintf(buffer + 1, size - 1, nameFormat, number);
    return length >= 0 && static_cast<u32>(length) < size - 1;
}

bool SystemNameOf(char* buffer, u32 size, const char* name)
{
    if (size < 2)
    {
        return false;
    }
    const int length = std::snprintf(buffer, size, name[0] == '/' ? "%s" : "/%s", name);
    return length >= 0 && static_cast<u32>(length) < size;
}

sem_t* OpenPrivateSemaphore(const char* nameFormat, NameLifetime lifetime, sem_t* unnamedStorage, u32* number,
                            const char* owner)
{
    // Read once, so all attempts of this call use the same opener.
    const NamedSemaphoreOpener opener = g_opener.load();
    int failure = 0;
    u32 previous = 0;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt)
    {
        // The low 32 bits of a nanosecond clock repeat after about 4.3 seconds, so a number alone
        // does not guarantee a free name; O_EXCL below settles that.
        u32 candidate = static_cast<u32>(Time::GetTickNanoseconds());
        if (attempt > 0 && candidate == previous)
        {
            ++candidate; // the clock has not moved since the name that exists
        }
        previous = candidate;
        char name[kNameBufferSize];
        if (!MakeSystemName(name, sizeof name, nameFormat, candidate))
        {
            // Another number would not shorten the name, so go straight to the unnamed semaphore.
            failure = ENAMETOOLONG;
            break;
        }
        sem_t* semaphore;
        {
            NamedSemaphoreLock lock;
            // O_EXCL makes an existing name fail with EEXIST instead of joining a semaphore that
            // someone else holds. Mode 0600 limits access to the same user, and the count starts
            // at 0.
            semaphore = opener(name, O_CREAT | O_EXCL, 0600, 0);
            // Copied before later calls can change errno; it has meaning only when the open
            // failed.
            failure = errno;
        }
        if (semaphore != SEM_FAILED)
        {
            if (lifetime == NAME_REMOVE_AT_ONCE)
            {
                // Unlinking removes just the name; the open semaphore works until sem_close.
                sem_unlink(name);
            }
            *number = candidate;
            return semaphore;
        }
        // Only a name collision is worth another number; other errors would come back.
        if (failure != EEXIST)
        {
            break;
        }
    }
    // The second argument 0 keeps the semaphore within this process. The number stored is the last
    // one tried, though no name carries it.
    if (sem_init(unnamedStorage, 0, 0) == 0)
    {
        *number = previous;
        return unnamedStorage;
    }
    const int unnamedFailure = errno;
    std::fprintf(stderr, "%s: cannot create a semaphore (named: %s; unnamed: %s)\n", owner, std::strerror(failure),
                 std::strerror(unnamedFailure));
    std::abort();
}

void ClosePrivateSemaphore(sem_t* semaphore, const char* nameFormat, NameLifetime lifetime, sem_t* unnamedStorage,
                           u32 number)
{
    if (semaphore == nullptr)
    {
        return;
    }
    // An unnamed semaphore must end with sem_destroy, not sem_close, and has no name to remove.
    if (semaphore == unnamedStorage)
    {
        sem_destroy(semaphore);
        return;
    }
    {
        NamedSemaphoreLock lock;
        sem_close(semaphore);
    }
    // nameFormat is read only for a kept name, which is why Event can pass null.
    if (lifetime == NAME_KEEP_UNTIL_CLOSE)
    {
        char name[kNameBufferSize];
        if (MakeSystemName(name, sizeof name, nameFormat, number))
        {
            sem_unlink(name);
        }
    }
}

void WaitSemaphore(sem_t* semaphore)
{
    while (sem_wait(semaphore) != 0 && errno == EINTR)
    {
    }
}

bool TryWaitSemaphore(sem_t* semaphore)
{
    int result;
    do
    {
        // A count of 0 fails with EAGAIN and ends the loop; only an interruption repeats the
        // attempt.
        result = sem_trywait(semaphore);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool TimedWaitSemaphore(unsigned milliseconds, sem_t* semaphore)
{
    if (milliseconds == 0)
    {
        return TryWaitSemaphore(semaphore);
    }
    // One deadline for the whole wait: an interrupted wait goes on until the same moment.
    const timespec deadline = MonotonicDeadline(milliseconds);
    for (;;)
    {
        if (sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline) == 0)
        {
            AnnotateSemaphoreAcquired(semaphore);
            return true;
        }
        if (errno != EINTR)
        {
            return false; // the limit has passed, or the wait failed
        }
    }
}
} // namespace Halvorne::Lock::Detail
