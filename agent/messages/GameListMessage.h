#pragma once
// The Agent's game list ("/game"): every listed game's uid, and its data link handed to
// the game's resource. The manager reports the list to its listeners.

#include "agent/messages/BaseMessage.h"

#include <string>
#include <vector>

namespace Agent
{
// Where the game list puts each game's link: the manager, which makes the resource.
class GameLinkSink
{
public:
    virtual ~GameLinkSink() = default;
    virtual void SetGameLink(const std::string& uid, const std::string& link) = 0;
};

class GameListMessage : public BaseMessage
{
public:
    explicit GameListMessage(GameLinkSink& sink) : m_sink(sink) {}

    std::string GetUri() override { return "/game"; }
    void HandleResponse(int httpStatus, const ParsedData& reply) override;
    int GetKind() override { return MSG_KIND_GAME_LIST; }
    // The list belongs to no game nor operation.
    std::string GetSubject() override { return kSystemErrorTarget; }
    void ReportEvents(AgentEvents&) override {}
    const std::vector<std::string>& GetUids() override { return m_uids; }

private:
    std::vector<std::string> m_uids;
    GameLinkSink& m_sink;
};
} // namespace Agent
