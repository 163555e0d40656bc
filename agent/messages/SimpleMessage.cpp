/*
 * Sends one request given by the caller and boils its outcome down to a number, which OnFinished
 * passes to the callback. The number starts as the no-reply code, so an ending that never sets it
 * reports just that.
 */
#include "agent/messages/SimpleMessage.h"

namespace Agent
{
SimpleMessage::SimpleMessage(std::string uri, std::string method, std::string body, Callback callback)
    : m_uri(std::move(uri)), m_method(std::move(method)), m_body(std::move(body)), m_callback(std::move(callback))
{
}

void SimpleMessage::BuildRequest(AgentRequest& request)
{
    FillRequest(request, m_method.c_str(), m_uri, m_body.empty() ? nullptr : &m_body);
}

void SimpleMessage::HandleResponse(int, const ParsedData&)
{
    m_result = 0;
    SetState(MSG_FINISHED);
}

void SimpleMessage::HandleError(AgentEvents& events, const ParsedData& reply)
{
    int code = 0;
    if (reply.GetInt("error", code))
    {
        m_result = code;
    }
    BaseMessage::HandleError(events, reply);
}

bool SimpleMessage::OnSendFailed()
{
    // Finished, where the base class would abort; the result is left as it is.
    SetState(MSG_FINISHED);
    return false;
}

void SimpleMessage::OnFinished()
{
    if (m_callback)
    {
        m_callback(m_result);
    }
}
} // namespace Agent
