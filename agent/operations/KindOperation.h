#pragma once
// What the operation kinds share beyond the base: the game's data (shared with the
// game resource, null for the kinds that need none) read and changed under the data's
// lock, the game's data policy, and the report of a changed game data.

#include "agent/messages/BaseMessage.h"
#include "agent/operations/Operation.h"
#include "agent/records/GameData.h"
#include "agent/records/InstallProgressInfo.h"
#include "agent/wire/ParsedData.h"

namespace Agent
{
// "<base>/<uid>", cut to 1023 characters as the path buffer holds.
[[nodiscard]] std::string JoinResourcePath(const char* base, const std::string& uid);

class KindOperation : public Operation
{
public:
    KindOperation(const std::string& uid, Scoped<GameData> gameData, bool fresh, bool cancelExempt)
        : Operation(uid, fresh, cancelExempt), m_gameData(std::move(gameData))
    {
    }

    // Changed game data reaches the listeners; the kinds that report more override it.
    void ReportEvents(AgentEvents& events) override;

    [[nodiscard]] const Scoped<GameData>& GetGameData() const { return m_gameData; }
    // The game's server data says it is installed (false without game data).
    [[nodiscard]] bool IsInstalled() const;

protected:
    // Runs change on the game data under its lock; nothing without game data.
    template <typename Change>
    void WithData(Change change) const
    {
        if (m_gameData)
        {
            Halvorne::Lock::ScopedLock lock(m_gameData->GetLock());
            change(*m_gameData);
        }
    }
    // The reply read into the game's current server data: true when anything changed.
    bool ReadServerData(const ParsedData& reply);
    // The game's data policy (under the game data's key) made due.
    void RunDataPolicyNow();
    // The game's playable flag and current version, read under the lock.
    [[nodiscard]] bool IsPlayable() const;
    [[nodiscard]] int GetCurrentVersion() const;
    // The next step of the kinds that run again when their policy comes due: nothing
    // while they cannot run, else a finished job goes back to its first request and the
    // request of the state is sent.
    [[nodiscard]] int NextStepWhen(bool runnable);
    // The restart of the kinds that run again: a job not started yet stays as it is; a
    // finished one goes back to its first request; either way but the first, the policy
    // is made due.
    void RestartIfFinished();
    // The progress error of a background job: an error of 1 or more while paused is
    // reported (at every report while it holds); an error gone is reported cleared.
    void ReportProgressError(AgentEvents& events, const InstallProgressInfo& progress);
    // The reply's "response_uri", when it is there and a safe request path, becomes the
    // response URI.
    void ReadResponseUri(const ParsedData& reply);

private:
    Scoped<GameData> m_gameData;
};
} // namespace Agent
