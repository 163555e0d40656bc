#pragma once
// A first-in-first-out queue guarded by its own (recursive) mutex, for any number of
// producer and consumer threads. Every operation is virtual so that a BlockingQueue can
// stand wherever a ThreadSafeQueue is expected.
//
// Draining a queue of tasks: exchange its deque with an empty one (Swap), then run the
// tasks outside the lock; tasks pushed meanwhile wait for the next drain.

#include "core/sync/Lock.h"

#include <cassert>
#include <cstddef>
#include <deque>
#include <utility>

namespace Halvorne::Util
{
template <typename T>
class ThreadSafeQueue
{
public:
    ThreadSafeQueue() { Lock::Mutex::Init(&m_mutex); }
    // The mutex goes first, then the remaining elements.
    virtual ~ThreadSafeQueue() { Lock::Mutex::Destroy(&m_mutex); }
    ThreadSafeQueue(const ThreadSafeQueue&) = delete;
    ThreadSafeQueue& operator=(const ThreadSafeQueue&) = delete;

    // Appends a copy at the back.
    virtual void Push(const T& item)
    {
        Lock::ScopedLock lock(&m_mutex);
        m_items.push_back(item);
    }

    // The first element, which stays valid only while no other thread pops. The queue
    // must not be empty.
    virtual T& Front()
    {
        Lock::ScopedLock lock(&m_mutex);
        assert(!m_items.empty() && "Front on an empty queue");
        return m_items.front();
    }

    // Moves the first element into out and removes it; false (out unchanged) when empty.
    [[nodiscard]] virtual bool Pop(T& out)
    {
        Lock::ScopedLock lock(&m_mutex);
        return PopUnlocked(out);
    }

    // Removes (destroys) the first element; false when empty.
    virtual bool PopFront()
    {
        Lock::ScopedLock lock(&m_mutex);
        if (m_items.empty())
        {
            return false;
        }
        m_items.pop_front();
        return true;
    }

    // Pop for a caller that holds the queue's mutex (Mutex()).
    [[nodiscard]] bool PopUnlocked(T& out)
    {
        if (m_items.empty())
        {
            return false;
        }
        out = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }

    // Exchanges the queue's elements with other's under the lock: with an empty deque,
    // takes every queued element at once.
    void Swap(std::deque<T>& other)
    {
        Lock::ScopedLock lock(&m_mutex);
        m_items.swap(other);
    }

    [[nodiscard]] std::size_t Size()
    {
        Lock::ScopedLock lock(&m_mutex);
        return m_items.size();
    }
    [[nodiscard]] bool Empty()
    {
        Lock::ScopedLock lock(&m_mutex);
        return m_items.empty();
    }

    // The queue's mutex, for callers of PopUnlocked. It is recursive: the queue's own
    // operations may be called while holding it.
    [[nodiscard]] Lock::Mutex* Mutex() { return &m_mutex; }

protected:
    Lock::Mutex m_mutex;
    std::deque<T> m_items;
};
} // namespace Halvorne::Util
