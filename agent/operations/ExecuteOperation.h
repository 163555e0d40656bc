#pragma once
// The launch of a game ("/gamesession"): queued launch requests sent one at a time, and
// the game sessions the Agent reports, polled while any is alive. Each queued launch has
// its ticket: it is taken for its exchange only while nobody withdrew it, and once the
// Agent answered it, or it ended without an answer after it may have reached the Agent,
// it is never sent again (a later launch is a launch of its own).

#include "agent/operations/KindOperation.h"
#include "agent/records/GameSession.h"

#include <deque>
#include <string>
#include <vector>

namespace Agent
{
class ExecuteOperation : public KindOperation
{
public:
    static constexpr Halvorne::u32 kPollIntervalMs = 5000;

    ExecuteOperation(const std::string& uid, bool fresh) : KindOperation(uid, nullptr, fresh, true) {}

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_EXECUTE; }
    [[nodiscard]] const char* GetName() const override { return "Execute"; }
    [[nodiscard]] std::string GetPath() const override { return "/gamesession"; }

    int Reset() override;
    void OnFirstResponse(int status, const ParsedData& reply) override;
    void OnFormResponse(int status, const ParsedData& reply) override;
    void OnPollResponse(int status, const ParsedData& reply) override;
    void BuildFirstRequest(AgentRequest& request) override;
    int NextStep() override;
    bool HandleError(AgentEvents& events, const ParsedData& reply, int code) override;
    bool RescheduleAndFinish() override;
    bool Retry() override;
    void OnTurnLost() override;
    void ReportEvents(AgentEvents& events) override;

    // Queues a launch with these arguments, binary type (the caller's path) and 64-bit
    // flag, under ticket (a fresh one when null).
    void SetArguments(const std::vector<std::string>& arguments, const std::string& binaryType,
                      bool run64Bit = false, Scoped<LaunchTicket> ticket = nullptr);
    // With a launch queued: back to the first request, made due.
    void Start();

    [[nodiscard]] const std::vector<Scoped<GameSession>>& GetSessions() const { return m_sessions; }
    [[nodiscard]] std::size_t GetQueuedLaunchCount() const { return m_launches.size(); }

private:
    // The reply's live sessions replace the list; true when any is alive.
    bool ReadSessions(const ParsedData& reply);
    // The exchange of the launch at the queue's front ended so.
    void EndFrontExchange(LaunchPhase outcome);

    std::vector<Scoped<GameSession>> m_sessions;
    std::deque<Scoped<GameSession>> m_launches;
};
} // namespace Agent
