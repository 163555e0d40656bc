#pragma once
// A download location split into its servers and the path relative to them, and the
// download that spreads its attempts over those servers.

#include "core/net/ServerList.h"
#include "core/net/UrlDownload.h"

#include <set>
#include <string>

namespace Halvorne::URL
{
class MultiServerURL
{
public:
    // One server: the url up to and including its last "/"; the rest is the path.
    explicit MultiServerURL(const char* url);
    // Servers from "|"-separated prefixes: the url's text before the first prefix found
    // in it, joined with each prefix; the path is what follows the found prefix. Falls
    // back to the one-server split when no prefix is found after the url's start.
    MultiServerURL(const char* url, const char* serverPrefixes);
    ~MultiServerURL();
    MultiServerURL(const MultiServerURL&) = delete;
    MultiServerURL& operator=(const MultiServerURL&) = delete;

    [[nodiscard]] const std::string& Url() const { return m_url; }
    [[nodiscard]] const std::string& Path() const { return m_path; }
    // The list; the MultiServerURL holds one reference.
    [[nodiscard]] ServerList* Servers() const { return m_servers; }

private:
    std::string m_url;
    std::string m_path;
    ServerList* m_servers;
};

// With a "/": path = the text after the last one, server = the text up to and including
// it; without: server = the whole url, path unchanged. Adds the server to the list.
void SplitAtLastSlash(const char* url, std::string& path, ServerList* servers);

// Downloads path from the list's servers, best first: an attempt that has not started
// answering within timeoutMs is left to finish on its own, unheard by callback, and the
// next server is tried. tried (may be null) collects the servers attempted, and a
// server in it is not chosen first again while others remain. A path that is already a
// URL (http:// or https://), a null or empty list: a plain DownloadURL. True when the
// last attempt started.
[[nodiscard]] bool DownloadURLFromServers(ServerList* servers, const char* path, DownloadCallback* callback,
                                          std::set<std::string>* tried, unsigned timeoutMs);
} // namespace Halvorne::URL
