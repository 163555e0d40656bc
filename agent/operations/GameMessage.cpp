/*
 * Turns the Agent's answer about one game into changes of its resource and the events that follow
 * from them. Each reply or 404 clears the report flags, compares the old record with the new and
 * sets a flag per difference. With no flag set the message finishes without a report; otherwise
 * ReportEvents turns the flags into calls.
 */
#include "agent/operations/GameMessage.h"

#include "agent/wire/ReplyReaders.h"

namespace Agent
{
void GameMessage::HandleResponse(int, const ParsedData& reply)
{
    m_reportFlags = 0;
    // A reply arrived, so the Agent has the game.
    Scoped<ServerData> scratch = ParseServerData(reply);
    scratch->installed = true;
    const std::vector<OperationLink> operations = ParseOperationLinks(reply);

    // SetInstalled (true) answers exactly whether the flag changed.
    const bool installedChanged = m_resource->SetInstalled(true);
    bool playableChanged = false;
    if (m_resource->HasServerData())
    {
        // The comparison has to run before SetPlayable, after which old and new flag would be
        // equal.
        m_resource->WithGameData(
            [&](const GameData& data) { playableChanged = data.GetServerData()->playable != scratch->playable; });
        (void)m_resource->SetPlayable(scratch->playable);
        if (playableChanged)
        {
            m_reportFlags |= GAME_REPORT_PLAYABLE;
        }
    }
    const bool applied = m_resource->ApplyOperations(scratch, operations);
    // A playable change counts as a data change too, so it leads to both events.
    if (installedChanged || playableChanged || applied)
    {
        m_reportFlags |= GAME_REPORT_DATA;
    }
    // The version check is started when the game turns installed, not at each reply, and not while
    // its update method is unknown.
    if (installedChanged)
    {
        UpdateMethod method = UPDATE_METHOD_UNKNOWN;
        // The method is copied out so that the operation is created after WithGameData has
        // returned.
        m_resource->WithGameData([&](const GameData& data) { method = data.GetServerData()->updateMethod; });
        if (method != UPDATE_METHOD_UNKNOWN)
        {
            m_resource->GetOrCreateOperation(AGENTOP_VERSION)->RunPolicyNow();
        }
    }
    if (m_resource->TakeReadyPending())
    {
        m_reportFlags |= GAME_REPORT_READY;
    }
    SetState(m_reportFlags != 0 ? MSG_REPORT : MSG_FINISHED);
}

void GameMessage::HandleError(AgentEvents& events, const ParsedData& reply)
{
    int code = 0;
    if (reply.GetInt("error", code))
    {
        std::map<std::string, std::string> details;
        (void)reply.GetStringMap("error_details", details);
        // Noted on the game itself, because the base class reports the error under the system
        // target, without this game's uid.
        m_resource->NoteDataError(code, details);
    }
    BaseMessage::HandleError(events, reply);
}

void GameMessage::OnNotFound()
{
    m_reportFlags = 0;
    // Read before the record is replaced, as the old flag is lost with it.
    const bool wasInstalled = m_resource->IsInstalled();
    Scoped<ServerData> fresh = MakeRef<ServerData>();
    (void)m_resource->ReplaceServerData(fresh);
    if (m_resource->TakeReadyPending())
    {
        m_reportFlags |= GAME_REPORT_READY;
    }
    if (wasInstalled)
    {
        // A game that was not installed gives no uninstall notice on a 404.
        m_reportFlags |= GAME_REPORT_GONE;
    }
    SetState(m_reportFlags != 0 ? MSG_REPORT : MSG_FINISHED);
}

void GameMessage::ReportEvents(AgentEvents& events)
{
    const std::string& uid = m_resource->GetUid();
    // The data goes first, so a receiver of the later events already has the record they refer to.
    if ((m_reportFlags & GAME_REPORT_DATA) != 0)
    {
        events.OnGameDataChanged(uid, m_resource->GetGameData());
    }
    if ((m_reportFlags & GAME_REPORT_PLAYABLE) != 0)
    {
        events.OnPlayable(uid);
    }
    if ((m_reportFlags & GAME_REPORT_GONE) != 0)
    {
        events.OnUninstallComplete(uid);
    }
    if ((m_reportFlags & GAME_REPORT_READY) != 0)
    {
        events.OnGameReady(uid);
    }
}
} // namespace Agent
