#pragma once
// The pipe side of one Agent request: sends the one message of its queue and collects
// the reply (a little-endian 32-bit status, then the body; one final byte 0 is not part
// of it). Pipe errors are not logged.

#include "agent/transport/AgentRequest.h"

#include "core/net/NamedPipe.h"

#include <deque>
#include <string>

namespace Agent::Transport
{
class ClientDispatcher : public Halvorne::NamedPipe::Dispatcher
{
public:
    // timeoutMs bounds connecting, sending and each read once the reply has begun;
    // totalMs all of the exchange (0: none), the wait for the reply's first bytes
    // included, which has the whole of it.
    ClientDispatcher(std::string message, const std::string& pipeName, AgentResponse& response,
                     unsigned timeoutMs = kPipeTimeoutMs, unsigned totalMs = 0);

    void OnReceive(const char* data, int length, bool last) override;
    // The front message, or nothing when the queue is empty.
    void GetNextMessage(std::string& out) override;
    // Until the reply came, and only while a message waits.
    bool IsActive() override;
    const char* GetPipeName() override { return m_pipeName.c_str(); }
    void LogError(const char*, const char*, int) override {}
    unsigned GetTimeoutMs() override { return m_timeoutMs; }
    unsigned GetReplyTimeoutMs() override { return m_totalMs != 0 ? m_totalMs : m_timeoutMs; }
    unsigned GetTotalTimeoutMs() override { return m_totalMs; }
    // Only a pipe served by the Agent's user is spoken to.
    bool AcceptsPeer(uid_t user) override;

    // A whole reply of at least the status word arrived and was stored.
    [[nodiscard]] bool Replied() const { return m_replied; }
    // The reply passed kMaxReplyBytes and was refused as it arrived.
    [[nodiscard]] bool TooLarge() const { return m_tooLarge; }
    // The message was taken to be written to a connection of the Agent's user: from here
    // it may have reached the Agent.
    [[nodiscard]] bool HandedOver() const { return m_handedOver; }

private:
    bool m_active = true;
    bool m_replied = false;
    bool m_tooLarge = false;
    bool m_handedOver = false;
    std::string m_reply;
    std::deque<std::string> m_queue;
    AgentResponse& m_response;
    const std::string& m_pipeName;
    unsigned m_timeoutMs;
    unsigned m_totalMs;
};
} // namespace Agent::Transport
