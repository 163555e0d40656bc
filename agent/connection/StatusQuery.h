#pragma once
// One status query of the Agent (GET on 127.0.0.1, header "PID", no redirect followed)
// and the text scan of its reply into the status values.

#include "agent/connection/AsyncStatusCheck.h"
#include "agent/transport/AgentRequest.h"
#include "agent/transport/AgentSocketCheck.h"

#include "core/memory/InlineBuffer.h"
#include "core/net/UrlDownload.h"
#include "core/sync/Lock.h"

#include <functional>
#include <map>
#include <string>

namespace Agent
{
struct StatusReply
{
    int statusCode = 0;
    int completion = -1;
    std::string body;
    bool tooLarge = false; // the body passed kMaxReplyBytes and was refused as it came
};

// The download callback of one status query. timeoutMs is its no-progress limit; a body
// past kMaxReplyBytes ends the transfer at once, as every Agent reply does;
// canceled, when given, is asked while the query runs (about once a second and on every
// piece of data) and ends it: a quit, a stop, or the end of the query's whole time.
class StatusCallback : public Halvorne::URL::DownloadCallback
{
public:
    explicit StatusCallback(unsigned timeoutMs, std::function<bool()> canceled = {});

    bool WantsContent() override { return true; }
    void OnLastModified(const char*) override {}
    void OnResponseStarted() override {}
    void OnStatusCode(int code) override { m_statusCode = code; }
    unsigned GetTimeoutMs() override { return m_timeoutMs; }
    const char* GetAuthorization() override { return nullptr; }
    std::map<std::string, std::string>* GetHeaders() override { return &m_headers; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override {}
    const char* GetMethod() override { return "GET"; }
    bool GetReservedFlag() override { return true; }
    const char* GetUserAgent() override { return Halvorne::URL::kDefaultUserAgent; }
    bool FollowRedirects() override { return false; }
    bool IsCanceled() override { return m_canceled && m_canceled(); }
    bool OnData(const void* data, unsigned length) override;
    Halvorne::u64 GetMaxBodyBytes() override { return kMaxReplyBytes; }
    void OnComplete(Halvorne::URL::DownloadStatus status) override;
    // The socket the query connected to must be one of the Agent's user, whoever
    // listened at the port when it was checked: the reply names the port, token and pid
    // every later request goes by.
    bool AcceptsConnection(int serverPort, int localPort) override { return IsAgentPeer(serverPort, localPort); }

    [[nodiscard]] int StatusCode() const { return m_statusCode; }
    // The body passed kMaxReplyBytes: the download refused it as it came.
    [[nodiscard]] bool TooLarge() const
    {
        return m_tooLarge || m_completion == Halvorne::URL::DOWNLOAD_DATA_REFUSED;
    }
    [[nodiscard]] int Completion() const { return m_completion; }
    // The body without its terminator.
    [[nodiscard]] std::string_view Body() const;

private:
    InlineBuffer<1024> m_body;
    Halvorne::u64 m_length = 0;
    int m_statusCode = 0;
    int m_completion = -1;
    bool m_tooLarge = false;
    unsigned m_timeoutMs;
    std::function<bool()> m_canceled;
    std::map<std::string, std::string> m_headers;
};

// The query on the calling thread; false when it could not be made. canceled as above.
[[nodiscard]] bool RunStatusQuery(const std::string& url, unsigned timeoutMs, StatusReply& reply,
                                  const std::function<bool()>& canceled = {});
// Status 200, "version" of at most 31 characters and a "pid" are required; "user_id",
// "authorization" (at most 32) and "session" (at most 31) replace theirs when found and
// fitting. status keeps its values on failure, except those already replaced.
[[nodiscard]] bool ReadStatusReply(const StatusReply& reply, AsyncStatusCheck::Status& status);
} // namespace Agent
