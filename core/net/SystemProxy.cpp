#include "core/net/SystemProxy.h"

#include "core/net/DesktopProxySettings.h"
#include "core/net/ProxyAutoConfig.h"
#include "core/net/ProxyList.h"

#include "platform/RightsDrop.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Halvorne::Proxy
{
namespace
{
std::mutex g_limitsMutex;
ProxyLookupLimits g_limits;

std::string Lower(std::string text)
{
    for (char& c : text)
    {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

const char* Variable(const char* lower, const char* upper)
{
    const char* value = std::getenv(lower);
    if (!value || !*value)
    {
        value = std::getenv(upper);
    }
    return value && *value ? value : nullptr;
}

// The scheme and host of a URL ("http", "example.com"); false when it has neither.
bool SplitUrl(const std::string& url, std::string& scheme, std::string& host)
{
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos || colon == 0)
    {
        return false;
    }
    scheme = Lower(url.substr(0, colon));
    std::string rest = url.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const std::size_t at = rest.rfind('@');
    if (at != std::string::npos)
    {
        rest = rest.substr(at + 1);
    }
    if (!rest.empty() && rest[0] == '[')
    {
        const std::size_t close = rest.find(']');
        host = close == std::string::npos ? std::string() : rest.substr(1, close - 1);
    }
    else
    {
        host = rest.substr(0, rest.find(':'));
    }
    host = Lower(host);
    return !host.empty();
}

bool Bypassed(const std::string& host)
{
    const char* list = Variable("no_proxy", "NO_PROXY");
    if (!list)
    {
        return false;
    }
    const std::string text = list;
    std::size_t start = 0;
    while (start <= text.size())
    {
        std::size_t end = text.find_first_of(", \t", start);
        if (end == std::string::npos)
        {
            end = text.size();
        }
        std::string entry = Lower(text.substr(start, end - start));
        start = end + 1;
        if (entry.empty())
        {
            continue;
        }
        if (entry == "*")
        {
            return true;
        }
        entry = entry.substr(0, entry.find(':'));
        while (!entry.empty() && entry[0] == '.')
        {
            entry.erase(0, 1);
        }
        if (!entry.empty() && (host == entry || (host.size() > entry.size() &&
                                                  host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
                                                  host[host.size() - entry.size() - 1] == '.')))
        {
            return true;
        }
    }
    return false;
}

// User information is sent to the proxy as it stands: plain printable text only.
bool IsPlainUserInfo(const std::string& text)
{
    for (const char c : text)
    {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '/' || c == '@' || c == '\\')
        {
            return false;
        }
    }
    return true;
}

// "host:port" of a proxy setting, or empty when it names no usable HTTP proxy; its user
// information, when it has any, in *userInfo.
std::string ProxyAddress(const std::string& value, std::string* userInfo)
{
    std::string rest = value;
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string::npos)
    {
        const std::string kind = Lower(rest.substr(0, scheme));
        if (kind != "http" && kind != "https")
        {
            return {}; // SOCKS and anything else: no HTTP proxy
        }
        rest = rest.substr(scheme + 3);
    }
    rest = rest.substr(0, rest.find('/'));
    const std::size_t at = rest.rfind('@');
    if (at != std::string::npos)
    {
        *userInfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        if (!IsPlainUserInfo(*userInfo))
        {
            return {};
        }
    }
    std::string host;
    std::string port;
    if (!rest.empty() && rest[0] == '[')
    {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
        {
            return {};
        }
        host = rest.substr(0, close + 1);
        if (close + 1 < rest.size())
        {
            if (rest[close + 1] != ':')
            {
                return {};
            }
            port = rest.substr(close + 2);
        }
    }
    else
    {
        const std::size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string::npos)
        {
            port = rest.substr(colon + 1);
        }
    }
    if (host.empty() || host.find_first_of(" \t\r\n") != std::string::npos)
    {
        return {};
    }
    if (port.empty())
    {
        return host + ":8080";
    }
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::atoi(port.c_str()) == 0 ||
        std::atoi(port.c_str()) > 65535)
    {
        return {};
    }
    return host + ":" + std::to_string(std::atoi(port.c_str()));
}

