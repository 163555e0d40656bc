#include "agent/messages/GameListMessage.h"

#include "agent/wire/ReplyReaders.h"

namespace Agent
{
void GameListMessage::HandleResponse(int, const ParsedData& reply)
{
    m_uids.clear();
    for (const GameListEntry& entry : ParseGameList(reply))
    {
        // A member without a usable "link" is not a game.
        if (entry.link.empty())
        {
            continue;
        }
        m_uids.push_back(entry.uid);
        m_sink.SetGameLink(entry.uid, entry.link);
    }
    SetState(MSG_REPORT);
}
} // namespace Agent
