/*
 * Removes a game through the Agent: a DELETE on the game's path, then polls of the URI the reply
 * names until one reports completion. A completed poll and Reset both drop the stored game data
 * but leave different states. ReportEvents relies on that difference to choose between an
 * uninstall-complete event and a game-removed error.
 */
#include "agent/operations/UninstallOperation.h"

#include "agent/messages/BaseMessage.h"
#include "agent/wire/ReplyReaders.h"

namespace Agent
{
UninstallOperation::UninstallOperation(const std::string& uid, Scoped<GameData> gameData, bool fresh)
    : KindOperation(uid, std::move(gameData), fresh, true), m_resourcePath(JoinResourcePath("/game", uid))
{
}

void UninstallOperation::Start()
{
    if (GetState() == OPSTATE_DONE)
    {
        // The state goes back first, so a run prompted by the next call finds the operation at its
        // start.
        SetState(OPSTATE_START);
        RunPolicyNow();
    }
}

void UninstallOperation::BuildFirstRequest(AgentRequest& request)
{
    request.method = "DELETE";
    request.path = m_resourcePath;
    request.body.clear();
}

void UninstallOperation::ForgetGame()
{
    // Fresh records, not null: SetLocalRequest ignores null, so the old answers would stay.
    WithData([](GameData& data) {
        data.SetLocalRequest(MakeRef<LocalRequestInfo>());
        data.ClearServerData();
    });
}

void UninstallOperation::OnFirstResponse(int status, const ParsedData& reply)
{
    std::string uri;
    if (GetRequestPath(reply, "response_uri", uri))
    {
        SetResponseUri(uri);
        SetState(OPSTATE_POLL);
        ReschedulePolicy(kPollIntervalMs);
    }
    else if (status == 200)
    {
        SetState(OPSTATE_DONE);
    }
    m_changes |= CHANGE_GAME_DATA;
}

void UninstallOperation::OnPollResponse(int, const ParsedData& reply)
{
    bool complete = false;
    // A reply without the flag leaves state and change flags alone.
    if (!reply.GetBool("uninstall_complete", complete))
    {
        return;
    }
    if (complete)
    {
        SetState(OPSTATE_DONE);
        ForgetGame();
        // Ends the one-second polling; otherwise the poll interval would stay in force.
        ReschedulePolicy(GetRepeatInterval());
    }
    m_changes = CHANGE_PROGRESS;
}

int UninstallOperation::Reset()
{
    SetState(OPSTATE_REMOVED);
    ForgetGame();
    return MSG_REPORT;
}

void UninstallOperation::ReportEvents(AgentEvents& events)
{
    if (GetState() == OPSTATE_REMOVED)
    {
        AgentErrorData error;
        error.uid = GetUid();
        error.code = AGENT_ERROR_GAME_REMOVED;
        error.gameKnown = true;
        events.OnAgentError(error);
    }
    else if (GetState() == OPSTATE_DONE && !IsInstalled())
    {
        events.OnUninstallComplete(GetUid());
    }
}
} // namespace Agent
