#pragma once
// One request-and-reply unit that the manager's handler thread drives through the
// request cycle. The state is the cycle's step; the slots say what to send and how to
// take the reply. Messages are used on the handler thread only.

#include "agent/messages/AgentEvents.h"
#include "agent/records/Scoped.h"
#include "agent/transport/AgentRequest.h"
#include "agent/wire/ParsedData.h"

#include <string>

namespace Agent
{
enum MessageState : int
{
    MSG_START = 0,
    MSG_BUILD = 1,
    MSG_SEND = 2,
    MSG_PARSE = 3,
    MSG_ROUTE = 4,
    MSG_REPORT = 5,
    MSG_FINISHED = 6,
    MSG_ABORTED = 7,
};

enum MessageKind : int
{
    MSG_KIND_SILENT = 0,
    MSG_KIND_GAME_LIST = 1, // reports a uid list
    MSG_KIND_EVENTS = 2,
};

// text without white space at either end.
[[nodiscard]] std::string TrimBlanks(const std::string& text);

// Fills the error report of an error reply: code, the text members of
// "error_details", and for code 2600 the trimmed "error_message" (also as a detail).
// False when the reply holds no integer "error".
[[nodiscard]] bool ReadAgentError(const ParsedData& reply, const std::string& uid, AgentErrorData& out);

class BaseMessage : public Halvorne::Lock::RefCounted
{
public:
    virtual std::string GetUri();
    virtual void BuildRequest(AgentRequest& request);
    virtual void HandleResponse(int httpStatus, const ParsedData& reply);
    virtual void HandleError(AgentEvents& events, const ParsedData& reply);
    virtual int GetKind();
    virtual void Restart();
    virtual void Continue();
    virtual void ReportEvents(AgentEvents& events) = 0;
    virtual void OnNotFound();
    virtual void Abort();
    virtual bool ShouldResend();
    virtual const std::string& GetName();
    // Only when the Agent cannot be started or does not answer; true makes the cycle
    // report the message's events.
    virtual bool OnSendFailed();
    // The run lost its turn to a reply of no use (a refused status, a body that is no
    // JSON): the message goes again at its next turn.
    virtual void OnTurnLost() {}
    virtual bool IsFinished();
    virtual void OnFinished();
    // The uids a game-list message reports (kind 1); empty for the others.
    virtual const std::vector<std::string>& GetUids();

    [[nodiscard]] int GetState() const { return m_state; }
    void SetState(int state) { m_state = state; }

    // Whose error it is when this message goes without a usable reply for too long: the
    // game or operation it is about, else the Agent itself.
    virtual std::string GetSubject();

    // The message's spell without a usable reply (a failed send, a refused status, a
    // body that is no JSON or too large), across its runs; any usable reply (a parsed 2xx
    // body, a 404, a refusal) ends it. Notes one exchange that began at startMs and
    // answers how long the spell has lasted at nowMs.
    Halvorne::u32 NoteUnusableExchange(Halvorne::u32 startMs, Halvorne::u32 nowMs);
    void NoteUsableReply() { m_unusableExchanges = 0; }
    // Leaves time in which this program itself stood still out of the spell under way:
    // the Agent could not have answered into it.
    void LeaveOutOfSpell(Halvorne::u32 milliseconds);
    [[nodiscard]] int UnusableExchanges() const { return m_unusableExchanges; }
    // How long the spell has lasted at nowMs (0 when there is none).
    [[nodiscard]] Halvorne::u32 UnusableForMs(Halvorne::u32 nowMs) const;

protected:
    // The request's body points into text, which must outlive the send.
    static void FillRequest(AgentRequest& request, const char* method, const std::string& path,
                            const std::string* body);

private:
    int m_state = MSG_START;
    std::string m_name;
    int m_unusableExchanges = 0;
    Halvorne::u32 m_spellStartMs = 0;
};
} // namespace Agent
