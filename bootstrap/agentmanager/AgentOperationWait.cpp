#include "bootstrap/agentmanager/AgentOperationWait.h"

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
        std::lock_guard<std::mutex> guard(m_mutex);
        change(m_state);
    }
    Signal();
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
