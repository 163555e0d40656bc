#include "agent/operations/OperationMessage.h"

#include "core/log/LogMessage.h"

namespace Agent
{
void OperationMessage::Continue()
{
    const int next = m_operation->NextStep();
    if (next != MSG_BUILD || !m_operation->GetUri().empty())
    {
        SetState(next);
        return;
    }
    if (m_operation->GetState() == OPSTATE_CANCEL)
    {
        // Nothing the Agent knows of to delete: the cancel is answered here.
        SetState(m_operation->HandleResponse(200, ParsedData()));
        return;
    }
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
        << "The Agent named no job for " << m_operation->GetPolicyKey().Name() << ": nothing to ask";
    (void)OnSendFailed();
}
} // namespace Agent
