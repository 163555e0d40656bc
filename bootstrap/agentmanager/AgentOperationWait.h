#pragma once
// The wait record of one Agent operation stream: what the Agent client's handler thread
// last reported (error with its details, status code, finished, completed) and the event
// it signals after each report. The "Bootstrapper" thread waits on the event and reads
// the record as a copy, so the two threads never touch the same fields unlocked.

#include "bootstrap/catalogues/ErrorDetails.h"

#include "agent/records/InstallProgressInfo.h"

#include "core/sync/Lock.h"

#include <functional>
#include <mutex>
#include <vector>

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
    // Reports of progress that went further than any before since the reset: a higher
    // fraction (of the whole or of the playable part), more bytes done, or a stage not
    // seen yet, each in a report of a known progress state. A report that only repeats
    // or goes back (an Agent started again, starting over), or names no known state, is
    // no news.
    int progressNews = 0;
    double bestProgress = -1;
    double bestPlayableProgress = -1;
    long long bestBytesDone = -1;
    std::vector<int> seenStates;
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
    // Takes one progress report of the stream (counting it as news when it went
    // further), then signals.
    void NoteProgress(const Agent::InstallProgressInfo& progress);
    [[nodiscard]] AgentWaitState Get() const;
    // True when a signal was consumed within the limit.
    [[nodiscard]] bool Wait(unsigned milliseconds);

private:
    mutable std::mutex m_mutex;
    AgentWaitState m_state;
    Halvorne::Lock::Event m_event;
};
} // namespace Bootstrapper
