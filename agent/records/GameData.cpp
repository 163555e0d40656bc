/*
 * Holds a game's reported data and local answers as shared records, and tells callers whether an
 * update changed anything. The setters take no lock themselves; callers sharing the record hold
 * the one from GetLock.
 */
#include "agent/records/GameData.h"

#include "core/text/String.h"

namespace Agent
{
GameData::GameData(const std::string& uid)
    : m_key(MakeKey(uid)), m_serverData(MakeRef<ServerData>()), m_localRequest(MakeRef<LocalRequestInfo>())
{
    Halvorne::Lock::Mutex::Init(&m_lock);
}

GameData::~GameData() { Halvorne::Lock::Mutex::Destroy(&m_lock); }

PolicyKey GameData::MakeKey(const std::string& uid)
{
    char text[1024];
    Halvorne::String::FormatFixed(text, "game data %s", uid.c_str());
    return PolicyKey(text);
}

bool GameData::SetServerData(const Scoped<ServerData>& record)
{
    if (!record)
    {
        return false;
    }
    const bool replaced = !record->Equals(*m_serverData);
    if (replaced)
    {
        // An equal record is not taken, so references to the current one stay current.
        m_serverData = record;
    }
    // Set on whichever record is now current, including a kept one.
    m_serverData->hasData = true;
    return replaced;
}

bool GameData::SetPlayable(bool playable)
{
    // Changes the shared record in place, so other holders of it see the new flag.
    const bool changed = m_serverData->playable != playable;
    m_serverData->playable = playable;
    return changed;
}

bool GameData::SetInstalled(bool installed)
{
    const bool changed = m_serverData->installed != installed;
    m_serverData->installed = installed;
    return changed;
}
} // namespace Agent
