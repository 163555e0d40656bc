#pragma once
// The fate of one launch request, shared by whoever asked for the launch and the handler
// thread that sends it. A launch waits in its queue until the request cycle takes it;
// from then on its request may reach the Agent, and it is answered or ends without an
// answer. The one who asked may withdraw it only while no exchange of it is under way:
// while it still waits in the queue, or between tries the Agent answered with a refusal.
// A withdrawn launch is never sent (again). Every change is one atomic step, so a
// withdrawal and the start of an exchange never both succeed.

#include "core/memory/RefCounted.h"

#include <atomic>

namespace Agent
{
enum LaunchPhase : int
{
    LAUNCH_QUEUED = 0,     // not sent yet
    LAUNCH_SENDING = 1,    // an exchange is under way: the Agent may be starting the game
    LAUNCH_REFUSED = 2,    // the Agent refused the last try; the next waits for its turn
    LAUNCH_ANSWERED = 3,   // the Agent answered it (with the session or an error)
    LAUNCH_UNANSWERED = 4, // it ended without an answer after it may have reached the Agent
    LAUNCH_WITHDRAWN = 5,  // never sent again
};

class LaunchTicket : public Halvorne::Lock::RefCounted
{
public:
    // The request cycle takes the launch for an exchange; false when it was withdrawn.
    bool BeginExchange() { return LeaveWaiting(LAUNCH_SENDING) == LAUNCH_SENDING; }
    // The exchange under way ended so (refused, answered or unanswered).
    void EndExchange(LaunchPhase outcome)
    {
        int sending = LAUNCH_SENDING;
        (void)m_phase.compare_exchange_strong(sending, outcome, std::memory_order_acq_rel);
    }
    // True when the launch will never be sent (again): it was withdrawn now or before.
    bool Withdraw() { return LeaveWaiting(LAUNCH_WITHDRAWN) == LAUNCH_WITHDRAWN; }
    [[nodiscard]] LaunchPhase Phase() const { return static_cast<LaunchPhase>(m_phase.load(std::memory_order_acquire)); }

private:
    // From waiting (queued, or refused for now) to phase; the phase the launch is in
    // afterwards, whichever step won.
    int LeaveWaiting(LaunchPhase phase)
    {
        int now = m_phase.load(std::memory_order_acquire);
        while (now == LAUNCH_QUEUED || now == LAUNCH_REFUSED)
        {
            if (m_phase.compare_exchange_weak(now, phase, std::memory_order_acq_rel))
            {
                return phase;
            }
        }
        return now;
    }

    std::atomic<int> m_phase{LAUNCH_QUEUED};
};
} // namespace Agent
