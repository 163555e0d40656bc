// The archive's free-space gate.
#include "archive/handles/SpaceGate.h"

namespace System_Vorna
{
bool SpaceGate::Acquire()
{
    std::unique_lock<std::mutex> hold(m_lock);
    // Waiting here would block the thread on itself for good, unless another thread released the
    // gate.
    if (m_held && m_holder == std::this_thread::get_id())
    {
        return false;
    }
    // The condition is tested again after each wake-up, since another writer may have taken the
    // gate first.
    m_free.wait(hold, [this] { return !m_held; });
    m_held = true;
    m_holder = std::this_thread::get_id();
    return true;
}

void SpaceGate::Release()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_held)
        {
            return;
        }
        m_held = false;
        m_holder = std::thread::id();
    }
    // Notified after the mutex is dropped, so the woken thread can take it at once.
    m_free.notify_one();
}

bool SpaceGate::HeldByCaller() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_held && m_holder == std::this_thread::get_id();
}

bool SpaceGate::Held() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_held;
}
} // namespace System_Vorna
