#pragma once
// Process-wide settings of the streaming transport, meant to be set before streaming
// starts: the no-progress time-out of range downloads, whether they run synchronously,
// the cookie they send, the low-speed limit, the offline switch that fails every
// fetch at once, and the caller's stop flag.

#include <atomic>
#include <string>

namespace Halvorne::Streaming
{
constexpr int kDefaultTransportTimeoutMs = 10000;

// Beside the no-progress time-out: a range download that brings fewer than this many
// bytes a second over a window of this length ends as too slow (a server trickling a
// byte a second never stalls). The fetch then tries the next server; a part that is
// too slow on every server fails.
constexpr unsigned kDefaultLowSpeedBytesPerSecond = 1024;
constexpr unsigned kDefaultLowSpeedWindowMs = 15000;

void SetTransportTimeout(int milliseconds);
[[nodiscard]] int GetTransportTimeout();
// 0 in either turns the limit off.
void SetTransportLowSpeedLimit(unsigned bytesPerSecond, unsigned windowMs);
void GetTransportLowSpeedLimit(unsigned& bytesPerSecond, unsigned& windowMs);
void SetTransportSynchronous(bool synchronous);
[[nodiscard]] bool IsTransportSynchronous();
// For the calling thread only: its downloads run on it whatever the setting says (a
// thread that has nothing else to do while its download runs saves the hand-offs).
void SetThreadTransportSynchronous(bool synchronous);
// The setting, or the calling thread's own choice.
[[nodiscard]] bool UsesSynchronousTransport();
// Each non-null argument replaces its part of the cookie.
void SetTransportCookie(const char* name, const char* value);
// The cookie's name and value (empty when not set).
void GetTransportCookie(std::string& name, std::string& value);
void SetTransportOffline(bool offline);
[[nodiscard]] bool IsTransportOffline();
// The caller's flag (null: none), read by every download of streaming storage: while it
// holds true a manifest or range download under way ends within about a second, no
// further attempt is made, and a FetchRange waiting for its range gives up. The flag
// must outlive its use: set null again before it goes.
void SetStreamingStopFlag(const std::atomic<bool>* flag);
[[nodiscard]] bool IsStreamingStopped();
} // namespace Halvorne::Streaming
