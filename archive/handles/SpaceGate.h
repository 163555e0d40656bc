#pragma once
// The gate a file writer holds over its archive's free space from its first stored
// byte until its tables are written. Unlike the archive's recursive mutex it may be
// released by any thread (the last reference to a writer's stream may be dropped
// elsewhere). A second writer on another thread waits; the thread that holds the gate
// is refused a second hold instead of placing two files at one position.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace System_Vorna
{
class SpaceGate
{
public:
    // Waits while another thread holds the gate; false when the caller holds it.
    [[nodiscard]] bool Acquire();
    // Any thread may release; a gate not held is left alone.
    void Release();
    [[nodiscard]] bool HeldByCaller() const;
    [[nodiscard]] bool Held() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_free;
    bool m_held = false;
    std::thread::id m_holder;
};
} // namespace System_Vorna
