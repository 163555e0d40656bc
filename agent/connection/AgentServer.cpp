/*
 * Connects to the Agent on demand and stamps outgoing requests with the details of that
 * connection. Connect, Reconnect and PrepareRequest all end in ConnectAfter, which runs the status
 * check's StartAgent under m_lock and copies the resulting status into the fields. Each of them
 * notes m_attempts before waiting for the lock, so a connect that finished in the meantime is
 * recognised and its outcome reused. They take m_lock again while already holding it, so it must
 * be a lock its owning thread can re-enter. Shutdown stops the status check first and then sends
 * the farewell.
 */
#include "agent/connection/AgentServer.h"

#include "core/log/LogMessage.h"
#include "core/process/ProcessLaunch.h"
#include "core/text/String.h"

namespace Agent
{
namespace
{
constexpr long kFarewellTimeoutMs = 500;
}

namespace
{
class Locked
{
public:
    explicit Locked(Halvorne::Lock::Mutex& mutex) : m_lock(&mutex) {}

private:
    Halvorne::Lock::ScopedLock m_lock;
};

// How often a caller waiting for the lock looks whether a connect under way has failed.
constexpr unsigned kConnectLookMs = 50;
} // namespace

// The lock, taken by a caller that may have to wait for another thread's connect: that
// connect's failure is thrown as soon as it ends, not after a further connect the lock's
// holder may start at once.
class AgentServer::LockedAfter
{
public:
    LockedAfter(AgentServer& server, Halvorne::u64 attempts) : m_mutex(&server.m_lock)
    {
        while (Halvorne::Lock::TimedLock(kConnectLookMs, m_mutex) == nullptr)
        {
            // The count keeps an older failure from being taken for the awaited one: a caller that
            // saw 3 throws once the count is 4 and that connect failed.
            if (server.m_attempts.load() != attempts && server.m_lastFailed.load())
            {
                std::lock_guard<std::mutex> failure(server.m_failureMutex);
                // The lock is not held at this point, and a constructor that throws runs no
                // destructor, so no unlock follows.
                throw AgentLaunchException(server.m_failedPath, server.m_failedUnusable);
            }
        }
    }
    ~LockedAfter() { Halvorne::Lock::Mutex::Unlock(m_mutex); }
    LockedAfter(const LockedAfter&) = delete;
    LockedAfter& operator=(const LockedAfter&) = delete;

private:
    Halvorne::Lock::Mutex* m_mutex;
};

// For "/x/Agent.app" and port 1120 the two forms are "/x/Agent.app.1120.pipe" and
// "/x/Agent.app.pipe"; PrepareRequest puts both into a request.
std::string MakePipeName(const std::string& directory, int port, bool withPort)
{
    char text[1024];
    if (withPort)
    {
        Halvorne::String::FormatFixed(text, "%s.%d.pipe", directory.c_str(), port);
    }
    else
    {
        Halvorne::String::FormatFixed(text, "%s.pipe", directory.c_str());
    }
    return text;
}

bool IsPrimaryProduct(const std::string& uid)
{
    return uid == "voidrunner";
}

const char* GetPrimaryProductUid()
{
    return "voidrunner";
}

bool IsExcludedGame(const std::string& uid)
{
    return uid == "voidrunner" || uid == "client";
}

AgentServer::AgentServer(const std::string& agentDirectory, const std::string& locale, const char* channelName,
                         int transportMode, const std::string& session)
    : m_statusCheck(std::make_unique<AsyncStatusCheck>(agentDirectory, locale, session, channelName)),
      m_transportMode(transportMode)
{
    (void)Halvorne::Lock::Mutex::Init(&m_lock);
}

void AgentServer::Connect()
{
    ConnectAfter(m_attempts.load());
}

void AgentServer::ConnectAfter(Halvorne::u64 attempts)
{
    LockedAfter guard(*this, attempts);
    if (m_connected)
    {
        return;
    }
    if (m_attempts.load() != attempts && m_lastFailed)
    {
        // Another thread's connect failed while this one waited for the lock.
        std::lock_guard<std::mutex> failure(m_failureMutex);
        throw AgentLaunchException(m_agentPath, m_failedUnusable);
    }
    char path[1024];
    // The lock stays held for the whole start, so accessors called on other threads wait until it
    // ends.
    const bool started = m_statusCheck->StartAgent(false);
    const bool unusable = !started && m_statusCheck->LastReplyTooLarge();
    if (!started)
    {
        (void)m_statusCheck->GetAgentPath(path, sizeof path);
        std::lock_guard<std::mutex> failure(m_failureMutex);
        m_failedPath = path;
        m_failedUnusable = unusable;
    }
    m_lastFailed.store(!started);
    // Raised last: a waiter in LockedAfter that sees the new count also finds the matching
    // m_lastFailed and m_failedPath.
    m_attempts.fetch_add(1);
    if (started)
    {
        const AsyncStatusCheck::Status status = m_statusCheck->GetStatus();
        m_port = static_cast<Halvorne::u16>(status.port);
        m_authorization = status.authorization[0] != '\0' ? status.authorization : kPlaceholderToken;
        m_pid = status.pid;
        m_userId = status.userId;
        m_session = status.session;
        m_version = status.version;
        (void)m_statusCheck->GetAgentPath(path, sizeof path);
        m_agentPath = path;
        m_connected = true;
        return;
    }
    // Port 0 tells Shutdown that there is no Agent to say goodbye to. The pid, user id, session
    // and version keep the values of the last successful connect.
    m_port = 0;
    m_authorization = kPlaceholderToken;
    (void)m_statusCheck->GetAgentPath(path, sizeof path);
    m_agentPath = path;
    throw AgentLaunchException(m_agentPath, unusable);
}

void AgentServer::Reconnect()
{
    const Halvorne::u64 attempts = m_attempts.load();
    LockedAfter guard(*this, attempts);
    // An unchanged count means nobody has connected since the call, so the old connection is
    // dropped to force a new start. With a changed count, ConnectAfter returns the other thread's
    // success or throws its failure.
    if (m_attempts.load() == attempts)
    {
        m_connected = false;
    }
    // Otherwise a connect ended while this one waited: its outcome is as fresh.
    ConnectAfter(attempts);
}

void AgentServer::PrepareRequest(AgentRequest& request)
{
    const Halvorne::u64 attempts = m_attempts.load();
    // Held over both the connect and the copying, so port, token and path come from one connect
    // even when another thread reconnects.
    LockedAfter guard(*this, attempts);
    ConnectAfter(attempts);
    request.host = "127.0.0.1";
    request.port = m_port;
    request.headers["Authorization"] = m_authorization;
    // This process's own id, not the Agent's, which is kept in m_pid.
    request.headers["pid"] = std::to_string(Halvorne::Process::GetCurrentProcessId());
    request.pipeName = MakePipeName(m_agentPath, m_port, true);
    request.fallbackPipeName = MakePipeName(m_agentPath, m_port, false);
    request.transportMode = m_transportMode;
}

void AgentServer::ToggleTransport()
{
    Locked guard(m_lock);
    const bool toHttp = m_transportMode == TRANSPORT_NAMED_PIPE;
    // A request already stamped keeps its mode; the next PrepareRequest picks up the new one.
    m_transportMode = toHttp ? TRANSPORT_HTTP : TRANSPORT_NAMED_PIPE;
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
        << (toHttp ? "Transport changed to CURL" : "Transport changed to NAMEDPIPE");
}

void AgentServer::Shutdown()
{
    // Must come before taking the lock: a thread in ConnectAfter holds m_lock through its start,
    // and the stop makes that start end early. The stop is not taken back, so later starts fail
    // too.
    m_statusCheck->Cancel();
    Locked guard(m_lock);
    if (m_port == 0)
    {
        return;
    }
    try
    {
        AgentRequest request;
        request.Reset();
        PrepareRequest(request);
        request.method = "DELETE";
        request.path = "/agent";
        // A goodbye to an Agent that does not answer must not hold up the end.
        request.totalTimeoutMs = kFarewellTimeoutMs;
        AgentResponse response;
        (void)request.Send(response);
    }
    catch (const AgentLaunchException&)
    {
        // Nothing to say goodbye to.
    }
    catch (const std::exception&)
    {
        // Shutdown never throws.
    }
}

std::string AgentServer::GetVersion() const
{
    Locked guard(m_lock);
    return m_version;
}

std::string AgentServer::GetSession() const
{
    Locked guard(m_lock);
    return m_session;
}

std::string AgentServer::GetUserId() const
{
    Locked guard(m_lock);
    return m_userId;
}

std::string AgentServer::GetAgentPath() const
{
    Locked guard(m_lock);
    return m_agentPath;
}

std::string AgentServer::GetAuthorization() const
{
    Locked guard(m_lock);
    return m_authorization;
}

// 0 before the first successful connect and again after a failed one.
int AgentServer::GetPort() const
{
    Locked guard(m_lock);
    return m_port;
}

int AgentServer::GetPid() const
{
    Locked guard(m_lock);
    return m_pid;
}

bool AgentServer::IsConnected() const
{
    Locked guard(m_lock);
    return m_connected;
}

int AgentServer::GetTransportMode() const
{
    Locked guard(m_lock);
    return m_transportMode;
}
} // namespace Agent
