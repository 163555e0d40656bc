#pragma once
// The lock that tells running copies of a program apart: an advisory lock (flock) on a
// file in a fixed place, held for the life of the object. The kernel drops it when the
// process ends, however it ends, so a copy that crashed never keeps others out, and of
// two copies that claim it at the same moment exactly one gets it.
//
// A copy that checks for others claims it (Claim): that succeeds only while no other
// process holds it in any way, and the claimant then keeps it shared. A copy that runs
// without checking (a relaunch, another mode) shares it (Share), so a claim made while
// it runs fails. The descriptor is close-on-exec: a started program never holds it.

#include "core/base/Types.h"

namespace Halvorne::Process
{
enum InstanceLockResult
{
    INSTANCE_LOCK_TAKEN = 0,
    INSTANCE_LOCK_HELD_ELSEWHERE = 1, // another process holds it
    INSTANCE_LOCK_UNAVAILABLE = 2,    // the file cannot be used (missing folder, not a file, rights)
};

// How long Share waits for a claim under way to settle.
constexpr unsigned kInstanceLockShareWaitMs = 200;

class InstanceLock
{
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock when no other process holds it, without waiting; then keeps it
    // shared. create: make the file (0644) when it is missing. A link in the file's place
    // is not followed; an elevated run takes only a file of root's or the invoking
    // user's with no other name (UNAVAILABLE otherwise).
    InstanceLockResult Claim(const char* path, bool create);
    // Shares the lock with other sharers (a claimant among them). Held elsewhere only
    // while a claim is under way for longer than kInstanceLockShareWaitMs.
    InstanceLockResult Share(const char* path, bool create);
    // Gives the lock up (the destructor does too).
    void Release();

    [[nodiscard]] bool Held() const { return m_fd >= 0; }
    // Another process shares the lock this object holds (read from /proc/locks).
    [[nodiscard]] bool SharedElsewhere() const;

private:
    int m_fd = -1;
};
} // namespace Halvorne::Process
