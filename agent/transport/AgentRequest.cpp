#include "agent/transport/AgentRequest.h"

#include "agent/transport/AgentSocketCheck.h"
#include "agent/transport/ClientDispatcher.h"
#include "agent/wire/RequestPath.h"

#include "core/net/UrlDownload.h"
#include "core/text/String.h"
#include "core/time/AwakeStopwatch.h"

#include <curl/curl.h>

#include <string_view>
#include <type_traits>

namespace Agent
{
namespace
{
constexpr const char* kLoopback = "127.0.0.1";

// One HTTP exchange as its callbacks see it.
struct HttpExchange
{
    HttpExchange(const AgentRequest& of, CURL* handle) : request(of), easy(handle), limitMs(of.ExchangeLimitMs()) {}

    const AgentRequest& request;
    CURL* easy;
    unsigned limitMs;
    Halvorne::Time::AwakeStopwatch whole;
    Halvorne::Time::AwakeStopwatch quiet; // since the reply last moved
    curl_off_t lastBytes = -1;
    bool replyBegun = false; // its status line or a byte of its body has come
    bool handedOver = false; // the request went to a connection of the Agent's
};

// Called once the connection is made, before the request's first byte: only an Agent of
// the Agent's user gets the token and the body. From here on the request may reach it.
int CheckConnectedPeer(void* data, char*, char*, int agentPort, int localPort)
{
    if (!IsAgentPeer(agentPort, localPort))
    {
        return CURL_PREREQFUNC_ABORT;
    }
    static_cast<HttpExchange*>(data)->handedOver = true;
    return CURL_PREREQFUNC_OK;
}

static_assert(std::is_same_v<curl_off_t, std::int64_t>, "the progress function's declaration needs curl_off_t");

// Called about every second and on every piece of data. Ends the transfer on a quit, once
// the exchange has had its whole time, or once a reply that began has stood still too
// long; both in awake time, so a program that was stopped reads what came meanwhile.
int WatchExchange(void* data, std::int64_t, std::int64_t bytesIn, std::int64_t, std::int64_t)
{
    HttpExchange& exchange = *static_cast<HttpExchange*>(data);
    if (exchange.request.Aborted())
    {
        return 1;
    }
    long status = 0;
    const bool replyBegun = bytesIn > 0 ||
                            (curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0);
    // The reply's start is progress as each of its bytes is: the quiet time runs from the
    // last of them, never from the wait before the reply.
    if (replyBegun != exchange.replyBegun || bytesIn != exchange.lastBytes)
    {
        exchange.replyBegun = replyBegun;
        exchange.lastBytes = bytesIn;
        exchange.quiet.Restart();
    }
    const Halvorne::u32 quietMs = exchange.quiet.ElapsedMs();
    if (exchange.whole.ElapsedMs() >= exchange.limitMs)
    {
        return 1;
    }
    return replyBegun && quietMs >= kReplyNoProgressMs ? 1 : 0;
}

// CR and LF would end a header line on either wire; a byte 0 would end the pipe's
// header block.
bool HasLineBreak(const std::string& text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

bool IsHeaderName(const std::string& name)
{
    if (name.empty())
    {
        return false;
    }
    for (const char c : name)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == ':')
        {
            return false;
        }
    }
    return true;
}

// Frees the handle and the header list on every way out.
struct CurlHandles
{
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    ~CurlHandles()
    {
        curl_slist_free_all(headers);
        if (easy != nullptr)
        {
            curl_easy_cleanup(easy);
        }
    }
};
} // namespace

void AgentRequest::Reset()
{
    method.clear();
    path.clear();
    host.reset();
    port = 0;
    headers.clear();
    body.clear();
    pipeName.clear();
    fallbackPipeName.clear();
    transportMode = TRANSPORT_HTTP;
    m_url.clear();
    useFallbackPipe = false;
    m_mayHaveReached = false;
    m_stoodStillMs = 0;
}

bool AgentRequest::IsSendable() const
{
    if (!IsSafeRequestPath(path) || (host.has_value() && *host != kLoopback) || !IsHeaderName(method))
    {
        return false;
    }
    for (const auto& [name, value] : headers)
    {
        if (!IsHeaderName(name) || HasLineBreak(value))
        {
            return false;
        }
    }
    return true;
}

int AgentRequest::Send(AgentResponse& response)
{
    if (transportMode < TRANSPORT_HTTP || transportMode > TRANSPORT_PIPE_THEN_HTTP || !IsSendable())
    {
        return SEND_NOT_SENT;
    }
    m_mayHaveReached = false;
    m_stoodStillMs = 0;
    // The second transport of a mode only for a request the first surely never delivered.
    const auto mayTryAgain = [this] { return !Aborted() && !m_mayHaveReached; };
    bool delivered = false;
    switch (transportMode)
    {
    case TRANSPORT_HTTP:
        delivered = SendHttp(response) == 0;
        break;
    case TRANSPORT_NAMED_PIPE:
        delivered = SendNamedPipe(response) == 0;
        break;
    case TRANSPORT_HTTP_THEN_PIPE:
        delivered = SendHttp(response) == 0 || (mayTryAgain() && SendNamedPipe(response) == 0);
        break;
    case TRANSPORT_PIPE_THEN_HTTP:
        delivered = SendNamedPipe(response) == 0 || (mayTryAgain() && SendHttp(response) == 0);
        break;
    }
    return delivered ? SEND_DELIVERED : SEND_FAILED;
}

const std::string& AgentRequest::GetUrl()
{
    if (!host.has_value())
    {
        return path;
    }
    if (m_url.empty())
    {
        char text[1024];
        Halvorne::String::FormatFixed(text, "http://%s:%d%s", host->c_str(), static_cast<int>(port), path.c_str());
        m_url = text;
    }
    return m_url;
}

