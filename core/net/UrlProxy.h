#pragma once
// The proxy of the URL downloads. Every download to a host that is not this machine goes
// through the proxy the system names for its URL (SystemProxy.h: the environment, the
// desktop's settings or an auto-configuration script), the lookup made once per origin
// (scheme, host and port) for the run, so a script runs once for a server and not for
// each of its requests. A run that is still root for its invoking user looks nothing up
// and keeps nothing (its lookup would start programs, and read root's settings rather
// than the user's): its downloads go direct, and its first download after the drop of
// rights looks the proxy up.
//
// A proxy that refuses a download (403 or 407, to a request or to a tunnel) or cannot be
// reached leaves one line naming it (host and port, never its credentials) and its
// answer, which the download's caller logs beside its own failure (TakeProxyFailure).

#include "core/base/Types.h"

#include <string>

namespace Halvorne::URL
{
struct DownloadProxy
{
    std::string address; // "host:port"; empty for a direct connection
    std::string curlUrl; // what the transfer library is given, credentials and all; empty for direct
};

// The proxy for url, in *out. origin is the URL's "scheme://host:port" as the transfer
// works it out (the key of the run's lookups); empty (a URL without one): looked up
// for this call alone.
void FindDownloadProxy(const std::string& url, const std::string& origin, DownloadProxy* out);
// Forgets every proxy looked up so far (tests change the environment between cases).
void ForgetDownloadProxies();

// The last proxy failure of a download, since the last take; empty when none.
void NoteProxyFailure(const std::string& line);
[[nodiscard]] std::string TakeProxyFailure();
} // namespace Halvorne::URL
