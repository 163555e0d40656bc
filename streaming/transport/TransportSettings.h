#pragma once
// Process-wide settings of the streaming transport, meant to be set before streaming
// starts: the no-progress time-out of range downloads, whether they run synchronously,
// the cookie they send, and the offline switch that fails every fetch at once.

#include <string>

namespace Halvorne::Streaming
{
constexpr int kDefaultTransportTimeoutMs = 10000;

void SetTransportTimeout(int milliseconds);
[[nodiscard]] int GetTransportTimeout();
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
} // namespace Halvorne::Streaming
