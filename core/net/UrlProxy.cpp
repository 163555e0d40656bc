/*
 * Finds the proxy for a download and shares each answer between threads through one table, keyed
 * by origin and guarded by one mutex. The first caller for an origin adds an unready entry, looks
 * the proxy up with the lock released, then fills the entry in and wakes the threads waiting on
 * it. Forgetting empties the table and raises a generation number, so a lookup begun earlier still
 * answers its own caller but is not kept. The last failure line sits under the same mutex until it
 * is taken.
 */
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
struct Lookups
{
    struct Entry
    {
        // False while the thread that added the entry is still looking the proxy up.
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
        proxy.curlUrl = choice.CurlUrl();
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
    if (origin.empty())
    {
        *out = LookUp(url); // no origin to keep it under: a URL the transfer cannot send either
        return;
    }
    const std::string& key = origin;
    Lookups& lookups = TheLookups();
    std::unique_lock guard(lookups.lock);
    auto found = lookups.entries.find(key);
    if (found == lookups.entries.end())
    {
        // This thread looks it up; others asking for the same origin meanwhile wait for it.
        lookups.entries.emplace(key, Lookups::Entry());
        const u64 generation = lookups.generation;
        // The lookup runs unlocked, so requests for other origins are not held up by it.
        guard.unlock();
        DownloadProxy proxy;
        try
        {
            proxy = LookUp(url);
        }
        catch (...)
        {
            guard.lock();
            // An unready entry left behind would keep its waiters asleep for good; once it is
            // gone, they wake and ask again.
            lookups.entries.erase(key);
            lookups.done.notify_all();
            throw;
        }
        guard.lock();
        auto entry = lookups.entries.find(key);
        // A lookup begun at generation 3 that ends at 4 stores nothing: an entry now under this
        // key belongs to a newer lookup.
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
        // Searched afresh on each wake-up, since the table may have been cleared while the wait
        // had released the lock.
        found = lookups.entries.find(key);
        return found == lookups.entries.end() || found->second.ready;
    });
    if (found == lookups.entries.end())
    {
        // The call below takes the same non-recursive mutex, so it must be free first.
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
