#pragma once
// One game: the key of its data refresh, what the Agent reported and what was chosen here.
// The record is shared by the game's resource and its operations; its lock (recursive)
// guards the fields whenever another thread may read them.

#include "agent/records/LocalRequestInfo.h"
#include "agent/records/PolicyKey.h"
#include "agent/records/Scoped.h"
#include "agent/records/ServerData.h"

#include "core/sync/Lock.h"

#include <string>

namespace Agent
{
class GameData : public Halvorne::Lock::RefCounted
{
public:
    explicit GameData(const std::string& uid);
    ~GameData() override;

    // "game data " and the uid (cut to 1023 characters, as the key's text buffer holds).
    [[nodiscard]] static PolicyKey MakeKey(const std::string& uid);

    // Takes record when it differs from the current data; either way the current data
    // is marked as held. True when it was replaced. A null record changes nothing.
    bool SetServerData(const Scoped<ServerData>& record);
    // A fresh record that is not the game's current data (the game counts as not
    // installed).
    void ClearServerData() { m_serverData = MakeRef<ServerData>(); }
    // True when the flag changed.
    bool SetPlayable(bool playable);
    bool SetInstalled(bool installed);

    // Takes the answers chosen here; null changes nothing.
    void SetLocalRequest(const Scoped<LocalRequestInfo>& info)
    {
        if (info)
        {
            m_localRequest = info;
        }
    }

    [[nodiscard]] Halvorne::Lock::RMutex* GetLock() const { return &m_lock; }
    [[nodiscard]] const PolicyKey& Key() const { return m_key; }
    [[nodiscard]] const Scoped<ServerData>& GetServerData() const { return m_serverData; }
    [[nodiscard]] const Scoped<LocalRequestInfo>& GetLocalRequest() const { return m_localRequest; }

private:
    mutable Halvorne::Lock::RMutex m_lock;
    PolicyKey m_key;
    Scoped<ServerData> m_serverData;
    Scoped<LocalRequestInfo> m_localRequest;
};
} // namespace Agent
