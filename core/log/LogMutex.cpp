/*
 * Passes each lock call on to pthreads; a thread must not lock again while it holds the lock.
 */
#include "core/log/LogMutex.h"

namespace wynd::log
{
LogMutex::~LogMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

void LogMutex::Lock()
{
    pthread_mutex_lock(&m_mutex);
}

void LogMutex::Unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

Mutex* CreateMutex()
{
    return new LogMutex;
}

void DestroyMutex(Mutex* mutex)
{
    delete mutex;
}
} // namespace wynd::log
