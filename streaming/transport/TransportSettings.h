#pragma once
// Process-wide settings of the streaming transport, meant to be set before streaming
// starts: the no-progress time-out of range downloads, whether they run synchronously,
// the cookie they send, the low-speed limit, the offline switch that fails every
// fetch at once, the caller's stop flag and the silence limit.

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
// The stop flag holds true, or streaming has gone silent (IsStreamingSilent).
[[nodiscard]] bool IsStreamingStopped();

// How long streaming's downloads may bring no byte while a caller waits for them (0, the
// default: no limit). Once that long has passed, counted from the last byte of any of
// them or the start of the last wait (a manifest read, a FetchRange), whichever came
// later, they give up as for the stop flag: the download under way ends within about a
// second, no further attempt is made, and the waiter gives up. Each attempt's own limits
// stay as they are; a server that keeps sending, however slowly, is never silent. Setting
// it starts the count afresh. Only time in which the program ran counts
// (core/time/SharedAwakeStopwatch.h): a program stopped and continued goes on waiting
// where it was, and reads what arrived in the meantime before it judges.
void SetStreamingSilenceLimit(unsigned milliseconds);
// A byte arrived, or a caller begins to wait for downloads: the silence counts from now.
void RestartStreamingSilence();
// The limit is set and has passed without a byte.
[[nodiscard]] bool IsStreamingSilent();
} // namespace Halvorne::Streaming
