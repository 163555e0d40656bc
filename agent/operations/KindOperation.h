#pragma once
// What the operation kinds share beyond the base: the game's data (shared with the
// game resource, null for the kinds that need none), a start that restarts a finished
// job, and the report every kind gives of the changes a reply flagged.

#include "agent/operations/Operation.h"
#include "agent/records/GameData.h"

namespace Agent
{
class KindOperation : public Operation
{
public:
    KindOperation(const std::string& uid, Scoped<GameData> gameData, bool fresh, bool cancelExempt)
        : Operation(uid, fresh, cancelExempt), m_gameData(std::move(gameData))
    {
    }

    // Changed game data reaches the listeners; the kinds that report a status add it.
    void ReportEvents(AgentEvents& events) override
    {
        if ((m_changes & CHANGE_GAME_DATA) != 0 && m_gameData)
        {
            events.OnGameDataChanged(GetUid(), m_gameData);
        }
    }

    [[nodiscard]] const Scoped<GameData>& GetGameData() const { return m_gameData; }

protected:
    // Unpauses, turns a finished job back to its first request and makes it due.
    void StartOver()
    {
        m_paused = false;
        if (GetState() == OPSTATE_DONE)
        {
            SetState(OPSTATE_START);
        }
        RunPolicyNow();
    }

private:
    Scoped<GameData> m_gameData;
};
} // namespace Agent