// The script's proxy for the URL; empty for a direct connection.
std::string ProxyByAutoConfiguration(const std::string& scriptUrl, const std::string& url,
                                     const std::string& host, const std::atomic<long long>* abortAfter)
{
    const auto deadline = std::chrono::steady_clock::now() + GetProxyLookupLimits().autoConfiguration;
    std::string answer;
    std::string error;
    if (!RunProxyAutoConfiguration(scriptUrl, url, host, deadline, &answer, &error, abortAfter))
    {
        std::fprintf(stderr, "Error finding proxy: %s\n", error.c_str());
        return {};
    }
    std::string address;
    return ChooseProxy(ParseProxyList(answer), &address) ? address : std::string();
}
} // namespace

void SetProxyLookupLimits(const ProxyLookupLimits& limits)
{
    std::lock_guard lock(g_limitsMutex);
    g_limits = limits;
}

ProxyLookupLimits GetProxyLookupLimits()
{
    std::lock_guard lock(g_limitsMutex);
    return g_limits;
}

bool IsLoopbackHost(const std::string& name)
{
    const std::string host = Lower(name);
    if (host == "localhost" || host == "localhost." ||
        (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0))
    {
        return true;
    }
    in_addr v4{};
    if (inet_aton(host.c_str(), &v4) != 0)
    {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
    {
        static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        return IN6_IS_ADDR_LOOPBACK(&v6) || (std::memcmp(v6.s6_addr, kMapped, 12) == 0 && v6.s6_addr[12] == 127);
    }
    return false;
}

std::string FindAutoConfigurationUrl(const std::atomic<long long>* abortAfter)
{
    // Root's share of an elevated run starts no program (neither the desktop's settings
    // tool nor the script's) from places another user may change; its own desktop
    // settings are root's anyway, not the user's.
    if (Halvorne::Platform::IsElevatedRun())
    {
        return {};
    }
    const char* variable = std::getenv("auto_proxy");
    if (variable && *variable)
    {
        return variable;
    }
    return DesktopAutoConfigurationUrl(GetProxyLookupLimits().desktopSettings, abortAfter);
}

bool FindSystemProxy(const std::string& url, std::vector<std::string>& out,
                     const std::atomic<long long>* abortAfter)
{
    out.clear();
    SystemProxyChoice choice;
    if (!FindSystemProxy(url, &choice, abortAfter))
    {
        return false;
    }
    out.push_back(std::move(choice.address));
    return true;
}

bool FindSystemProxy(const std::string& url, SystemProxyChoice* out, const std::atomic<long long>* abortAfter)
{
    *out = SystemProxyChoice();
    std::string scheme;
    std::string host;
    if (url.empty() || !SplitUrl(url, scheme, host) || IsLoopbackHost(host))
    {
        return false;
    }
    const std::string scriptUrl = FindAutoConfigurationUrl(abortAfter);
    if (!scriptUrl.empty())
    {
        out->address = ProxyByAutoConfiguration(scriptUrl, url, host, abortAfter);
        return !out->address.empty();
    }
    if (Bypassed(host))
    {
        return false;
    }
    const char* value = nullptr;
    if (scheme == "http")
    {
        value = std::getenv("http_proxy"); // the upper-case form is not trusted for http (CGI sets HTTP_PROXY)
    }
    else if (scheme == "https")
    {
        value = Variable("https_proxy", "HTTPS_PROXY");
    }
    if (!value || !*value)
    {
        value = Variable("all_proxy", "ALL_PROXY");
    }
    if (!value)
    {
        return false;
    }
    out->address = ProxyAddress(value, &out->userInfo);
    if (out->address.empty())
    {
        out->userInfo.clear();
        return false;
    }
    return true;
}
} // namespace Halvorne::Proxy
