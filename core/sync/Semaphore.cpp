// Counting semaphores on private named semaphores, whose names stay until Close.
#include "core/sync/Lock.h"

#include "core/sync/PrivateSemaphore.h"

namespace Halvorne::Lock
{
namespace
{
constexpr const char* kOwner = "Halvorne::Lock::Semaphore";
constexpr u32 kNameBufferSize = 1024;
} // namespace

Semaphore::Semaphore()
{
    // The name stays in the system so that OpenExisting can find the semaphore; m_number is kept
    // because Close needs it to rebuild that name.
    m_sem = Detail::OpenPrivateSemaphore(kSemaphoreNameFormat, Detail::NAME_KEEP_UNTIL_CLOSE, &m_unnamed, &m_number,
                                         kOwner);
}

Semaphore::~Semaphore()
{
    Close(this);
}

void Semaphore::Close(Semaphore* semaphore)
{
    // The format must be the one the constructor used, or the name removed would not be the one
    // created.
    Detail::ClosePrivateSemaphore(semaphore->m_sem, kSemaphoreNameFormat, Detail::NAME_KEEP_UNTIL_CLOSE,
                                  &semaphore->m_unnamed, semaphore->m_number);
    // Makes a second Close harmless, such as the destructor's after an explicit one, and turns
    // Post and Wait into no-ops that return at once.
    semaphore->m_sem = nullptr;
}

void Semaphore::Post(Semaphore* semaphore)
{
    if (semaphore->m_sem != nullptr)
    {
        sem_post(semaphore->m_sem);
    }
}

void Semaphore::Wait(Semaphore* semaphore)
{
    if (semaphore->m_sem != nullptr)
    {
        Detail::WaitSemaphore(semaphore->m_sem);
    }
}

Semaphore* Semaphore::TimedWait(unsigned milliseconds, Semaphore* semaphore)
{
    if (semaphore->m_sem == nullptr)
    {
        return nullptr;
    }
    // A closed semaphore and an expired limit both give null; IsOpen tells them apart.
    return Detail::TimedWaitSemaphore(milliseconds, semaphore->m_sem) ? semaphore : nullptr;
}

sem_t* Semaphore::OpenExisting(sem_t** out, const char* name)
{
    if (out == nullptr)
    {
        return nullptr;
    }
    *out = nullptr;
    if (name == nullptr)
    {
        return nullptr;
    }
    char systemName[kNameBufferSize];
    if (!Detail::SystemNameOf(systemName, sizeof systemName, name))
    {
        return nullptr;
    }
    sem_t* semaphore;
    {
        Detail::NamedSemaphoreLock lock;
        // Without O_CREAT a missing name fails instead of making a new semaphore.
        semaphore = sem_open(systemName, 0);
    }
    // sem_open reports failure as SEM_FAILED; callers get null instead, which CloseExisting
    // accepts.
    if (semaphore == SEM_FAILED)
    {
        return nullptr;
    }
    *out = semaphore;
    return semaphore;
}

void Semaphore::CloseExisting(sem_t* semaphore)
{
    if (semaphore != nullptr)
    {
        Detail::NamedSemaphoreLock lock;
        // Closes this process's handle only; the name is left to the semaphore's owner.
        sem_close(semaphore);
    }
}
} // namespace Halvorne::Lock
