#pragma once
// The read of one game's data from the Agent (GET on the game's link) under the game's
// data policy: installed and playable flags, the server data and the game's list of
// running operations, and the one ready report of a new resource.

#include "agent/messages/BaseMessage.h"
#include "agent/operations/GameResource.h"

namespace Agent
{
enum GameReport : int
{
    GAME_REPORT_DATA = 1,
    GAME_REPORT_PLAYABLE = 2,
    GAME_REPORT_GONE = 8,
    GAME_REPORT_READY = 16,
};

class GameMessage : public BaseMessage
{
public:
    explicit GameMessage(Scoped<GameResource> resource) : m_resource(std::move(resource)) {}

    std::string GetUri() override { return m_resource->GetLink(); }
    void HandleResponse(int httpStatus, const ParsedData& reply) override;
    // The error is reported as any other ("__system__"), and noted on the resource first,
    // so whoever waits for this game's data learns that it will not come.
    void HandleError(AgentEvents& events, const ParsedData& reply) override;
    int GetKind() override { return MSG_KIND_EVENTS; }
    std::string GetSubject() override { return m_resource->GetUid(); }
    // One resend of a refused request.
    bool ShouldResend() override { return ++m_resendCount < 2; }
    void ReportEvents(AgentEvents& events) override;
    void OnNotFound() override;

    [[nodiscard]] int GetReportFlags() const { return m_reportFlags; }

private:
    Scoped<GameResource> m_resource;
    int m_resendCount = 0;
    int m_reportFlags = 0;
};
} // namespace Agent
