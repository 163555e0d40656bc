// The request cycle: one message stepped through build, send, status handling, parsing,
// error routing and reporting on the handler thread.

#include "agent/manager/AgentManagerImpl.h"

#include "core/file/FileApi.h"
#include "core/log/LogMessage.h"
#include "core/time/Time.h"

#include <algorithm>
#include <string>

namespace Agent
{
namespace
{
bool IsRoutedError(int code) { return code == 1 || code == 2 || (code >= 2100 && code <= 3003); }
} // namespace

bool AgentManagerImpl::RunMessage(const Scoped<BaseMessage>& message)
{
    Scoped<BaseMessage> held = message;
    m_failures = 0;
    m_turnLost = false;
    try
    {
        while (!m_stopping.load(std::memory_order_acquire))
        {
            if (StepMessage(*held))
            {
                break;
            }
        }
    }
    catch (const AgentLaunchException& failure)
    {
        ReportLaunchFailure(failure);
        if (held->OnSendFailed())
        {
            held->ReportEvents(*this);
        }
        // A message that finished here still ends as a finished one does (a simple
        // message's callback gets its result).
        if (held->IsFinished())
        {
            held->OnFinished();
        }
    }
    if (std::exchange(m_wakePending, false))
    {
        m_policyHandler->Wake();
    }
    return m_turnLost;
}

bool AgentManagerImpl::StepMessage(BaseMessage& message)
{
    switch (message.GetState())
    {
    case MSG_START: message.Continue(); return false;
    case MSG_BUILD:
        m_request.Reset();
        message.BuildRequest(m_request);
        m_server->PrepareRequest(m_request);
        message.SetState(MSG_SEND);
        return false;
    case MSG_SEND: SendRequest(message); return false;
    case MSG_PARSE:
        m_reply.Clear();
        if (ParseJson(reinterpret_cast<const char*>(m_response.body.Data()), m_response.body.Size(), m_reply))
        {
            message.NoteUsableReply();
            message.SetState(MSG_ROUTE);
        }
        else if (!NoUsableReply(message, "a reply that is not JSON"))
        {
            LoseTurn(message);
        }
        return false;
    case MSG_ROUTE: RouteReply(message); return false;
    case MSG_REPORT: ReportMessage(message); return false;
    case MSG_FINISHED:
        if (message.IsFinished())
        {
            message.OnFinished();
        }
        return true;
    case MSG_ABORTED: message.SetState(MSG_FINISHED); return false;
    default:
        // A state no step knows would loop for ever: end the message.
        message.SetState(MSG_FINISHED);
        return false;
    }
}

void AgentManagerImpl::SendRequest(BaseMessage& message)
{
    m_response.Clear();
    m_sendStartMs = Halvorne::Time::GetTickMilliseconds();
    m_exchangeUnderWay.store(true, std::memory_order_release);
    const int sent = m_request.Send(m_response);
    m_exchangeUnderWay.store(false, std::memory_order_release);
    if (m_stopping.load(std::memory_order_acquire))
    {
        return; // the transfer was cut short: the message stays where it was
    }
    if (sent == SEND_DELIVERED && m_response.tooLarge)
    {
        // No Agent that works sends this much, whatever it is about: asking again would
        // only bring more of it.
        (void)NoteUnusableExchange(message);
        EndWithoutUsableReply(message,
                              "a reply larger than " + std::to_string(kMaxReplyBytes / (1024 * 1024)) + " MiB, refused",
                              kAgentErrorTarget);
        return;
    }
    if (sent == SEND_DELIVERED)
    {
        HandleHttpStatus(message);
        return;
    }
    if (m_request.ChangesSomething() && m_request.MayHaveReached())
    {
        // The Agent may be doing what was asked: asking again could have it done twice. A
        // slow Agent had the exchange's whole time to answer.
        (void)NoteUnusableExchange(message);
        EndWithoutUsableReply(message, "no reply came to a request that may have reached it, which is not sent twice",
                              message.GetSubject());
        return;
    }
    RetryAfterFailure(message, true);
}

Halvorne::u32 AgentManagerImpl::NoteUnusableExchange(BaseMessage& message)
{
    const Halvorne::u32 now = Halvorne::Time::GetTickMilliseconds();
    (void)message.NoteUnusableExchange(m_sendStartMs, now);
    message.LeaveOutOfSpell(static_cast<Halvorne::u32>(std::min<Halvorne::u64>(m_request.StoodStillMs(), 0xFFFFFFFFu)));
    return message.UnusableForMs(now);
}

std::string AgentManagerImpl::RequestName() const
{
    return m_request.method + " " + m_request.path;
}

bool AgentManagerImpl::NoUsableReply(BaseMessage& message, const std::string& what)
{
    // The spell is timed from the start of its first exchange: a reply that never came
    // counts its whole wait.
    const Halvorne::u32 spell = NoteUnusableExchange(message);
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
        << "No usable reply from the Agent to " << RequestName() << ": " << what << " (none for " << spell / 1000
        << "." << (spell % 1000) / 100 << " s)";
    if (spell < m_noUsableReplyLimitMs)
    {
        return false;
    }
    EndWithoutUsableReply(message, what, message.GetSubject());
    return true;
}

void AgentManagerImpl::RetryAfterFailure(BaseMessage& message, bool toggleTransport)
{
    if (m_stopping.load(std::memory_order_acquire))
    {
        return; // no further attempt once stopping
    }
    ++m_failures;
    if (toggleTransport && NoUsableReply(message, "the request could not be sent or its reply did not come"))
    {
        return;
    }
    if (m_failures > kMaxRetriedFailures)
    {
        // This run gives up; the message goes again on its policy's next turn. A stale
        // authorization that a fresh one does not cure is an exchange without a usable
        // reply as well.
        if (!toggleTransport && NoUsableReply(message, "the authorization was refused"))
        {
            return;
        }
        m_failures = 0;
        LoseTurn(message);
        return;
    }
    // Back off on the wake-up event, so Stop is seen at once. A wake-up meant for the
    // handler loop (a posted call, a policy made due) is kept for when the message ends.
    const Halvorne::u32 delay = kFailureBackoffMs * static_cast<Halvorne::u32>(m_failures - 1);
    const Halvorne::u32 start = Halvorne::Time::GetTickMilliseconds();
    while (!m_stopping.load(std::memory_order_acquire))
    {
        const Halvorne::u32 elapsed = Halvorne::Time::GetTickMilliseconds() - start;
        if (elapsed >= delay)
        {
            break;
        }
        if (Halvorne::Lock::Event::TimedWait(delay - elapsed, &m_policyHandler->GetEvent()) != nullptr)
        {
            m_wakePending = true;
        }
    }
    if (m_stopping.load(std::memory_order_acquire))
    {
        return;
    }
    if (toggleTransport)
    {
        m_server->ToggleTransport();
    }
    m_server->Reconnect();
    message.SetState(MSG_BUILD);
}

void AgentManagerImpl::EndWithoutUsableReply(BaseMessage& message, const std::string& what, const std::string& target)
{
    const Halvorne::u32 elapsed = message.UnusableForMs(Halvorne::Time::GetTickMilliseconds());
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
        << "The Agent gave no usable reply to " << RequestName() << " (" << message.UnusableExchanges()
        << " tries in " << elapsed / 1000 << "." << (elapsed % 1000) / 100 << " s, the last: " << what
        << "): error " << AGENT_ERROR_NO_REPLY << " for " << target;
    message.NoteUsableReply();
    m_failures = 0;
    AgentErrorData error;
    error.uid = target;
    error.code = AGENT_ERROR_NO_REPLY;
    OnAgentError(error);
    message.SetState(MSG_FINISHED);
    if (message.OnSendFailed())
    {
        message.ReportEvents(*this);
    }
    // OnSendFailed may have left the message aborted; it ends either way.
    if (message.GetState() == MSG_ABORTED)
    {
        message.SetState(MSG_FINISHED);
    }
}

void AgentManagerImpl::LoseTurn(BaseMessage& message)
{
    m_turnLost = true;
    message.OnTurnLost();
    message.SetState(MSG_ABORTED);
}

void AgentManagerImpl::HandleHttpStatus(BaseMessage& message)
{
    const int status = m_response.status;
    if (status >= 200 && status <= 299)
    {
        m_failures = 0;
        message.SetState(MSG_PARSE);
    }
    else if (status == 400 || status == 405)
    {
        message.NoteUsableReply(); // a plain refusal: the Agent works
        HandleBadRequest(message);
    }
    else if (status == 401)
    {
        RetryAfterFailure(message, false);
    }
    else if (status == 404)
    {
        message.NoteUsableReply();
        message.OnNotFound();
    }
    else if (!NoUsableReply(message, "HTTP status " + std::to_string(status)))
    {
        LoseTurn(message);
    }
}

void AgentManagerImpl::HandleBadRequest(BaseMessage& message)
{
    if (message.ShouldResend())
    {
        message.SetState(MSG_BUILD);
        return;
    }
    AgentErrorData error;
    error.uid = kAgentErrorTarget;
    error.code = AGENT_ERROR_REFUSED;
    OnAgentError(error);
    message.SetState(MSG_FINISHED);
}

void AgentManagerImpl::RouteReply(BaseMessage& message)
{
    const int status = m_response.status;
    int code = 0;
    if (status >= 200 && status <= 299 && m_reply.GetInt("error", code) && IsRoutedError(code))
    {
        message.HandleError(*this, m_reply);
        message.SetState(MSG_FINISHED);
        return;
    }
    message.HandleResponse(status, m_reply);
}

void AgentManagerImpl::ReportMessage(BaseMessage& message)
{
    switch (message.GetKind())
    {
    case MSG_KIND_EVENTS: message.ReportEvents(*this); break;
    case MSG_KIND_GAME_LIST: OnGameList(message.GetUids()); break;
    default: break;
    }
    message.SetState(MSG_FINISHED);
}

void AgentManagerImpl::ReportLaunchFailure(const AgentLaunchException& failure)
{
    AgentErrorData error;
    error.uid = kAgentErrorTarget;
    const std::string path = failure.what();
    error.code = Halvorne::File::GetPathKind(path.c_str()) == 0 ? AGENT_ERROR_START_MISSING : AGENT_ERROR_START_PRESENT;
    if (failure.Unusable())
    {
        // The Agent runs: it did not start badly, it answered its status unusably.
        error.code = AGENT_ERROR_NO_REPLY;
    }
    error.details["filename"] = path;
    OnAgentError(error);
}
} // namespace Agent
