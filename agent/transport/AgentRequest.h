#pragma once
// One request to the local Agent and its reply, over HTTP (libcurl) or the Agent's named
// pipe. The message fills method, path and body, the server connection host, port,
// headers, pipe names and transport mode; Send carries it.
//
// Every send keeps to the Agent's rules: only 127.0.0.1, a request path with one leading
// '/' and no '@', blank or control character, no redirect followed, no header holding
// CR or LF. A request that breaks them is not sent at all (Send answers 0). Each
// transport is bounded: connecting (about 2 s), no progress, and a generous total cap
// over HTTP; the pipe's time-out for connecting, sending and each read.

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
// The Agent answers on this machine: a reply that has not moved for this long is not
// coming.
constexpr long kHttpNoProgressSeconds = 10;
constexpr long kHttpTotalTimeoutMs = 60000;
// The largest reply taken from the Agent. Its largest legitimate replies (the game
// list, a game's data, an install form) are a few kilobytes; anything past this is
// refused as it arrives, never held.
constexpr Halvorne::u32 kMaxReplyBytes = 16u * 1024u * 1024u;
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
    // The libcurl transfer-information function: non-zero ends the transfer once aborted.
    static int ProgressCallback(void* request, std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                                std::int64_t ulNow);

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

private:
    std::string m_url;
};
} // namespace Agent
