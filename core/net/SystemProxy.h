#pragma once
// The system's HTTP proxy for a URL.
//
// A proxy auto-configuration script decides first when one is named: by the
// "auto_proxy" variable (the command-line form), else by the desktop's proxy settings
// in their 'auto' mode (core/net/DesktopProxySettings.h). Its answer for the
// URL is walked in order: DIRECT or SOCKS gives a direct connection, PROXY, HTTP or
// HTTPS its host and port (8080 when none is given). A script that cannot be fetched,
// does not parse or has not answered within the bound gives a direct connection and
// the line "Error finding proxy: " with the reason on the standard error stream.
//
// Otherwise the proxy is read from the environment as the usual tools do: "no_proxy"
// first (a list of host suffixes separated by commas or blanks, "*" for every host),
// then the scheme's own variable ("http_proxy", "https_proxy"), then "all_proxy"; the
// lower-case names first, then the upper-case ones, except that "HTTP_PROXY" is never
// read (a web server sets it from a request's "Proxy" header). A proxy given without a
// port gets 8080; a SOCKS proxy, or an unusable value, gives none (a direct connection).
// A proxy URL's user information ("http://user:password@host:port") is kept apart from
// its address, to be sent and never shown.
//
// This machine (localhost, 127.0.0.0/8, ::1) is always reached directly: neither a
// script nor a variable is asked for it.

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace Halvorne::Proxy
{
struct ProxyLookupLimits
{
    // Fetching and running an auto-configuration script, together.
    std::chrono::milliseconds autoConfiguration{std::chrono::seconds(120)};
    // Reading the desktop's settings (its two questions together).
    std::chrono::milliseconds desktopSettings{std::chrono::seconds(5)};
};

// The process's limits for every proxy lookup (tests shorten them).
void SetProxyLookupLimits(const ProxyLookupLimits& limits);
[[nodiscard]] ProxyLookupLimits GetProxyLookupLimits();

// The auto-configuration script's URL: "auto_proxy", else the desktop's; empty for none, and in
// an elevated run (which starts no helper program as root). The desktop's settings are
// given up once abortAfter (AbortDeadline.h) has passed.
[[nodiscard]] std::string FindAutoConfigurationUrl(const std::atomic<long long>* abortAfter = nullptr);

struct SystemProxyChoice
{
    std::string address;  // "host:port"
    std::string userInfo; // "user:password" as the variable gave it (percent-encoded); empty for none

    // The proxy as libcurl takes it: "http://", the user information and "@" when there
    // is any, the address.
    [[nodiscard]] std::string CurlUrl() const
    {
        return "http://" + (userInfo.empty() ? std::string() : userInfo + "@") + address;
    }
};

// This machine's name or one of its loopback addresses (IPv6 without brackets).
[[nodiscard]] bool IsLoopbackHost(const std::string& host);

// True with the proxy in *out when a proxy is to be used; false for a direct connection
// (*out is emptied first). abortAfter as below.
[[nodiscard]] bool FindSystemProxy(const std::string& url, SystemProxyChoice* out,
                                   const std::atomic<long long>* abortAfter = nullptr);

// True with "host:port" appended to out when a proxy is to be used; false for a direct
// connection. out is emptied first. abortAfter is the transfer's abort deadline
// (AbortDeadline.h): the lookup gives up soon after it has passed, well before its own
// bounds, and the connection is then direct.
[[nodiscard]] bool FindSystemProxy(const std::string& url, std::vector<std::string>& out,
                                   const std::atomic<long long>* abortAfter = nullptr);
} // namespace Halvorne::Proxy