const std::string& AgentRequest::NextPipeName(bool switchFirst)
{
    if (switchFirst)
    {
        useFallbackPipe = !useFallbackPipe;
    }
    return useFallbackPipe ? fallbackPipeName : pipeName;
}

std::string AgentRequest::SerializePipeMessage() const
{
    std::string message;
    message.reserve(method.size() + path.size() + body.size() + 64);
    message.append(method);
    message.push_back('\0');
    message.append(path);
    message.push_back('\0');
    for (const auto& [name, value] : headers)
    {
        message.append(name);
        message.push_back(':');
        message.append(value);
        message.push_back('\n');
    }
    message.push_back('\0');
    message.append(body);
    message.push_back('\0');
    return message;
}

std::size_t AgentRequest::WriteCallback(char* data, std::size_t size, std::size_t count, void* response)
{
    const std::size_t bytes = size * count;
    AgentResponse& reply = *static_cast<AgentResponse*>(response);
    if (bytes > kMaxReplyBytes - reply.body.Size())
    {
        reply.tooLarge = true;
        return 0; // ends the transfer
    }
    if (!reply.body.Append(data, bytes))
    {
        return 0; // ends the transfer: the reply does not fit
    }
    return bytes;
}

int AgentRequest::SendHttp(AgentResponse& response)
{
    // Only the loopback host: a request without one would take its path as the URL.
    if (!host.has_value() || *host != kLoopback || !IsSendable())
    {
        return CURLE_URL_MALFORMAT;
    }
    CurlHandles handles;
    if (!Halvorne::URL::EnsureCurl() || (handles.easy = curl_easy_init()) == nullptr)
    {
        return 2;
    }
    CURL* easy = handles.easy;
    bool ok = true;
    auto set = [&ok, easy](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_FAILONERROR, 0L);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_URL, GetUrl().c_str());
    set(CURLOPT_USERAGENT, kAgentUserAgent);
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROTOCOLS_STR, "http");
    set(CURLOPT_NOSIGNAL, 1L);
    // Connecting to this machine is quick or not at all. The reply's bounds are kept by
    // WatchExchange in awake time, not by libcurl's own time-outs, which would count a
    // stop of this program against the Agent.
    set(CURLOPT_CONNECTTIMEOUT_MS, kHttpConnectTimeoutMs);
    // A reply that says it is too large is refused before its body comes.
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
    HttpExchange exchange(*this, easy);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &WatchExchange);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&exchange));
    for (const auto& [name, value] : headers)
    {
        char line[1024];
        Halvorne::String::FormatFixed(line, "%s: %s", name.c_str(), value.c_str());
        curl_slist* grown = curl_slist_append(handles.headers, line);
        ok = ok && grown != nullptr;
        handles.headers = grown != nullptr ? grown : handles.headers;
    }
    if (!body.empty())
    {
        set(CURLOPT_POSTFIELDS, body.data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_slist* grown = curl_slist_append(handles.headers, "Content-Type: text/plain");
        ok = ok && grown != nullptr;
        handles.headers = grown != nullptr ? grown : handles.headers;
    }
    if (handles.headers != nullptr)
    {
        set(CURLOPT_HTTPHEADER, handles.headers);
    }
    set(CURLOPT_PREREQFUNCTION, &CheckConnectedPeer);
    set(CURLOPT_PREREQDATA, static_cast<void*>(&exchange));
    set(CURLOPT_WRITEFUNCTION, &AgentRequest::WriteCallback);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&response));
    if (!ok)
    {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_OK;
    for (int attempt = 0; attempt < kHttpAttempts && !Aborted(); ++attempt)
    {
        response.body.Clear(); // a failed attempt leaves no bytes before the next
        response.tooLarge = false;
        result = curl_easy_perform(easy);
        if (result == CURLE_FILESIZE_EXCEEDED)
        {
            response.tooLarge = true;
        }
        // Only a connection that could not be made is tried again: anything else may
        // have reached the Agent, and a request must not run twice.
        if (result != CURLE_COULDNT_CONNECT || exchange.handedOver)
        {
            break;
        }
    }
    m_mayHaveReached = m_mayHaveReached || exchange.handedOver;
    m_stoodStillMs += exchange.whole.StoodStillMs();
    if (result != CURLE_OK)
    {
        response.body.Clear(); // the bytes of a broken reply are no reply
    }
    long code = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK)
    {
        response.status = static_cast<int>(code);
    }
    if (response.tooLarge && !Aborted())
    {
        return 0; // a reply came; the cycle refuses it
    }
    return static_cast<int>(result);
}

int AgentRequest::SendNamedPipe(AgentResponse& response)
{
    const std::string message = SerializePipeMessage();
    int result = -1;
    // The fallback name only for a request the first pipe surely never took.
    for (int attempt = 0; attempt < 2 && result != 0 && !Aborted() && !m_mayHaveReached; ++attempt)
    {
        const std::string& name = NextPipeName(attempt == 1);
        // The reply may take the whole exchange's time, the same as over HTTP.
        Transport::ClientDispatcher dispatcher(message, name, response, kPipeTimeoutMs, ExchangeLimitMs());
        result = Halvorne::NamedPipe::RunClient(&dispatcher, abort);
        m_mayHaveReached = m_mayHaveReached || dispatcher.HandedOver();
        if (dispatcher.TooLarge())
        {
            response.body.Clear();
            response.tooLarge = true;
            return 0;
        }
        if (result == 0 && !dispatcher.Replied())
        {
            result = -1;
        }
    }
    return result;
}
} // namespace Agent
