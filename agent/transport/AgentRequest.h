#pragma once
// One request to the local Agent and its reply, over HTTP (libcurl) or the Agent's named
// pipe. The message fills method, path and body, the server connection host, port,
// headers, pipe names and transport mode; Send carries it.
//
// Every send keeps to the Agent's rules: only 127.0.0.1, a request path with one leading
// '/' and no '@', blank or control character, no redirect followed, no header holding
// CR or LF. A request that breaks them is not sent at all (Send answers 0).
//
// A slow Agent is not a dead one. Connecting is bounded at about 2 s, but the reply may
// take as long as the whole exchange may (totalTimeoutMs, else kHttpTotalTimeoutMs);
// only a reply that has begun and then stops moving for kReplyNoProgressMs is given up
// before that. Both bounds are kept in awake time (core/time/AwakeStopwatch.h): time in
// which this program itself stood still (stopped, the machine asleep) is not counted,
// so a reply that came meanwhile is read. A request that may have reached the Agent is
// never sent again by Send: another transport is tried only when the first one surely
// never delivered it (MayHaveReached), so a request that changes something runs at most
// once however its reply fails.

#include "agent/transport/ByteBuffer.h"

#include "core/base/Types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Agent
{
enum TransportMode : int
{
    TRANSPORT_HTTP = 0,
    TRANSPORT_NAMED_PIPE = 1,
    TRANSPORT_HTTP_THEN_PIPE = 2,
    TRANSPORT_PIPE_THEN_HTTP = 3,
};

// Results of AgentRequest::Send.
enum SendResult : int
{
    SEND_NOT_SENT = 0, // a mode outside 0..3, or a request the rules refuse
    SEND_DELIVERED = 1,
    SEND_FAILED = 2,
};

constexpr long kHttpConnectTimeoutMs = 2000;
// The Agent answers on this machine: a reply that has begun and then not moved for this
// long will not go on. Before its first byte the reply has the exchange's whole time.
constexpr unsigned kReplyNoProgressMs = 10000;
constexpr long kHttpTotalTimeoutMs = 60000;
// The largest reply taken from the Agent. Its largest legitimate replies (the game
// list, a game's data, an install form) are a few kilobytes; anything past this is
// refused as it arrives, never held.
constexpr Halvorne::u32 kMaxReplyBytes = 16u * 1024u * 1024u;
// The pipe's bound on connecting and on writing the request.
constexpr unsigned kPipeTimeoutMs = 10000;
constexpr int kHttpAttempts = 3;
constexpr const char* kAgentUserAgent = "solvane-agent/1.0";

struct AgentResponse
{
    int status = 0; // HTTP status, or the pipe reply's status word; 0 before a send
    ByteBuffer body;
    // The reply passed kMaxReplyBytes and was refused (the body is empty). A reply that
    // came whole but is of no use: Send counts it as delivered.
    bool tooLarge = false;

    void Clear()
    {
        status = 0;
        body.Clear();
        tooLarge = false;
    }
};

class AgentRequest
{
public:
    AgentRequest() { Reset(); }

    void Reset();

    // SendResult.
    [[nodiscard]] int Send(AgentResponse& response);
    // 0 on success, else the libcurl result; 2 when no handle could be made.
    [[nodiscard]] int SendHttp(AgentResponse& response);
    // 0 when the reply arrived, -1 on any failure.
    [[nodiscard]] int SendNamedPipe(AgentResponse& response);

    // "http://<host>:<port><path>" (cut to 1023 characters), made once and kept until the
    // next reset; the path alone when there is no host.
    [[nodiscard]] const std::string& GetUrl();
    // The pipe for the next try; switchFirst flips to the other name first.
    [[nodiscard]] const std::string& NextPipeName(bool switchFirst);
    // The pipe request: method, 0, path, 0, "name:value\n" per header, 0, body, 0.
    [[nodiscard]] std::string SerializePipeMessage() const;
    // Whether the request keeps to the rules above.
    [[nodiscard]] bool IsSendable() const;

    // The libcurl write function: appends to the AgentResponse's body; the bytes taken.
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* response);

    std::string method;
    std::string path;
    std::optional<std::string> host;
    Halvorne::u16 port = 0;
    std::map<std::string, std::string> headers; // byte-wise name order
    std::string body;
    std::string pipeName;         // agent path, ".", port, ".pipe"
    std::string fallbackPipeName; // agent path, ".pipe"
    int transportMode = TRANSPORT_HTTP;
    bool useFallbackPipe = false;
    // Set by another thread: the transfer under way, over either transport, ends within
    // about 100 ms and no further attempt is made. Not reset by Reset.
    const std::atomic<bool>* abort = nullptr;
    // Not 0: the whole exchange over HTTP ends after this long (a goodbye that must not
    // hold up the end of the program).
    long totalTimeoutMs = 0;

    [[nodiscard]] bool Aborted() const { return abort != nullptr && abort->load(std::memory_order_acquire); }
    // The bound of one whole exchange over either transport.
    [[nodiscard]] unsigned ExchangeLimitMs() const
    {
        return static_cast<unsigned>(totalTimeoutMs > 0 ? totalTimeoutMs : kHttpTotalTimeoutMs);
    }
    // After a send: whether the request may have reached the Agent (a connection was made
    // and the request handed to it), so that sending it again could run it twice.
    // False only when it surely never left (nothing listened, the peer was refused).
    [[nodiscard]] bool MayHaveReached() const { return m_mayHaveReached; }
    // Whether the request asks the Agent to change something: every method but GET. Sent
    // twice, such a request could run twice (two installs, two clients started).
    [[nodiscard]] bool ChangesSomething() const { return method != "GET"; }
    // After a send: the milliseconds its exchange left out as time this program stood still.
    [[nodiscard]] Halvorne::u64 StoodStillMs() const { return m_stoodStillMs; }

private:
    std::string m_url;
    bool m_mayHaveReached = false;
    Halvorne::u64 m_stoodStillMs = 0;
};
} // namespace Agent
