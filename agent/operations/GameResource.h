#pragma once
// The client's record of one game the Agent knows: its uid, its link on the Agent, its
// data and its operations (at most one of each kind). Every operation of the game is
// made here, registered with the policy handler and found again by its kind.
//
// The game data's lock guards the operation list and the game data: the bootstrapper's
// thread finds operations and reads the data while the handler thread extends or
// replaces them (the operations take the same lock around their changes of the data).
// Lock order: this lock, then the policy handler's; never the reverse.

#include "agent/messages/AgentTypes.h"
#include "agent/operations/Operation.h"
#include "agent/policy/PolicyHandler.h"
#include "agent/records/GameData.h"
#include "agent/records/LocalRequestInfo.h"
#include "agent/records/Scoped.h"
#include "agent/wire/ParsedData.h"
#include "agent/wire/ReplyReaders.h"

#include "core/sync/Lock.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Agent
{
// The kind a name of the Agent's operations list stands for; 0 for any other name.
[[nodiscard]] AgentOpType OperationTypeFromName(const std::string& name);

constexpr Halvorne::u32 kGameDataIntervalMs = 60000;
// The manager's policy that reads the Agent's game list (a finished registration makes
// it due).
constexpr const char* kGameListPolicyName = "games list policy";

class GameResource : public Halvorne::Lock::RefCounted
{
public:
    // Made through Create, which also schedules the game's reads.
    GameResource(const std::string& uid, Scoped<PolicyHandler> policyHandler, bool pollingDisabled);
    ~GameResource() override;

    // A new resource. Unless polling is disabled its version check runs at once and then
    // hourly, and its data is read at once and then every minute.
    [[nodiscard]] static Scoped<GameResource> Create(const std::string& uid, const Scoped<PolicyHandler>& handler,
                                                     bool pollingDisabled);

    [[nodiscard]] Scoped<Operation> FindOperation(AgentOpType type);
    [[nodiscard]] Scoped<Operation> GetOrCreateOperation(AgentOpType type);
    [[nodiscard]] Scoped<Operation> CreateOperation(AgentOpType type, bool fresh);
    [[nodiscard]] std::vector<Scoped<Operation>> GetOperations();

    [[nodiscard]] const PolicyKey& GetGameDataKey() const { return m_gameData->Key(); }
    [[nodiscard]] const Scoped<GameData>& GetGameData() const { return m_gameData; }
    // Runs reader on the game data under the lock, so it sees no half-replaced data.
    void WithGameData(const std::function<void(const GameData&)>& reader);

    // True when the server data changed or an operation got another URI.
    bool ApplyOperations(const Scoped<ServerData>& serverData, const std::vector<OperationLink>& operations);
    // True only when the value changed and is now true.
    bool SetInstalled(bool installed);
    bool SetPlayable(bool playable);
    // Under the lock, for the game message.
    bool ReplaceServerData(const Scoped<ServerData>& serverData);
    [[nodiscard]] bool IsInstalled();
    [[nodiscard]] bool HasServerData();

    bool SetLink(const std::string& link);
    [[nodiscard]] std::string GetLink();
    void SetLocalRequestInfo(const Scoped<LocalRequestInfo>& info);
    void ModifyLocalRequest(const ParsedData& answers);
    void CancelAllOperations();
    void CancelConflictingOperations(AgentOpType type);

    // The one ready report: true the first time.
    bool TakeReadyPending();

    // The error replies to the request for this game's data, as the game message noted
    // them: how many came, and the last one's code and details. Read on any thread.
    struct DataErrors
    {
        int count = 0;
        int code = 0;
        std::map<std::string, std::string> details;
    };
    void NoteDataError(int code, const std::map<std::string, std::string>& details);
    [[nodiscard]] DataErrors GetDataErrors();

    [[nodiscard]] const std::string& GetUid() const { return m_uid; }
    [[nodiscard]] bool IsPollingDisabled() const { return m_pollingDisabled; }

private:
    [[nodiscard]] Scoped<Operation> GetOrCreate(AgentOpType type, bool fresh);
    [[nodiscard]] Scoped<Operation> FindUnlocked(AgentOpType type);
    void MakeInstallDue();

    std::string m_uid;
    bool m_readyPending = true;
    std::string m_link;
    std::vector<Scoped<Operation>> m_operations;
    Scoped<PolicyHandler> m_policyHandler;
    Scoped<GameData> m_gameData;
    bool m_pollingDisabled;
    DataErrors m_dataErrors; // under the game data's lock
};
} // namespace Agent
