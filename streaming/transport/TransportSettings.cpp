// The transport settings: plain values, atomic or under a lock so that a late change
// never races a running fetch.
#include "streaming/transport/TransportSettings.h"

#include "core/time/SharedAwakeStopwatch.h"

#include <atomic>
#include <mutex>

namespace Halvorne::Streaming
{
namespace
{
constinit std::atomic<int> g_timeoutMs{kDefaultTransportTimeoutMs};
constinit std::atomic<unsigned> g_lowSpeedBytesPerSecond{kDefaultLowSpeedBytesPerSecond};
constinit std::atomic<unsigned> g_lowSpeedWindowMs{kDefaultLowSpeedWindowMs};
constinit std::atomic<bool> g_synchronous{false};
constinit std::atomic<bool> g_offline{false};
constinit std::atomic<const std::atomic<bool>*> g_stopFlag{nullptr};
constinit std::atomic<unsigned> g_silenceLimitMs{0};
constinit thread_local bool t_synchronous = false;

struct CookieSetting
{
    std::mutex lock;
    std::string name;
    std::string value;
};

CookieSetting& Cookie()
{
    static CookieSetting cookie;
    return cookie;
}

// Awake time since the last byte or the last wait's start: a stopped program hears
// nothing, but its servers were not silent for it. Looked at by every thread that asks
// whether streaming is silent: a waiter every 100 ms, a download about once a second.
Time::SharedAwakeStopwatch& SinceHeard()
{
    // Never freed: downloads may run until the process ends.
    static Time::SharedAwakeStopwatch* const watch = new Time::SharedAwakeStopwatch;
    return *watch;
}
} // namespace

void SetTransportTimeout(int milliseconds)
{
    g_timeoutMs.store(milliseconds);
}

int GetTransportTimeout()
{
    return g_timeoutMs.load();
}

void SetTransportLowSpeedLimit(unsigned bytesPerSecond, unsigned windowMs)
{
    g_lowSpeedBytesPerSecond.store(bytesPerSecond);
    g_lowSpeedWindowMs.store(windowMs);
}

void GetTransportLowSpeedLimit(unsigned& bytesPerSecond, unsigned& windowMs)
{
    bytesPerSecond = g_lowSpeedBytesPerSecond.load();
    windowMs = g_lowSpeedWindowMs.load();
}

void SetTransportSynchronous(bool synchronous)
{
    g_synchronous.store(synchronous);
}

bool IsTransportSynchronous()
{
    return g_synchronous.load();
}

void SetThreadTransportSynchronous(bool synchronous)
{
    t_synchronous = synchronous;
}

bool UsesSynchronousTransport()
{
    return t_synchronous || g_synchronous.load();
}

void SetTransportCookie(const char* name, const char* value)
{
    CookieSetting& cookie = Cookie();
    std::lock_guard guard(cookie.lock);
    if (name)
    {
        cookie.name = name;
    }
    if (value)
    {
        cookie.value = value;
    }
}

void GetTransportCookie(std::string& name, std::string& value)
{
    CookieSetting& cookie = Cookie();
    std::lock_guard guard(cookie.lock);
    name = cookie.name;
    value = cookie.value;
}

void SetTransportOffline(bool offline)
{
    g_offline.store(offline);
}

bool IsTransportOffline()
{
    return g_offline.load();
}

void SetStreamingStopFlag(const std::atomic<bool>* flag)
{
    g_stopFlag.store(flag);
}

bool IsStreamingStopped()
{
    const std::atomic<bool>* flag = g_stopFlag.load();
    return (flag != nullptr && flag->load()) || IsStreamingSilent();
}

void SetStreamingSilenceLimit(unsigned milliseconds)
{
    RestartStreamingSilence();
    g_silenceLimitMs.store(milliseconds);
}

void RestartStreamingSilence()
{
    SinceHeard().Restart();
}

bool IsStreamingSilent()
{
    const unsigned limitMs = g_silenceLimitMs.load();
    if (limitMs == 0)
    {
        return false;
    }
    return SinceHeard().ElapsedMs() >= limitMs;
}
} // namespace Halvorne::Streaming
