/*
 * Runs one version check as a post and then polls, feeding the final reply into the game's server
 * data. Only a 200 to the post starts the polling, and only a poll whose state is done has its
 * fields read. A final reply that differs from the stored data also makes the data refresh run at
 * once.
 */
#include "agent/operations/VersionOperation.h"

#include "agent/wire/ReplyReaders.h"

namespace Agent
{
int VersionOperation::NextStep()
{
    bool known = false;
    WithData([&](const GameData& data) {
        known = data.GetServerData()->installed && data.GetServerData()->updateMethod != UPDATE_METHOD_UNKNOWN;
    });
    return NextStepWhen(known);
}

void VersionOperation::OnFirstResponse(int status, const ParsedData& reply)
{
    m_unanswered = false;
    if (status != 200)
    {
        return;
    }
    SetState(OPSTATE_POLL);
    ReschedulePolicy(kPollIntervalMs);
    ReadResponseUri(reply);
}

void VersionOperation::OnPollResponse(int, const ParsedData& reply)
{
    int state = 0;
    // A missing state counts as not done, so the 200 ms polling goes on.
    if (!reply.GetInt("state", state) || state != PROGRESS_STATE_DONE)
    {
        return;
    }
    bool playable = false;
    const bool hasPlayable = reply.GetBool("playable", playable);
    // An absent flag is not a false one: only an explicit false raises the event.
    if (hasPlayable && !playable)
    {
        m_changes |= CHANGE_PLAYABLE;
    }
    bool needsRebase = false;
    (void)reply.GetBool("needs_rebase", needsRebase);
    std::string localVersion;
    (void)reply.GetString("local_version", localVersion);
    bool stale = false;
    WithData([&](const GameData& data) {
        const ServerData& stored = *data.GetServerData();
        // Compared before ReadServerData runs. Missing fields count as false or empty, so a reply
        // without local_version is stale against a stored "1.2".
        stale = stored.playable != playable || stored.localVersion != localVersion || stored.needsRebase != needsRebase;
    });
    if (stale)
    {
        RunDataPolicyNow();
    }
    if (ReadServerData(reply))
    {
        m_changes |= CHANGE_GAME_DATA;
    }
    Finish();
    ReschedulePolicy(GetRepeatInterval());
}

void VersionOperation::ReportEvents(AgentEvents& events)
{
    KindOperation::ReportEvents(events);
    if ((m_changes & CHANGE_PLAYABLE) != 0)
    {
        events.OnGameVersion(GetUid(), std::to_string(GetCurrentVersion()));
    }
}

bool VersionOperation::RescheduleAndFinish()
{
    // Sampled before the base call, so a state change made there cannot affect it.
    m_unanswered = GetState() == OPSTATE_START;
    return KindOperation::RescheduleAndFinish();
}

bool VersionOperation::HandleError(AgentEvents&, const ParsedData&, int code)
{
    Finish();
    if (code == kVersionErrorSwallowed)
    {
        return true;
    }
    // Every code ends the check; those other than the swallowed one also set the next turn an hour
    // away.
    ReschedulePolicy(kRepeatIntervalMs);
    return false;
}
} // namespace Agent
