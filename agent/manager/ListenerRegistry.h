#pragma once
// The registered listeners, in registration order (duplicates allowed), and the call of
// each. The list's lock is held while a notification runs, so a listener removed on
// another thread is never called once RemoveListener has returned; a listener may add or
// remove listeners from inside a call (the lock is recursive).

#include "core/sync/Lock.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace Agent
{
template <typename Listener>
class ListenerRegistry
{
public:
    ListenerRegistry() { Halvorne::Lock::Mutex::Init(&m_lock); }
    virtual ~ListenerRegistry() { Halvorne::Lock::Mutex::Destroy(&m_lock); }
    ListenerRegistry(const ListenerRegistry&) = delete;
    ListenerRegistry& operator=(const ListenerRegistry&) = delete;

    // Calls call once for every registered listener, first to last.
    virtual void NotifyListeners(std::function<void(Listener*)> call)
    {
        Halvorne::Lock::ScopedLock lock(&m_lock);
        // Index by index: a call may change the list.
        for (std::size_t i = 0; i < m_listeners.size(); ++i)
        {
            call(m_listeners[i]);
        }
    }
    virtual void OnListenerAdded(Listener*) {}

    void AddListener(Listener* listener)
    {
        {
            Halvorne::Lock::ScopedLock lock(&m_lock);
            m_listeners.push_back(listener);
        }
        OnListenerAdded(listener);
    }
    // Removes every entry of listener; waits for a notification in progress.
    void RemoveListener(Listener* listener)
    {
        Halvorne::Lock::ScopedLock lock(&m_lock);
        m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
    }
    [[nodiscard]] std::size_t GetListenerCount()
    {
        Halvorne::Lock::ScopedLock lock(&m_lock);
        return m_listeners.size();
    }

private:
    std::vector<Listener*> m_listeners;
    Halvorne::Lock::RMutex m_lock;
};
} // namespace Agent
