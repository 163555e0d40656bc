#pragma once
// The system's HTTP proxy for a URL, read on Linux from the environment as the usual
// tools do: "no_proxy" first (a list of host suffixes separated by commas or blanks, "*"
// for every host), then the scheme's own variable ("http_proxy", "https_proxy"), then
// "all_proxy"; the lower-case names first, then the upper-case ones, except that
// "HTTP_PROXY" is never read (a web server sets it from a request's "Proxy" header). A proxy given
// without a port gets 8080; a SOCKS proxy, or an unusable value, gives none (a direct
// connection).

#include <string>
#include <vector>

namespace qva::analytics
{
// True with "host:port" appended to out when a proxy is to be used; false for a direct
// connection. out is emptied first.
[[nodiscard]] bool FindSystemProxy(const std::string& url, std::vector<std::string>& out);
} // namespace qva::analytics
