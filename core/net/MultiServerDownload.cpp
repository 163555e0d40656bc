// The download loop over a server list: best server first, the next one after a
// server stays silent for the time-out.
#include "core/net/MultiServerCallback.h"
#include "core/net/MultiServerURL.h"
#include "core/text/PathText.h"
#include "core/text/String.h"

#include <new>
#include <vector>

namespace Halvorne::URL
{
namespace
{
// The longest URL an attempt is made with, terminator included.
constexpr size_t kMaxUrlBytes = 5000;

struct Candidate
{
    std::string url;
    std::string host;
};

bool IsDirectUrl(const char* path)
{
    return String::EqualPrefixNoCase(path, "http://", 7) || String::EqualPrefixNoCase(path, "https://", 8);
}

// The server's url joined with the path; false when it would not fit.
bool JoinUrl(const std::string& server, const char* path, std::string& out)
{
    const size_t bound = server.size() + 1 + String::Length(path) + 1;
    std::vector<char> buffer(bound + 1);
    File::JoinPath(buffer.data(), static_cast<u32>(buffer.size()), server.c_str(), path);
    out.assign(buffer.data());
    return out.size() < kMaxUrlBytes;
}

// Counts the attempt, starts it and gives its callback (the downloader's reference);
// started tells whether DownloadURL took it.
MultiServerCallback* StartAttempt(ServerList* servers, const Candidate& candidate, const char* path,
                                  DownloadCallback* callback, std::set<std::string>& tried, bool& started)
{
    // Everything that allocates comes before the attempt exists.
    std::string url;
    const bool fits = JoinUrl(candidate.url, path, url);
    tried.insert(candidate.url);
    MultiServerCallback* attempt =
        new MultiServerCallback(callback, candidate.url.c_str(), candidate.host.c_str(), servers);
    {
        ServerListLock guard(servers);
        if (ServerList::Server* server = servers->Find(candidate.url.c_str()))
        {
            server->attempts += 1;
        }
    }
    started = fits && DownloadURL(url.c_str(), attempt);
    if (!started)
    {
        attempt->Release(); // the download's reference: there is no download
    }
    return attempt;
}

bool Download(ServerList* servers, const char* path, DownloadCallback* callback, std::set<std::string>& tried,
              unsigned timeoutMs)
{
    servers->Sort();
    servers->SetTimeout(timeoutMs);
    // The order of this download, fixed now: other downloads may sort the list again.
    std::vector<Candidate> candidates;
    {
        ServerListLock guard(servers);
        for (const ServerList::Server& server : servers->Servers())
        {
            candidates.push_back({server.url, server.host});
        }
    }
    if (candidates.empty())
    {
        return DownloadURL(path, callback);
    }

    size_t chosen = 0;
    while (chosen < candidates.size() && tried.count(candidates[chosen].url) != 0)
    {
        ++chosen;
    }
    if (chosen == candidates.size())
    {
        chosen = 0;
    }
    bool started = false;
    MultiServerCallback* attempt = StartAttempt(servers, candidates[chosen], path, callback, tried, started);
    for (size_t next = chosen + 1; next < candidates.size(); ++next)
    {
        // A server that answered just after the wait keeps the download: the caller
        // must not hear from two servers.
        if (!attempt->WaitForResponse(timeoutMs) || !attempt->DetachUnlessAnswered())
        {
            break;
        }
        attempt->Release();
        attempt = StartAttempt(servers, candidates[next], path, callback, tried, started);
    }
    if (started && attempt->IsActive() && callback->IsSynchronous())
    {
        attempt->WaitForCompletion();
    }
    attempt->Release();
    return started;
}
} // namespace

bool DownloadURLFromServers(ServerList* servers, const char* path, DownloadCallback* callback,
                            std::set<std::string>* tried, unsigned timeoutMs)
{
    if (path == nullptr || callback == nullptr)
    {
        return false;
    }
    bool empty = true;
    if (servers != nullptr)
    {
        ServerListLock guard(servers);
        empty = servers->Servers().empty();
    }
    if (empty || IsDirectUrl(path))
    {
        return DownloadURL(path, callback);
    }
    Halvorne::Lock::RefCounted::AddRef(servers);
    bool started = false;
    try
    {
        std::set<std::string> ownTried;
        started = Download(servers, path, callback, tried != nullptr ? *tried : ownTried, timeoutMs);
    }
    catch (const std::bad_alloc&)
    {
        started = false;
    }
    Halvorne::Lock::RefCounted::Release(servers);
    return started;
}
} // namespace Halvorne::URL
