/*
 * Takes a background download from its first POST through polls to its end, noting in m_changes
 * what the next report has to tell. Replies are parsed into one progress record, whose state
 * decides when polling ends. The error in that record also decides whether the next first request
 * resumes the old job or posts a new one.
 */
#include "agent/operations/BackfillOperation.h"

#include "agent/wire/ReplyReaders.h"
#include "agent/wire/RequestBodies.h"

namespace Agent
{
void BackfillOperation::Start(bool backgroundDownload)
{
    m_paused = false;
    m_backgroundDownload = backgroundDownload;
    RestartIfFinished();
}

int BackfillOperation::NextStep()
{
    return NextStepWhen(IsInstalled());
}

void BackfillOperation::BuildFirstRequest(AgentRequest& request)
{
    request.method = "POST";
    // Both are needed: without a response URI there is no job to address, so even a failed
    // download is posted anew.
    if (m_progress->error != 0 && !GetResponseUri().empty())
    {
        // The download stopped on an error: it is resumed where it is.
        m_requestBody = BuildResumeBody();
        request.path = GetResponseUri();
    }
    else
    {
        m_requestBody = BuildBackfillBody(GetUid(), m_backgroundDownload);
        request.path = GetUri();
    }
    request.body = m_requestBody;
}

void BackfillOperation::OnFirstResponse(int status, const ParsedData& reply)
{
    // Other statuses leave state and schedule alone. In each case, 400 included, the URI is still
    // read and a report marked.
    if (status == 400)
    {
        Finish();
    }
    else if (status == 200)
    {
        SetState(OPSTATE_POLL);
        ReschedulePolicy(kPollIntervalMs);
    }
    ReadResponseUri(reply);
    m_changes |= CHANGE_REPORT;
}

void BackfillOperation::OnPollResponse(int, const ParsedData& reply)
{
    // This is the state the previous reply left, as the new one is parsed only below.
    if (m_progress->state == PROGRESS_STATE_INSTALL_DONE)
    {
        Finish();
    }
    if (ParseInstallProgress(reply, *m_progress))
    {
        m_changes |= CHANGE_PROGRESS;
    }
    if (ReadServerData(reply))
    {
        m_changes |= CHANGE_GAME_DATA;
    }
    // Tested after parsing, so a reply that says the download is done takes effect at once.
    if (m_progress->state == PROGRESS_STATE_BACKFILL_DONE)
    {
        // Done: the next run would post the download again (a finished one starts over
        // when due), so it waits for the next Start as a finished download does.
        SetState(OPSTATE_DONE);
        ReschedulePolicy(GetRepeatInterval());
    }
    else if (m_progress->state == PROGRESS_STATE_REGISTER_DONE)
    {
        RunDataPolicyNow();
        Finish();
    }
}

void BackfillOperation::ReportEvents(AgentEvents& events)
{
    const std::string& uid = GetUid();
    if (ReportStatus(events))
    {
        if (ComputeStatus() == OPSTATUS_ACTIVE)
        {
            events.OnBackfillStarted(uid);
        }
        // A status that is neither active nor comes with the done state, such as a pause, brings
        // neither notice.
        if (GetState() == OPSTATE_DONE)
        {
            events.OnBackfillStopped(uid);
        }
    }
    // Relies on the order of the state values: progress and the base class's reports wait until
    // the form step is passed.
    if (GetState() > OPSTATE_FORM)
    {
        if ((m_changes & CHANGE_PROGRESS) != 0)
        {
            events.OnOperationProgress(uid, AGENTOP_BACKFILL, m_progress);
        }
        KindOperation::ReportEvents(events);
    }
    // Outside the state test above, so progress errors are handled in the early states as well.
    ReportProgressError(events, *m_progress);
}

bool BackfillOperation::HandleError(AgentEvents& events, const ParsedData&, int)
{
    Finish();
    // Recorded by hand because the idle status is sent directly below, not through ReportStatus.
    SetReportedStatus(OPSTATUS_IDLE);
    events.OnOperationStatus(GetUid(), AGENTOP_BACKFILL, OPSTATUS_IDLE);
    events.OnOperationProgress(GetUid(), AGENTOP_BACKFILL, m_progress);
    return false;
}

void BackfillOperation::Finish()
{
    m_progress->previousError = 0;
    Operation::Finish();
    // Comes after the base class's Finish, so this interval is the one that stands.
    ReschedulePolicy(GetRepeatInterval());
}
} // namespace Agent
