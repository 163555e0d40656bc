/*
 * Gives the operation kinds their common steps on top of the base state machine. Access to the
 * game's server data goes through WithData, so it runs under the data's lock and does nothing when
 * there is no game data. The step and restart helpers send a finished job back to its first
 * request, and the report helpers turn change flags and progress errors into listener events.
 */
#include "agent/operations/KindOperation.h"

#include "agent/wire/ReplyReaders.h"

#include "core/text/String.h"

namespace Agent
{
std::string JoinResourcePath(const char* base, const std::string& uid)
{
    char path[1024];
    (void)Halvorne::String::FormatFixed(path, "%s/%s", base, uid.c_str());
    return path;
}

void KindOperation::ReportEvents(AgentEvents& events)
{
    if ((m_changes & CHANGE_GAME_DATA) != 0 && m_gameData)
    {
        events.OnGameDataChanged(GetUid(), m_gameData);
    }
}

bool KindOperation::IsInstalled() const
{
    bool installed = false;
    WithData([&](const GameData& data) { installed = data.GetServerData()->installed; });
    return installed;
}

bool KindOperation::IsPlayable() const
{
    bool playable = false;
    WithData([&](const GameData& data) { playable = data.GetServerData()->playable; });
    return playable;
}

int KindOperation::GetCurrentVersion() const
{
    int version = 0;
    WithData([&](const GameData& data) { version = data.GetServerData()->currentVersion; });
    return version;
}

bool KindOperation::ReadServerData(const ParsedData& reply)
{
    bool changed = false;
    WithData([&](GameData& data) { changed = ParseGameData(reply, *data.GetServerData()); });
    return changed;
}

void KindOperation::RunDataPolicyNow()
{
    if (m_gameData && GetPolicyHandler())
    {
        GetPolicyHandler()->RunNow(m_gameData->Key());
    }
}

// Unlike in the base step, a done state does not end the run here: state 5 goes back to 0 and the
// first request is built.
int KindOperation::NextStepWhen(bool runnable)
{
    if (!runnable)
    {
        return MSG_FINISHED;
    }
    if (GetState() == OPSTATE_DONE)
    {
        BeginNewJob();
    }
    return MSG_BUILD;
}

void KindOperation::RestartIfFinished()
{
    const int state = GetState();
    if (state == OPSTATE_START)
    {
        return;
    }
    if (state == OPSTATE_DONE)
    {
        BeginNewJob();
    }
    RunPolicyNow();
}

void KindOperation::ReportProgressError(AgentEvents& events, const InstallProgressInfo& progress)
{
    // With error 0 and previousError 7, the second branch reports 7 as cleared; error 7 without
    // paused reports nothing.
    if (progress.error >= 1 && progress.paused)
    {
        AgentErrorData error;
        error.uid = GetUid();
        error.code = progress.error;
        error.gameKnown = true;
        events.OnAgentError(error);
    }
    else if (progress.error == 0 && progress.previousError > 0)
    {
        events.OnErrorCleared(GetUid(), progress.previousError);
    }
}

void KindOperation::ReadResponseUri(const ParsedData& reply)
{
    std::string uri;
    // Without a usable path nothing is changed; a job never named makes AwaitsJobUri true once its
    // state needs the URI.
    if (GetRequestPath(reply, "response_uri", uri))
    {
        SetResponseUri(uri);
    }
}
} // namespace Agent
