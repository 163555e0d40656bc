/*
 * Repairs an installed game by posting a request, polling its progress and reporting the outcome.
 * Poll replies update both the progress and the game's server data, and the flags they set help
 * decide what ReportEvents sends. ReportEvents also moves the state: it ends the job when the
 * progress says it is done, then calls Finish.
 */
#include "agent/operations/RepairOperation.h"

#include "agent/wire/ReplyReaders.h"

namespace Agent
{
void RepairOperation::Start()
{
    m_paused = false;
    m_wasPlayable = IsPlayable();
    RestartIfFinished();
}

int RepairOperation::NextStep()
{
    return NextStepWhen(IsInstalled());
}

void RepairOperation::OnFirstResponse(int status, const ParsedData& reply)
{
    if (status == 200)
    {
        SetState(OPSTATE_POLL);
        ReschedulePolicy(kPollIntervalMs);
    }
    ReadResponseUri(reply);
    m_changes |= CHANGE_REPORT;
}

void RepairOperation::OnPollResponse(int, const ParsedData& reply)
{
    if (ParseInstallProgress(reply, *m_progress))
    {
        m_changes |= CHANGE_PROGRESS;
    }
    if (ReadServerData(reply))
    {
        m_changes |= CHANGE_GAME_DATA;
    }
    if (m_progress->state == PROGRESS_STATE_BACKFILL_DONE)
    {
        SetState(OPSTATE_DONE);
    }
}

void RepairOperation::OnCancelResponse(int, const ParsedData&)
{
    Finish();
    m_changes |= CHANGE_GAME_DATA | CHANGE_PROGRESS;
}

void RepairOperation::ReportEvents(AgentEvents& events)
{
    const std::string& uid = GetUid();
    // POLL (3), DONE (5) and CANCEL (7) pass. After a first reply other than 200 the state is
    // still 0, so only the status and the progress error are looked at.
    if (GetState() > OPSTATE_FORM)
    {
        if ((m_changes & CHANGE_PROGRESS) != 0)
        {
            events.OnOperationProgress(uid, AGENTOP_REPAIR, m_progress);
        }
        KindOperation::ReportEvents(events);
        if (m_progress->state == PROGRESS_STATE_REGISTER_DONE || m_progress->state == PROGRESS_STATE_DONE)
        {
            SetState(OPSTATE_DONE);
            // True when the game was playable at the repair's start and is not now.
            events.OnRepairComplete(uid, m_wasPlayable && !IsPlayable());
            RunDataPolicyNow();
        }
    }
    if (ReportStatus(events) && ComputeStatus() == OPSTATUS_ACTIVE)
    {
        events.OnRepairStarted(uid);
    }
    ReportProgressError(events, *m_progress);
    if (GetState() == OPSTATE_DONE || GetState() == OPSTATE_CANCEL)
    {
        // SetState alone leaves the progress unmarked and the 500 ms poll interval in place;
        // Finish settles both.
        Finish();
    }
}

bool RepairOperation::HandleError(AgentEvents& events, const ParsedData&, int)
{
    events.OnRepairFailed(GetUid());
    Finish();
    // Noted as reported because the idle event is raised directly below; the next active status
    // then counts as a change.
    SetReportedStatus(OPSTATUS_IDLE);
    events.OnOperationProgress(GetUid(), AGENTOP_REPAIR, m_progress);
    events.OnOperationStatus(GetUid(), AGENTOP_REPAIR, OPSTATUS_IDLE);
    // False lets HandleAgentError go on to raise OnAgentError as well.
    return false;
}

void RepairOperation::Finish()
{
    m_progress->MarkFinished();
    Operation::Finish();
    ReschedulePolicy(GetRepeatInterval());
}
} // namespace Agent
