// Server lists: entries, moving averages, scores and the randomised sort.
#include "core/net/ServerList.h"

#include "core/text/String.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace Halvorne::URL
{
// Ranks download servers by a random weight times a score built from their running statistics.
// MovingAverage::Add turns samples into the latency and throughput means that ServerScore reads,
// together with the counters of each entry. UpdateMaximum and SetTimeout store the two list-wide
// numbers the score is measured against, and Sort reads both while it holds the mutex. Find takes
// no lock itself, so AddServer calls it with the mutex already held.
void MovingAverage::Add(double sample)
{
    // The samples form a ring: with 20 slots, the 21st sample lands in slot 0 and replaces the
    // oldest.
    m_samples[m_count % kCapacity] = sample;
    ++m_count;
    // Unwritten slots stay out of the mean: after three samples the sum is divided by 3, not 20.
    const u64 used = std::min<u64>(m_count, kCapacity);
    double sum = 0.0;
    for (u64 i = 0; i < used; ++i)
    {
        sum += m_samples[i];
    }
    m_average = sum / static_cast<double>(used);
}

ServerList::ServerList()
{
    Halvorne::Lock::Mutex::Init(&m_mutex);
}

ServerList::~ServerList()
{
    Halvorne::Lock::Mutex::Destroy(&m_mutex);
}

void ServerList::Lock()
{
    Halvorne::Lock::Mutex::Lock(&m_mutex);
}

void ServerList::Unlock()
{
    Halvorne::Lock::Mutex::Unlock(&m_mutex);
}

void ServerList::AddServer(const char* url)
{
    if (url == nullptr)
    {
        return;
    }
    // The search and the append share one lock, so two threads cannot both add the same url.
    Halvorne::Lock::ScopedLock guard(&m_mutex);
    if (Find(url) == nullptr)
    {
        Server server;
        server.url = url;
        m_servers.push_back(std::move(server));
    }
}

// The pointer refers into the vector, so a later AddServer, Clear or Sort can leave it dangling.
ServerList::Server* ServerList::Find(const char* url)
{
    for (Server& server : m_servers)
    {
        if (server.url == url)
        {
            return &server;
        }
    }
    return nullptr;
}

void ServerList::Clear()
{
    Halvorne::Lock::ScopedLock guard(&m_mutex);
    m_servers.clear();
    // The time-out is kept.
    m_maxThroughput = 0.0;
}

const char* ServerList::StripServerPrefix(const char* text)
{
    if (text == nullptr)
    {
        return text;
    }
    Halvorne::Lock::ScopedLock guard(&m_mutex);
    // The match may lie anywhere in text, and since list order decides, a Sort can change which
    // server matches.
    for (const Server& server : m_servers)
    {
        if (const char* found = String::Find(text, server.url.c_str(), UINT32_MAX))
        {
            return found + server.url.size();
        }
    }
    return text;
}

void ServerList::UpdateMaximum(double throughput)
{
    Halvorne::Lock::ScopedLock guard(&m_mutex);
    m_maxThroughput = std::max(m_maxThroughput, throughput);
}

void ServerList::SetTimeout(double milliseconds)
{
    Halvorne::Lock::ScopedLock guard(&m_mutex);
    m_timeoutMs = milliseconds;
}

double ServerScore(double maxThroughput, double timeoutMs, const ServerList::Server& server)
{
    // Without attempts the shares below would be 0 divided by 0.
    if (server.attempts == 0)
    {
        return 146.41; // 1.1 to the fourth power, times 100
    }
    const double latency = server.latency.Average();
    // Milliseconds become nanoseconds, the unit of latency: 1000 gives 1,000,000,000.
    const double limit = timeoutMs * 1'000'000.0;
    // A server that never answered has latency 0, whatever the limit (even 0).
    double ratio = 0.0;
    if (latency > limit)
    {
        ratio = 1.0;
    }
    else if (latency != 0.0)
    {
        ratio = latency / limit;
    }
    // For 10 attempts, 1 time-out, 2 failures and latency at half the limit this is 1.0 * 0.9 * 60
    // = 54; throughput at half the maximum then gives 54 * 0.6 = 32.4.
    const double base = (1.1 - server.timeouts / server.attempts) *
                        ((1.1 - server.failures / server.attempts) * ((1.1 - ratio) * 100));
    const double throughput = server.throughput.Average();
    double factor;
    if (throughput == 0.0)
    {
        factor = 1.1;
    }
    else if (maxThroughput == 0.0)
    {
        // A measured throughput with no maximum recorded takes the lowest factor instead of
        // dividing by zero.
        factor = 0.1;
    }
    else
    {
        factor = throughput / maxThroughput + 0.1;
    }
    return base * factor;
}

void ServerList::Sort()
{
    if (Halvorne::Lock::TryLock(&m_mutex) == nullptr)
    {
        return;
    }
    // Releases the mutex on every way out, an exception from an allocation included.
    struct Unlock
    {
        Halvorne::Lock::Mutex* mutex;
        ~Unlock() { Halvorne::Lock::Mutex::Unlock(mutex); }
    } unlock{&m_mutex};
    for (Server& server : m_servers)
    {
        server.weight = std::rand() % 100;
    }
    const double maxThroughput = m_maxThroughput;
    const double timeoutMs = m_timeoutMs;
    // Keys are computed once; a key that is not a number sorts last, so the order
    // stays a strict weak one.
    struct Keyed
    {
        double key;
        size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(m_servers.size());
    for (size_t i = 0; i < m_servers.size(); ++i)
    {
        // Weight 30 with score 146.41 gives 4392.3 and loses to weight 90 with score 60, which
        // gives 5400.
        const double key = m_servers[i].weight * ServerScore(maxThroughput, timeoutMs, m_servers[i]);
        keyed.push_back({std::isnan(key) ? -std::numeric_limits<double>::infinity() : key, i});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) { return x.key > y.key; });
    std::vector<Server> sorted;
    // Room is reserved before the first move, so a failed allocation leaves the list intact.
    sorted.reserve(m_servers.size());
    for (const Keyed& entry : keyed)
    {
        sorted.push_back(std::move(m_servers[entry.index]));
    }
    m_servers.swap(sorted);
}
} // namespace Halvorne::URL
