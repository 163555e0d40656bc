#pragma once
// The Agent client's connection to the running Agent: connects once (starting the Agent
// when its status query fails), keeps what the status told, stamps every request with
// host, port, credentials, pipe names and transport mode, switches the transport after
// a failed send, and says goodbye (DELETE "/agent") at shutdown.
//
// The connection fields are read and written under the connection's lock; accessors
// return copies, and a request gets copies of what it is stamped with. A caller that
// waited for the lock while another thread's connect ran takes that connect's outcome
// instead of starting the Agent again: one Agent that does not answer costs one start's
// wait, not one per thread that asked.

#include "agent/connection/AsyncStatusCheck.h"
#include "agent/records/Scoped.h"
#include "agent/transport/AgentRequest.h"

#include "core/memory/RefCounted.h"
#include "core/sync/Lock.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Agent
{
// The Agent could not be started or did not answer; what() is the expected bundle path.
// unusable: it answered, with a status reply too large to take.
class AgentLaunchException : public std::exception
{
public:
    explicit AgentLaunchException(std::string path, bool unusable = false)
        : m_path(std::move(path)), m_unusable(unusable)
    {
    }
    const char* what() const noexcept override { return m_path.c_str(); }
    [[nodiscard]] bool Unusable() const { return m_unusable; }

private:
    std::string m_path;
    bool m_unusable;
};

// Sent while no token is known, so the header never goes out empty.
constexpr const char* kPlaceholderToken = "00000000000000000000000000000000";

// "<directory>.<port>.pipe" with the port, else "<directory>.pipe" (cut to 1023 characters).
[[nodiscard]] std::string MakePipeName(const std::string& directory, int port, bool withPort);

[[nodiscard]] bool IsPrimaryProduct(const std::string& uid);
[[nodiscard]] const char* GetPrimaryProductUid();
[[nodiscard]] bool IsExcludedGame(const std::string& uid);

class AgentServer : public Halvorne::Lock::RefCounted
{
public:
    AgentServer(const std::string& agentDirectory, const std::string& locale, const char* channelName,
                int transportMode, const std::string& session);

    // Throws AgentLaunchException.
    void Connect();
    void Reconnect();
    // Whether the last connect that ended failed (the Agent could not be started or did
    // not answer). Never waits for a connect under way.
    [[nodiscard]] bool LastConnectFailed() const { return m_lastFailed.load(); }
    // Connect (may throw), then the request's host, port, headers, pipes and mode.
    void PrepareRequest(AgentRequest& request);
    // 1 becomes 0 ("Transport changed to CURL"), anything else 1 ("... NAMEDPIPE").
    void ToggleTransport();
    // Never throws.
    void Shutdown();

    [[nodiscard]] std::string GetVersion() const;
    [[nodiscard]] std::string GetSession() const;
    [[nodiscard]] std::string GetUserId() const;
    [[nodiscard]] std::string GetAgentPath() const;
    [[nodiscard]] std::string GetAuthorization() const;
    [[nodiscard]] int GetPort() const;
    [[nodiscard]] int GetPid() const;
    [[nodiscard]] bool IsConnected() const;
    [[nodiscard]] int GetTransportMode() const;

    // The status check, for tests that shorten its windows.
    [[nodiscard]] AsyncStatusCheck& StatusCheck() { return *m_statusCheck; }

private:
    class LockedAfter;

    // Connect under the lock, unless a connect that ended after attempts was seen gave
    // its outcome already.
    void ConnectAfter(Halvorne::u64 attempts);

    std::unique_ptr<AsyncStatusCheck> m_statusCheck;
    std::atomic<Halvorne::u64> m_attempts{0}; // connects that ran to their end
    std::atomic<bool> m_lastFailed{false};
    std::mutex m_failureMutex;  // guards m_failedPath, read by callers that wait for the lock
    std::string m_failedPath;   // the bundle path the last failed connect named
    bool m_failedUnusable = false; // and whether the Agent answered it unusably
    std::string m_authorization = kPlaceholderToken;
    std::string m_agentPath;
    std::string m_session;
    std::string m_version;
    Halvorne::u16 m_port = 0;
    int m_pid = -1;
    std::string m_userId;
    bool m_connected = false;
    int m_transportMode;
    mutable Halvorne::Lock::Mutex m_lock;
};
} // namespace Agent
