#pragma once
// Internal to the URL downloads: libcurl's process-wide set-up, made once on first use
// from any thread and kept for the life of the process.

#include <curl/curl.h>

namespace Halvorne::URL::Detail
{
// True when libcurl is ready; the first call initialises it.
[[nodiscard]] bool EnsureCurl();
// The cookie store shared by every request that handles cookies (null when it could not
// be made: such requests then keep cookies for themselves only).
[[nodiscard]] CURLSH* CookieShare();
// Easy handles are kept between transfers: a handle an earlier transfer returned, reset
// to libcurl's defaults but keeping its receive buffer, or a new one (null when libcurl
// cannot make one). cookies: the transfer turns the cookie engine on with the shared
// store; such a transfer always gets a new handle, and its handle is never kept (a reset
// leaves it holding cookie state of the store). A kept handle is given the receive
// buffer size at once.
[[nodiscard]] CURL* TakeEasyHandle(bool cookies, long receiveBufferBytes);
// Takes the handle back (it must be in no multi handle), or cleans it up when enough
// are kept or it had the cookie engine on. cookies as given to TakeEasyHandle. A handle
// that had the cookie engine on is cleaned up by the next DoHousekeeping (at once when
// enough wait for it).
void ReturnEasyHandle(CURL* easy, bool cookies);
// Work that need not hold up a transfer, for a thread about to wait for the network:
// cleans up the handles given back with cookies on and, with makeSpares, makes new
// handles ahead for transfers with cookies (a new handle that no transfer used yet).
void DoHousekeeping(bool makeSpares);
} // namespace Halvorne::URL::Detail
