#pragma once
// The wait record of one Agent operation stream: what the Agent client's handler thread
// last reported (error with its details, status code, finished, completed) and the event
// it signals after each report. The "Bootstrapper" thread waits on the event and reads
// the record as a copy, so the two threads never touch the same fields unlocked.

#include "bootstrap/catalogues/ErrorDetails.h"

#include "core/sync/Lock.h"

#include <functional>
#include <mutex>

namespace Bootstrapper
{
struct AgentWaitState
{
    int errorCode = 0;
    ErrorDetails errorDetails;
    int status = 0;
    bool finished = false;  // a launch session became active, or the registration idle
    bool completed = false; // the update, install or repair completed
    bool launchEnded = false; // the launch session went idle without becoming active
};

class AgentOperationWait
{
public:
    AgentOperationWait() = default;
    AgentOperationWait(const AgentOperationWait&) = delete;
    AgentOperationWait& operator=(const AgentOperationWait&) = delete;

    // Everything back to its start; a pending signal survives.
    void Reset();
    // Changes the record under its lock, then signals.
    void Update(const std::function<void(AgentWaitState&)>& change);
    void Signal();
    [[nodiscard]] AgentWaitState Get() const;
    // True when a signal was consumed within the limit.
    [[nodiscard]] bool Wait(unsigned milliseconds);

private:
    mutable std::mutex m_mutex;
    AgentWaitState m_state;
    Halvorne::Lock::Event m_event;
};
} // namespace Bootstrapper
