#pragma once
// A ThreadSafeQueue whose Pop sleeps on an auto-reset event while the queue is empty.
//
// The event is set only when a Push makes the queue go from empty to one element, and
// Pop waits only when it finds the queue empty. So a consumer drains with repeated Pops
// (each returns at once while elements remain), and a Pop may wake to an empty queue:
// another consumer took the element, the owner set the event to stop the consumer, or
// the signal of a Push whose elements were all taken without waiting was still pending.
// Callers always look at Pop's result.
//
// Stopping a consumer: clear the consumer's running flag, then Set the event
// (Lock::Event::Set(queue.Event())). The consumer must look at the flag after every
// Pop, not only after a false one: when elements are still queued, the stop signal can
// be the one a Pop consumes before taking an element, and no further signal comes. The
// event holds at most one signal, so each of several consumers passes the wake-up on
// (Sets it again) when it stops.

#include "core/sync/Lock.h"
#include "core/thread/ThreadSafeQueue.h"

namespace Halvorne::Util
{
template <typename T>
class BlockingQueue : public ThreadSafeQueue<T>
{
public:
    // The base first, then the event; the event is closed before the base goes.
    BlockingQueue() = default;
    ~BlockingQueue() override = default;

    // Appends; the push that makes the queue non-empty sets the event.
    void Push(const T& item) override
    {
        Lock::ScopedLock lock(&this->m_mutex);
        this->m_items.push_back(item);
        if (this->m_items.size() == 1)
        {
            Lock::Event::Set(&m_event);
        }
    }

    // When the queue is empty, waits once for the event; then the base Pop. False when
    // the queue is (still, or again) empty after the wake-up. A caller holding the
    // queue's mutex must not call it on an empty queue: no producer could get in.
    [[nodiscard]] bool Pop(T& out) override
    {
        if (this->Empty())
        {
            Lock::Event::Wait(&m_event);
        }
        return ThreadSafeQueue<T>::Pop(out);
    }

    [[nodiscard]] Lock::Event* Event() { return &m_event; }

private:
    Lock::Event m_event;
};
} // namespace Halvorne::Util
