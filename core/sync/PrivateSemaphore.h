#pragma once
// The semaphores under Lock::Event and Lock::Semaphore (internal to core): a named
// POSIX semaphore with a name made from the clock, or, when no named one can be made,
// an unnamed one in the caller's storage.

#include "core/base/Types.h"

#include <semaphore.h>
#include <sys/types.h>

namespace Halvorne::Lock::Detail
{
enum NameLifetime
{
    NAME_REMOVE_AT_ONCE,
    NAME_KEEP_UNTIL_CLOSE,
};

// Opens a semaphore with count 0, named from the format and a number taken from the
// tick clock (a new number while the name exists). Falls back to sem_init on
// unnamedStorage when the named open fails; aborts the process when that fails too,
// since waits on a missing semaphore would return at once and spin their callers.
// Returns the semaphore; *number receives the name's number.
sem_t* OpenPrivateSemaphore(const char* nameFormat, NameLifetime lifetime, sem_t* unnamedStorage, u32* number,
                            const char* owner);
// Closes it; a kept name (formatted again from the number) is removed.
void ClosePrivateSemaphore(sem_t* semaphore, const char* nameFormat, NameLifetime lifetime, sem_t* unnamedStorage,
                           u32 number);

// The system name for a name text: POSIX semaphore names start with '/', the system's
// own texts do not, so the slash is added for the system call only. False when the
// result does not fit.
[[nodiscard]] bool MakeSystemName(char* buffer, u32 size, const char* nameFormat, u32 number);
// The same for a finished name text; a name that already starts with '/' is kept.
[[nodiscard]] bool SystemNameOf(char* buffer, u32 size, const char* name);

// Held around every sem_open and sem_close of a named semaphore. glibc keeps the
// process's open named semaphores in a search tree under a lock of its own, which
// ThreadSanitizer cannot see (a node made by one thread's open is freed by another's
// close); this lock makes that order visible.
class NamedSemaphoreLock
{
public:
    NamedSemaphoreLock();
    ~NamedSemaphoreLock();
    NamedSemaphoreLock(const NamedSemaphoreLock&) = delete;
    NamedSemaphoreLock& operator=(const NamedSemaphoreLock&) = delete;
};

// Waits, repeating interrupted waits; any other failure ends the wait.
void WaitSemaphore(sem_t* semaphore);
[[nodiscard]] bool TryWaitSemaphore(sem_t* semaphore);
[[nodiscard]] bool TimedWaitSemaphore(unsigned milliseconds, sem_t* semaphore);

// Test seam: the function that opens named semaphores (sem_open with O_CREAT).
// Returns the previous one; null restores sem_open.
using NamedSemaphoreOpener = sem_t* (*)(const char* name, int flags, mode_t mode, unsigned value);
NamedSemaphoreOpener SetNamedSemaphoreOpenerForTesting(NamedSemaphoreOpener opener);
} // namespace Halvorne::Lock::Detail
