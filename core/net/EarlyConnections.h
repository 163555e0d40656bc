#pragma once
// Connections opened ahead of the requests that will need them. A reader about to send
// several requests to one server at once (a streamed file's long read cut into slices,
// the read-ahead's first ranges) would pay a handshake on each new connection before
// its request goes out; connected early, while an earlier request still runs, they are
// ready when the requests are. The URL downloads take one in place of a connection of
// their own to the same address (UrlTransfer.cpp), once its handshake is done and as
// long as the server has not closed it.
//
// Only direct connections to "http://" servers: through a proxy the download connects
// to the proxy, and a tunnel's handshake is the proxy's business. A connection nobody
// takes within kEarlyConnectionLifeMs is closed at the next call here (the server
// closes idle connections that never sent a request after a while of its own), and
// the rest when streaming stops.

#include "core/base/Types.h"

#include <string>

#include <sys/socket.h>

namespace Halvorne::URL
{
// At most this many open and not yet taken per address.
constexpr unsigned kMaxEarlyConnections = 8;
constexpr u32 kEarlyConnectionLifeMs = 15000;

// Connects to url's server until count connections (at most kMaxEarlyConnections) to
// it are open and not yet taken. Returns at once: a host name is resolved on a thread
// of its own, and the connections complete their handshakes meanwhile. Nothing for a
// URL that is not "http://" or that goes through a proxy.
void OpenEarlyConnections(const std::string& url, unsigned count);
// A connected socket to address whose handshake is done and that the server has not
// closed, now the caller's to use and close; -1 when there is none.
[[nodiscard]] int TakeEarlyConnection(const sockaddr* address, socklen_t length);
// The connections to url's server open and not yet taken (connected or connecting).
[[nodiscard]] unsigned CountEarlyConnections(const std::string& url);
// Closes every connection not yet taken (streaming stops: nothing more will).
void CloseEarlyConnections();
} // namespace Halvorne::URL
