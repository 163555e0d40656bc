#pragma once
// The answer of a proxy auto-configuration script: entries separated by ';', each a
// keyword and, but for DIRECT, an address ("PROXY cache.test:3128; SOCKS 10.0.0.1:1080;
// DIRECT"). The script is outside input, so an address is taken only when it is a plain
// host name, an IPv4 address or a bracketed IPv6 address with an optional decimal port:
// anything else (a scheme, user information, a path, blanks inside) makes the entry
// unusable, and such entries are skipped like entries of unknown kinds.

#include <string>
#include <string_view>
#include <vector>

namespace Halvorne::Proxy
{
enum ProxyKind : int
{
    PROXY_KIND_DIRECT,
    PROXY_KIND_HTTP,  // "PROXY" or "HTTP"
    PROXY_KIND_HTTPS, // "HTTPS"
    PROXY_KIND_SOCKS, // "SOCKS", "SOCKS4", "SOCKS5"
    PROXY_KIND_OTHER, // an unknown keyword, or a known one with an unusable address
};

struct ProxyEntry
{
    ProxyKind kind = PROXY_KIND_OTHER;
    std::string host; // brackets kept for IPv6; empty for DIRECT and OTHER
    int port = 0;     // 0: none given
};

// Every non-empty entry of the answer, in order; keywords are compared without regard
// to case.
[[nodiscard]] std::vector<ProxyEntry> ParseProxyList(std::string_view answer);

// The proxy a transfer uses: walking the entries in order, DIRECT and SOCKS end the walk
// with none (false), an HTTP or HTTPS entry gives "host:port" (port 8080 when none is
// given) and true, other entries are passed over; false at the end of the list.
[[nodiscard]] bool ChooseProxy(const std::vector<ProxyEntry>& entries, std::string* address);
} // namespace Halvorne::Proxy
