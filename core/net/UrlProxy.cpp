#include "core/net/UrlProxy.h"

#include "core/net/SystemProxy.h"

#include "platform/RightsDrop.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace Halvorne::URL
{
namespace
{
// "scheme://host:port" of a URL, lower case; empty when it has no host. The cache's
// key: requests of one server share it.
std::string OriginKey(const std::string& url)
{
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos || colon == 0)
    {
        return {};
    }
    std::string key = url.substr(0, url.find_first_of("/?#", colon + 3));
    const std::size_t at = key.rfind('@');
    if (at != std::string::npos && at > colon)
    {
        key.erase(colon + 3, at - colon - 2); // user information is no part of the origin
    }
    for (char& c : key)
    {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return key.size() > colon + 3 ? key : std::string();
}

struct Lookups
{
    struct Entry
    {
        bool ready = false;
        DownloadProxy proxy;
    };
    std::mutex lock;
    std::condition_variable done;
    std::map<std::string, Entry> entries;
    u64 generation = 0; // ForgetDownloadProxies: a lookup under way keeps nothing
    std::string failure;
};

Lookups& TheLookups()
{
    // Never freed: downloads may run until the process ends.
    static Lookups* const lookups = new Lookups;
    return *lookups;
}

DownloadProxy LookUp(const std::string& url)
{
    DownloadProxy proxy;
    Proxy::SystemProxyChoice choice;
    if (Proxy::FindSystemProxy(url, &choice))
    {
        proxy.address = choice.address;
        proxy.curlUrl = "http://" + (choice.userInfo.empty() ? std::string() : choice.userInfo + "@") + choice.address;
    }
    return proxy;
}
} // namespace

void FindDownloadProxy(const std::string& url, const std::string& origin, DownloadProxy* out)
{
    if (Platform::IsElevatedRun())
    {
        out->address.clear();
        out->curlUrl.clear();
        return;
    }
    std::string worked;
    if (origin.empty())
    {
        worked = OriginKey(url);
    }
    const std::string& key = origin.empty() ? worked : origin;
    Lookups& lookups = TheLookups();
    std::unique_lock guard(lookups.lock);
    auto found = lookups.entries.find(key);
    if (found == lookups.entries.end())
    {
        // This thread looks it up; others asking for the same origin meanwhile wait for it.
        lookups.entries.emplace(key, Lookups::Entry());
        const u64 generation = lookups.generation;
        guard.unlock();
        DownloadProxy proxy;
        try
        {
            proxy = LookUp(url);
        }
        catch (...)
        {
            guard.lock();
            lookups.entries.erase(key);
            lookups.done.notify_all();
            throw;
        }
        guard.lock();
        auto entry = lookups.entries.find(key);
        if (generation == lookups.generation && entry != lookups.entries.end())
        {
            entry->second.proxy = proxy;
            entry->second.ready = true;
        }
        lookups.done.notify_all();
        out->address = proxy.address;
        out->curlUrl = proxy.curlUrl;
        return;
    }
    lookups.done.wait(guard, [&] {
        found = lookups.entries.find(key);
        return found == lookups.entries.end() || found->second.ready;
    });
    if (found == lookups.entries.end())
    {
        guard.unlock();
        FindDownloadProxy(url, origin, out); // forgotten meanwhile: asked again
        return;
    }
    out->address = found->second.proxy.address;
    out->curlUrl = found->second.proxy.curlUrl;
}

void ForgetDownloadProxies()
{
    Lookups& lookups = TheLookups();
    std::lock_guard guard(lookups.lock);
    lookups.entries.clear();
    ++lookups.generation;
    lookups.failure.clear();
    lookups.done.notify_all();
}

void NoteProxyFailure(const std::string& line)
{
    Lookups& lookups = TheLookups();
    std::lock_guard guard(lookups.lock);
    lookups.failure = line;
}

std::string TakeProxyFailure()
{
    Lookups& lookups = TheLookups();
    std::lock_guard guard(lookups.lock);
    std::string line;
    line.swap(lookups.failure);
    return line;
}
} // namespace Halvorne::URL
