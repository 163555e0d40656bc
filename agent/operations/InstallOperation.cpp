/*
 * Drives a game's install or update from the first request through the form and the polling to the
 * finish. NextStep decides whether a round sends a request or only reports. The response handlers
 * move the state, fill m_form or m_progress and set bits in m_changes, and ReportEvents turns
 * state and bits into events and closes a finished job. An accepted first request or form answer
 * only sets m_pollingMarker, which NextStep later trades for the polling state. Finish recomputes
 * m_newInstall for the next job, so events about the current one have to read it earlier.
 */
#include "agent/operations/InstallOperation.h"

#include "agent/messages/BaseMessage.h"
#include "agent/wire/ReplyReaders.h"
#include "agent/wire/RequestBodies.h"

#include <string>
#include <utility>

namespace Agent
{
bool IsTransferState(int progressState)
{
    return progressState == PROGRESS_STATE_STARTED || progressState == PROGRESS_STATE_DOWNLOADING ||
           progressState == PROGRESS_STATE_REFRESH || progressState == PROGRESS_STATE_UNDER_WAY;
}

// The base class receives the game data before the members are set up, so IsInstalled can already
// be asked here. Form and progress exist from the start, and the other methods use them without
// null checks.
InstallOperation::InstallOperation(const std::string& uid, Scoped<GameData> gameData, bool fresh)
    : KindOperation(uid, std::move(gameData), fresh, false), m_form(MakeRef<InstallForm>()),
      m_progress(MakeRef<InstallProgressInfo>()), m_newInstall(!IsInstalled())
{
}

void InstallOperation::SetInstructions(InstructionsDataType type, const std::string& patchUrl,
                                       const std::string& product)
{
    if (type != INSTRUCTIONS_PATCH_URL)
    {
        return;
    }
    m_patchUrl = patchUrl;
    m_product = product;
    // A new install without a patch URL only reports itself as pending; making the policy due lets
    // the waiting request go out now.
    RunPolicyNow();
}

void InstallOperation::SetLocaleHint(const std::string& locale)
{
    m_localeHint = locale;
    RunPolicyNow();
}

void InstallOperation::SetRegionHint(const std::string& region)
{
    m_regionHint = region;
    RunPolicyNow();
}

// What happens depends on where the job stands. In the form state the policy is made due, a
// cancelled job goes back to polling, and a finished one begins anew. In other states only the
// paused and cancelled flags are cleared.
void InstallOperation::Start()
{
    m_paused = false;
    m_cancelled = false;
    switch (GetState())
    {
    case OPSTATE_FORM: RunPolicyNow(); break;
    case OPSTATE_CANCEL:
        SetState(OPSTATE_POLL);
        RunPolicyNow();
        break;
    case OPSTATE_DONE:
        if (!IsInstalled())
        {
            // A new install from the start: nothing of the last one's answers stays.
            WithData([](GameData& data) { data.SetLocalRequest(MakeRef<LocalRequestInfo>()); });
            // New objects are made instead of clearing the old ones, so whoever still holds the
            // last job's form or progress keeps its contents. With the patch URL cleared, the new
            // job waits until SetInstructions supplies one; the product and the hints stay.
            m_form = MakeRef<InstallForm>();
            m_progress = MakeRef<InstallProgressInfo>();
            m_patchUrl.clear();
            m_newInstall = true;
            m_downloadReported = false;
        }
        BeginNewJob();
        RunPolicyNow();
        break;
    default: break;
    }
}

void InstallOperation::BuildFirstRequest(AgentRequest& request)
{
    InstallBodyInput input;
    input.uid = GetUid();
    input.installed = IsInstalled();
    input.patchUrl = m_patchUrl;
    input.product = m_product;
    // This is the operation's own type, set through SetInstallType, not the installType kept in
    // the local request.
    input.installType = m_installType;
    input.localeHint = m_localeHint;
    input.encrypted = m_encrypted;
    m_requestBody = BuildInstallBody(input);
    request.method = "POST";
    request.path = GetUri();
    request.body = m_requestBody;
}

void InstallOperation::BuildFormAnswerRequest(AgentRequest& request)
{
    // Reads the same local request that GameResource::ModifyLocalRequest edits, so changed answers
    // are in the body the next time it is built.
    WithData([this](const GameData& data) { m_requestBody = BuildFormAnswer(*data.GetLocalRequest()); });
    request.method = "POST";
    request.path = GetResponseUri();
    request.body = m_requestBody;
}

// Status 201 brings a form to answer, while 200 means the job runs without one. For 200 the state
// is left alone here, and NextStep switches to polling in the next round.
void InstallOperation::OnFirstResponse(int status, const ParsedData& reply)
{
    if (status == 201)
    {
        SetState(OPSTATE_FORM);
        (void)ParseInstallForm(reply, *m_form);
    }
    else if (status == 200)
    {
        m_pollingMarker = kPollingMarker;
        ReschedulePolicy(kPollIntervalMs);
    }
    ReadResponseUri(reply);
    m_changes |= CHANGE_REPORT;
}

void InstallOperation::OnFormResponse(int status, const ParsedData& reply)
{
    if (status == 200)
    {
        SetState(OPSTATE_POLL);
        ReschedulePolicy(kPollIntervalMs);
        // The body of a 200 is already a progress reply, so it is read now instead of waiting for
        // the first poll.
        OnPollResponse(status, reply);
    }
    else if (status == 201)
    {
        SetState(OPSTATE_FORM);
        (void)ParseInstallForm(reply, *m_form);
    }
    m_changes |= CHANGE_REPORT;
}

void InstallOperation::OnFormAnswerResponse(int status, const ParsedData& reply)
{
    if (status == 200)
    {
        m_pollingMarker = kPollingMarker;
        m_changes |= CHANGE_INSTALL_STARTED;
        ReschedulePolicy(kPollIntervalMs);
    }
    else
    {
        // The answer was refused: the new form waits for a new answer.
        (void)ParseInstallForm(reply, *m_form);
        // Polling a refused answer would only repeat it. The policy rests until something makes it
        // due, as GameResource does after a changed answer.
        ReschedulePolicy(kNoRepeatInterval);
    }
    m_changes |= CHANGE_REPORT;
}

void InstallOperation::OnPollResponse(int, const ParsedData& reply)
{
    if (ParseInstallProgress(reply, *m_progress))
    {
        m_changes |= CHANGE_PROGRESS;
    }
    bool playable = false;
    // This comparison has to come before ReadServerData, so that IsPlayable still gives the value
    // known before this reply.
    if (reply.GetBool("playable", playable) && playable != IsPlayable())
    {
        m_changes |= CHANGE_PLAYABLE;
    }
    if (ReadServerData(reply))
    {
        m_changes |= CHANGE_GAME_DATA;
    }
}

// Finish marks the progress object as finished, so both figures are saved around it. A job
// cancelled at 0.4 still shows 0.4 afterwards.
void InstallOperation::FinishKeepingFigures()
{
    const double progress = m_progress->progress;
    const double playableProgress = m_progress->playableProgress;
    Finish();
    m_progress->progress = progress;
    m_progress->playableProgress = playableProgress;
}

void InstallOperation::OnCancelResponse(int, const ParsedData&)
{
    // The figures reached stay visible after the cancel, also through the report's
    // closing Finish.
    FinishKeepingFigures();
    m_cancelled = true;
    // Assigned, not added: bits left from earlier replies are dropped, so a cancelled job
    // announces no stale progress or start.
    m_changes = CHANGE_GAME_DATA;
}

bool InstallOperation::AwaitsJobUri() const
{
    return KindOperation::AwaitsJobUri() || (m_pollingMarker == kPollingMarker && !IsJobNamed());
}

bool InstallOperation::IsComplete() const
{
    return m_progress->state == PROGRESS_STATE_INSTALL_DONE || m_progress->state == PROGRESS_STATE_DONE;
}

int InstallOperation::NextStep()
{
    // The states are compared by their numbers here and in ReportEvents, so reordering the enum
    // would change both. The marker is cleared once used, or a later job could jump straight to
    // polling.
    if (m_pollingMarker == kPollingMarker && GetState() <= OPSTATE_FORM)
    {
        SetState(OPSTATE_POLL);
        m_pollingMarker = 0;
    }
    switch (GetState())
    {
    case OPSTATE_DONE: Finish(); return MSG_FINISHED;
    case OPSTATE_POLL:
        // A completed job needs no further request. The round only reports, and the game's data is
        // read at once so the installed flag need not wait for the next regular read.
        if (IsComplete())
        {
            SetState(OPSTATE_DONE);
            RunDataPolicyNow();
            return MSG_REPORT;
        }
        return MSG_BUILD;
    case OPSTATE_START:
        // Without instructions the request waits; the report says it is pending.
        return !IsInstalled() && m_patchUrl.empty() ? MSG_REPORT : MSG_BUILD;
    default: return MSG_BUILD;
    }
}

void InstallOperation::ReportPolling(AgentEvents& events)
{
    const std::string& uid = GetUid();
    if ((m_changes & CHANGE_PROGRESS) != 0)
    {
        events.OnOperationProgress(uid, GetType(), m_progress);
    }
    KindOperation::ReportEvents(events);
    if ((m_changes & CHANGE_PLAYABLE) != 0)
    {
        events.OnPlayable(uid);
    }
    // Download events are for updates only and are sent on a change. The states downloading,
    // downloading, refresh give one start and one stop.
    const bool downloading = m_progress->state == PROGRESS_STATE_DOWNLOADING && !m_newInstall;
    if (downloading != m_downloadReported)
    {
        m_downloadReported = downloading;
        if (downloading)
        {
            events.OnDownloadStarted(uid);
        }
        else
        {
            events.OnDownloadStopped(uid);
        }
    }
    const bool installed = IsInstalled();
    if (m_progress->state == PROGRESS_STATE_REFRESH && !installed)
    {
        RunDataPolicyNow();
    }
    // Going from error 5 to 7 first clears 5 and then reports 7; going from 7 to 0 only clears.
    if (m_progress->error != m_progress->previousError)
    {
        if (m_progress->previousError != 0)
        {
            events.OnErrorCleared(uid, m_progress->previousError);
        }
        if (m_progress->error != 0)
        {
            AgentErrorData error;
            error.uid = uid;
            error.code = m_progress->error;
            error.details = m_progress->errorDetails;
            error.message = TrimBlanks(m_progress->errorMessage);
            error.gameKnown = installed;
            events.OnAgentError(error);
        }
    }
}

void InstallOperation::ReportRunning(AgentEvents& events)
{
    const std::string& uid = GetUid();
    if (IsComplete())
    {
        SetState(OPSTATE_DONE);
        // The event goes out before Finish, while m_newInstall still tells whether this job was a
        // first install.
        events.OnUpdateComplete(uid, std::to_string(GetCurrentVersion()), m_newInstall);
        RunDataPolicyNow();
    }
    (void)ReportStatus(events);
    // The flag keeps later polls in a transfer state from announcing the start again.
    if (ComputeStatus() == OPSTATUS_ACTIVE && IsTransferState(m_progress->state) && !m_transferReported)
    {
        m_transferReported = true;
        events.OnTransferStarted(uid, m_newInstall);
    }
}

void InstallOperation::ReportEvents(AgentEvents& events)
{
    switch (GetState())
    {
    case OPSTATE_START:
        if (m_patchUrl.empty())
        {
            events.OnInstallRequestPending(GetUid());
        }
        break;
    case OPSTATE_POLL: ReportPolling(events); break;
    case OPSTATE_FORM: events.OnInstallFormRequest(GetUid(), m_form); break;
    default: break;
    }
    if ((m_changes & CHANGE_INSTALL_STARTED) != 0)
    {
        events.OnInstallStarted(GetUid());
    }
    // The state is read anew after the switch and again below, because ReportRunning can turn
    // polling into done. Completion is then announced and closed in the same pass.
    if (GetState() > OPSTATE_FORM)
    {
        ReportRunning(events);
    }
    if (GetState() == OPSTATE_DONE || GetState() == OPSTATE_CANCEL)
    {
        // The cancelled flag is used up here, so a later job closes with the plain Finish.
        if (std::exchange(m_cancelled, false))
        {
            FinishKeepingFigures();
        }
        else
        {
            Finish();
        }
    }
}

// The failure is announced before Finish changes m_newInstall. The progress event comes after it,
// so listeners get the figures as the finished job leaves them.
bool InstallOperation::HandleError(AgentEvents& events, const ParsedData&, int)
{
    events.OnInstallFailed(GetUid(), m_newInstall);
    Finish();
    SetReportedStatus(OPSTATUS_IDLE);
    events.OnOperationStatus(GetUid(), AGENTOP_INSTALL, OPSTATUS_IDLE);
    events.OnOperationProgress(GetUid(), AGENTOP_INSTALL, m_progress);
    return false;
}

// Also called for a job that is already closed, since NextStep runs it again in the done state, so
// each step has to bear repeating. The last line takes the policy from the 500 ms polling back to
// the operation's regular interval.
void InstallOperation::Finish()
{
    m_pollingMarker = 0;
    Operation::Finish();
    m_progress->MarkFinished();
    m_newInstall = !IsInstalled();
    m_downloadReported = false;
    ReschedulePolicy(GetRepeatInterval());
}
} // namespace Agent
