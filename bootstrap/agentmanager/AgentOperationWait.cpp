/*
 * Keeps the latest reports of one Agent operation stream in a record under a mutex and pairs it
 * with an event. Update signals only after its change is stored, so a thread that Wait wakes can
 * call Get and find that change in its copy. NoteProgress runs through Update too, but raises
 * progressNews only for a report that went further.
 */
#include "bootstrap/agentmanager/AgentOperationWait.h"

#include <algorithm>
#include <limits>

namespace Bootstrapper
{
void AgentOperationWait::Reset()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_state = AgentWaitState{};
}

void AgentOperationWait::Update(const std::function<void(AgentWaitState&)>& change)
{
    {
        // The lock ends before the signal, so the woken thread need not wait for it. The change
        // runs under this non-recursive mutex and must not call Get, Update or Reset on the same
        // object.
        std::lock_guard<std::mutex> guard(m_mutex);
        change(m_state);
    }
    Signal();
}

void AgentOperationWait::NoteProgress(const Agent::InstallProgressInfo& progress)
{
    if (!Agent::IsAgentProgressState(progress.state))
    {
        // An answer that names no known state is no news, whatever its figures: else a
        // stream of them would keep the wait alive past its stall bound.
        Signal();
        return;
    }
    long long bytesDone = 0;
    for (const std::vector<long long>* values : {&progress.downloadValues, &progress.updateValues})
    {
        for (const long long value : *values)
        {
            const long long room = std::numeric_limits<long long>::max() - bytesDone;
            // A negative value counts as 0 and the sum stops at the type's maximum instead of
            // overflowing: with room for 5 more, a value of 9 adds 5.
            bytesDone += std::clamp(value, 0LL, room);
        }
    }
    Update([&](AgentWaitState& state) {
        bool news = false;
        if (progress.progress > state.bestProgress)
        {
            state.bestProgress = progress.progress;
            news = true;
        }
        if (progress.playableProgress > state.bestPlayableProgress)
        {
            state.bestPlayableProgress = progress.playableProgress;
            news = true;
        }
        if (bytesDone > state.bestBytesDone)
        {
            state.bestBytesDone = bytesDone;
            news = true;
        }
        if (std::find(state.seenStates.begin(), state.seenStates.end(), progress.state) == state.seenStates.end())
        {
            state.seenStates.push_back(progress.state);
            news = true;
        }
        // One report adds at most 1, however many figures rose: fractions 0.4, 0.2, 0.4 with
        // nothing else new count once.
        if (news)
        {
            ++state.progressNews;
        }
    });
}

void AgentOperationWait::Signal()
{
    Halvorne::Lock::Event::Set(&m_event);
}

AgentWaitState AgentOperationWait::Get() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_state;
}

bool AgentOperationWait::Wait(unsigned milliseconds)
{
    return Halvorne::Lock::Event::TimedWait(milliseconds, &m_event) != nullptr;
}
} // namespace Bootstrapper
