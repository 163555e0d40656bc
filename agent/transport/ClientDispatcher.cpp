/*
 * Carries one request over a named pipe, from the message queue to the stored response.
 * GetNextMessage hands the message out and marks it, OnReceive gathers the pieces of the reply,
 * and at the last piece it splits them into status and body. The response and the pipe name are
 * held by reference, so both must outlive the dispatcher.
 */
#include "agent/transport/ClientDispatcher.h"

#include "agent/transport/AgentSocketCheck.h"

namespace Agent::Transport
{
ClientDispatcher::ClientDispatcher(std::string message, const std::string& pipeName, AgentResponse& response,
                                   unsigned timeoutMs, unsigned totalMs)
    : m_response(response), m_pipeName(pipeName), m_timeoutMs(timeoutMs), m_totalMs(totalMs)
{
    m_queue.push_back(std::move(message));
}

bool ClientDispatcher::AcceptsPeer(uid_t user)
{
    return IsAgentPipePeer(user, m_pipeName);
}

void ClientDispatcher::OnReceive(const char* data, int length, bool last)
{
    if (m_tooLarge)
    {
        return;
    }
    if (length > 0)
    {
        // The status word and the final byte 0 come on top of the body.
        if (m_reply.size() + static_cast<std::size_t>(length) > std::size_t{kMaxReplyBytes} + 5)
        {
            // The flag makes later pieces return at once, so the bytes freed here do not pile up
            // again.
            m_tooLarge = true;
            m_active = false;
            m_reply.clear();
            m_reply.shrink_to_fit();
            return;
        }
        m_reply.append(data, static_cast<std::size_t>(length));
    }
    if (!last || m_reply.empty())
    {
        return;
    }
    m_active = false;
    if (m_reply.size() < 4)
    {
        return; // no status word: not a reply
    }
    const auto byte = [this](std::size_t i) { return static_cast<Halvorne::u32>(static_cast<unsigned char>(m_reply[i])); };
    // Built byte by byte, so the host's byte order does not matter: C8 00 00 00 gives 200.
    const Halvorne::u32 word = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    std::size_t bodyLength = m_reply.size() - 4;
    // At most one 0 is cut: a reply of seven bytes, with the body {} and a final 0, gives a length
    // of 3, then 2.
    if (bodyLength > 0 && m_reply.back() == '\0')
    {
        --bodyLength;
    }
    m_response.body.Clear();
    if (!m_response.body.Append(m_reply.data() + 4, bodyLength))
    {
        return;
    }
    // Set only once the body is stored, so a failed Append leaves Replied() false.
    m_response.status = static_cast<int>(word);
    m_replied = true;
}

void ClientDispatcher::GetNextMessage(std::string& out)
{
    if (m_queue.empty())
    {
        out.clear();
        return;
    }
    out = std::move(m_queue.front());
    m_queue.pop_front();
    m_handedOver = true;
}

bool ClientDispatcher::IsActive()
{
    return m_active && !m_queue.empty();
}
} // namespace Agent::Transport
