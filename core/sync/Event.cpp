// Auto-reset events on private semaphores whose names are removed as soon as they open.
#include "core/sync/Lock.h"

#include "core/sync/PrivateSemaphore.h"

namespace Halvorne::Lock
{
namespace
{
constexpr const char* kOwner = "Halvorne::Lock::Event";
} // namespace

Event::Event()
{
    Open(this, kEventNameFormat);
}

Event::~Event()
{
    Close(this);
}

void Event::Open(Event* event, const char* nameFormat)
{
    Close(event);
    event->m_sem = Detail::OpenPrivateSemaphore(nameFormat, Detail::NAME_REMOVE_AT_ONCE, &event->m_unnamed,
                                                &event->m_number, kOwner);
}

void Event::Close(Event* event)
{
    // The name was removed at open; only the semaphore remains.
    Detail::ClosePrivateSemaphore(event->m_sem, nullptr, Detail::NAME_REMOVE_AT_ONCE, &event->m_unnamed,
                                  event->m_number);
    event->m_sem = nullptr;
}

void Event::Set(Event* event)
{
    if (event->m_sem == nullptr)
    {
        return;
    }
    // Take a pending signal first, so at most one stays pending. Not atomic: two
    // threads setting at once may leave two for a moment, a spurious extra wake-up.
    (void)Detail::TryWaitSemaphore(event->m_sem);
    sem_post(event->m_sem);
}

void Event::Wait(Event* event)
{
    if (event->m_sem != nullptr)
    {
        Detail::WaitSemaphore(event->m_sem);
    }
}

Event* Event::TimedWait(unsigned milliseconds, Event* event)
{
    if (event->m_sem == nullptr)
    {
        return nullptr;
    }
    return Detail::TimedWaitSemaphore(milliseconds, event->m_sem) ? event : nullptr;
}
} // namespace Halvorne::Lock
