/*
 * Gives a message its default behaviour: it GETs its URI, finishes on a reply it handles and
 * aborts on a 404 or a failed send. Each step leaves its outcome in the state, from which the
 * cycle goes on. The spell without usable replies is kept apart from that state, so Restart and
 * Continue do not reset it.
 */
#include "agent/messages/BaseMessage.h"

#include <cctype>

namespace Agent
{
std::string TrimBlanks(const std::string& text)
{
    // The kept range is begin up to, not including, end. For " ab " it shrinks from 0..4 to 1..3;
    // text of blanks alone ends with begin equal to end and gives an empty string.
    std::size_t begin = 0;
    std::size_t end = text.size();
    // The cast matters: isspace is undefined for negative values, which a plain char can hold.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0)
    {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0)
    {
        --end;
    }
    return text.substr(begin, end - begin);
}

bool ReadAgentError(const ParsedData& reply, const std::string& uid, AgentErrorData& out)
{
    int code = 0;
    if (!reply.GetInt("error", code))
    {
        return false;
    }
    // Cleared only once a code was found, so a false result leaves the caller's report untouched.
    out = AgentErrorData{};
    out.uid = uid;
    out.code = code;
    (void)reply.GetStringMap("error_details", out.details);
    if (code == AGENT_ERROR_WITH_MESSAGE)
    {
        std::string message;
        if (reply.GetString("error_message", message))
        {
            out.message = TrimBlanks(message);
            out.details["error_message"] = out.message;
        }
    }
    out.gameKnown = true;
    return true;
}

std::string BaseMessage::GetUri() { return "/"; }

void BaseMessage::BuildRequest(AgentRequest& request)
{
    const std::string uri = GetUri();
    FillRequest(request, "GET", uri, nullptr);
}

void BaseMessage::HandleResponse(int, const ParsedData&) { m_state = MSG_FINISHED; }

void BaseMessage::HandleError(AgentEvents& events, const ParsedData& reply)
{
    AgentErrorData error;
    // The system target is used here whatever GetSubject answers.
    if (ReadAgentError(reply, kSystemErrorTarget, error))
    {
        // Only operations carry the trimmed message of 2600; other replies report none.
        error.message.clear();
        // The reply's own details may hold a member of this name too; reading them again below
        // brings that one back.
        error.details.erase("error_message");
        (void)reply.GetStringMap("error_details", error.details);
        events.OnAgentError(error);
    }
}

int BaseMessage::GetKind() { return MSG_KIND_SILENT; }
void BaseMessage::Restart() { m_state = MSG_START; }
void BaseMessage::Continue() { m_state = MSG_BUILD; }
void BaseMessage::OnNotFound() { m_state = MSG_ABORTED; }
void BaseMessage::Abort() { m_state = MSG_ABORTED; }
bool BaseMessage::ShouldResend() { return false; }
const std::string& BaseMessage::GetName() { return m_name; }

bool BaseMessage::OnSendFailed()
{
    m_state = MSG_ABORTED;
    return false;
}

bool BaseMessage::IsFinished() { return m_state == MSG_FINISHED; }
void BaseMessage::OnFinished() {}

const std::vector<std::string>& BaseMessage::GetUids()
{
    // Static, so the returned reference stays valid after the call.
    static const std::vector<std::string> none;
    return none;
}

void BaseMessage::FillRequest(AgentRequest& request, const char* method, const std::string& path,
                              const std::string* body)
{
    request.method = method;
    request.path = path;
    // A null body empties whatever the request held before.
    request.body = body != nullptr ? *body : std::string();
}

std::string BaseMessage::GetSubject() { return kAgentErrorTarget; }

Halvorne::u32 BaseMessage::NoteUnusableExchange(Halvorne::u32 startMs, Halvorne::u32 nowMs)
{
    // Only the first exchange of a spell sets its start. One from 1000 to 1500 answers 500; a
    // second that ends at 4000 answers 3000, whenever it began.
    if (m_unusableExchanges++ == 0)
    {
        m_spellStartMs = startMs;
    }
    return UnusableForMs(nowMs);
}

void BaseMessage::LeaveOutOfSpell(Halvorne::u32 milliseconds)
{
    if (m_unusableExchanges > 0)
    {
        // Moving the start forward shortens the spell: with start 1000 and 600 left out, the time
        // at 4000 is 2400 instead of 3000.
        m_spellStartMs += milliseconds;
    }
}

Halvorne::u32 BaseMessage::UnusableForMs(Halvorne::u32 nowMs) const
{
    // The unsigned subtraction stays right when the clock wraps: start 4294967196 and now 100 give
    // 200.
    return m_unusableExchanges == 0 ? 0 : nowMs - m_spellStartMs;
}
} // namespace Agent
