#pragma once
// The client's record and state machine of one long job the Agent runs for a game (or
// for itself). The state selects the request built and the handler that takes its
// reply; the change flags a reply set decide whether the kind reports. Operations are
// used on the manager's handler thread; the state is atomic because the bootstrapper's
// thread reads whether an operation still runs.

#include "agent/messages/AgentEvents.h"
#include "agent/policy/PolicyHandler.h"
#include "agent/records/PolicyKey.h"
#include "agent/records/Scoped.h"
#include "agent/transport/AgentRequest.h"
#include "agent/wire/ParsedData.h"

#include "core/base/Types.h"

#include <atomic>
#include <string>

namespace Agent
{
enum OperationState : int
{
    OPSTATE_START = 0,
    OPSTATE_QUERY = 1,
    OPSTATE_FORM = 2,
    OPSTATE_POLL = 3,
    OPSTATE_UNUSED = 4, // never entered
    OPSTATE_DONE = 5,
    OPSTATE_REMOVED = 6,
    OPSTATE_CANCEL = 7,
};

enum OperationChange : int
{
    CHANGE_GAME_DATA = 0x01,
    CHANGE_PROGRESS = 0x02,
    CHANGE_PLAYABLE = 0x04,
    CHANGE_INSTALL_STARTED = 0x08,
    CHANGE_REPORT = 0x10,
};

constexpr Halvorne::u32 kNoRepeatInterval = 0xFFFFFFFFu; // -1 ms

class Operation : public Halvorne::Lock::RefCounted
{
public:
    Operation(std::string uid, bool fresh, bool cancelExempt);

    [[nodiscard]] virtual AgentOpType GetType() const { return AGENTOP_IGNORED; }
    [[nodiscard]] virtual const char* GetName() const = 0;
    [[nodiscard]] virtual std::string GetPath() const = 0;
    // After a 404: the message's next state (base: the operation starts over).
    virtual int Reset();
    // True when the kind fully handled an error the Agent reported.
    virtual bool HandleError(AgentEvents& events, const ParsedData& reply, int code);
    virtual void OnFirstResponse(int status, const ParsedData& reply);
    virtual void OnFormResponse(int status, const ParsedData& reply);
    virtual void OnFormAnswerResponse(int status, const ParsedData& reply);
    virtual void OnPollResponse(int status, const ParsedData& reply);
    virtual void OnCancelResponse(int status, const ParsedData& reply);
    virtual bool RescheduleAndFinish();
    // The message's run lost its turn to a reply of no use.
    virtual void OnTurnLost() {}
    virtual void BuildFirstRequest(AgentRequest& request);
    virtual void BuildFormRequest(AgentRequest& request);
    virtual void BuildFormAnswerRequest(AgentRequest& request);
    virtual void BuildPollRequest(AgentRequest& request);
    virtual void BuildCancelRequest(AgentRequest& request);
    // The message's next state when the policy came due.
    virtual int NextStep();
    virtual void ReportEvents(AgentEvents& events) = 0;
    virtual bool Pause();
    virtual bool Cancel();
    // Asked after a 400 or 405 reply: whether to send again.
    virtual bool Retry();
    virtual void Finish();
    [[nodiscard]] virtual Halvorne::u32 GetRepeatInterval() const { return kNoRepeatInterval; }

    void BuildRequest(AgentRequest& request);
    // 5 (report) when the reply set a change flag, else 6 (finished).
    int HandleResponse(int status, const ParsedData& reply);
    // The agent-error handling of the operation's message: the kind first, then the
    // error report with the operation's uid, then Finish.
    void HandleAgentError(AgentEvents& events, const ParsedData& reply);
    // "<uid> <name>", built on first use.
    const PolicyKey& GetPolicyKey();
    // The path in state 0, the response URI in every other.
    [[nodiscard]] std::string GetUri() const;
    // Whether the next request goes to the job's response URI while the Agent has named
    // none.
    [[nodiscard]] virtual bool AwaitsJobUri() const;

    [[nodiscard]] int GetState() const { return m_state.load(std::memory_order_acquire); }
    void SetState(int state) { m_state.store(state, std::memory_order_release); }
    // Any state but done counts as running.
    [[nodiscard]] bool IsRunning() const { return GetState() != OPSTATE_DONE; }
    [[nodiscard]] const std::string& GetUid() const { return m_uid; }
    [[nodiscard]] const std::string& GetResponseUri() const { return m_responseUri; }
    // The Agent named the URI of the job under way.
    void SetResponseUri(const std::string& uri)
    {
        m_responseUri = uri;
        m_jobNamed = true;
    }
    [[nodiscard]] int GetChanges() const { return m_changes; }
    [[nodiscard]] bool IsCancelExempt() const { return m_cancelExempt; }
    [[nodiscard]] bool IsPaused() const { return m_paused; }
    void SetPolicyHandler(const Scoped<PolicyHandler>& handler) { m_policyHandler = handler; }
    [[nodiscard]] const Scoped<PolicyHandler>& GetPolicyHandler() const { return m_policyHandler; }

    // The policy of this operation made due now; nothing without a policy handler.
    void RunPolicyNow();
    void ReschedulePolicy(Halvorne::u32 intervalMs);

protected:
    // OPERATION_STATUS of the kinds that report one: active unless done or cancelling,
    // then paused or idle.
    [[nodiscard]] OperationStatus ComputeStatus() const;
    // Raises OnOperationStatus when the status differs from the last one reported;
    // true when it did.
    bool ReportStatus(AgentEvents& events);
    // The status taken as reported (the kinds that report idle on a failure themselves).
    void SetReportedStatus(OperationStatus status) { m_reportedStatus = status; }
    // A finished job goes back to its first request: a new job, whose URI the Agent has
    // yet to name (the last job's URI stays until it does, but is not asked).
    void BeginNewJob()
    {
        m_jobNamed = false;
        SetState(OPSTATE_START);
    }
    // The Agent named this job's URI.
    [[nodiscard]] bool IsJobNamed() const { return m_jobNamed && !m_responseUri.empty(); }

    std::string m_requestBody;
    int m_changes = 0;
    bool m_paused = false;

private:
    std::string m_responseUri;
    bool m_jobNamed = false;
    std::atomic<int> m_state;
    std::string m_uid;
    bool m_cancelExempt;
    int m_retryCount = 0;
    int m_retryLimit = 1;
    Scoped<PolicyHandler> m_policyHandler;
    PolicyKey m_policyKey;
    OperationStatus m_reportedStatus = OPSTATUS_IDLE;
};
} // namespace Agent
