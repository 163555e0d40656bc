#pragma once
// The servers of one download location, with running statistics of how each behaved,
// ordered by a randomised score before each download so that good servers are
// preferred without starving the others.

#include "core/sync/Lock.h"
#include "core/memory/RefCounted.h"
#include "core/base/Types.h"

#include <string>
#include <vector>

namespace Halvorne::URL
{
// The mean of the last kCapacity samples.
class MovingAverage
{
public:
    static constexpr int kCapacity = 20;

    MovingAverage() : m_samples(kCapacity, 0.0) {}

    void Add(double sample);
    [[nodiscard]] double Average() const { return m_average; }
    // Samples ever added.
    [[nodiscard]] u64 Count() const { return m_count; }

private:
    u64 m_count = 0;
    std::vector<double> m_samples;
    double m_average = 0.0;
};

// Reference counted (a new list's count is 0; its creator takes the first reference).
// The list's mutex guards the entries, their statistics and the list's own numbers;
// the accessors marked "under the lock" expect the caller to hold it.
class ServerList : public Halvorne::Lock::RefCounted
{
public:
    struct Server
    {
        std::string url;          // the prefix of every URL of this server
        MovingAverage latency;    // ns from an attempt's start to its first 2xx response
        MovingAverage throughput; // bytes per second of successful attempts
        double failures = 0;      // attempts completed with status 1, 2, 3, 6, 7 or 8
        double attempts = 0;      // attempts started
        double timeouts = 0;      // attempts that did not answer within the time-out
        double maxLatency = 0;    // the highest latency average seen
        double maxThroughput = 0; // the highest throughput average seen
        int weight = 100;         // drawn again (0 to 99) by every Sort
        std::string host;         // a "Host" request header value; empty = none
    };

    ServerList();
    ~ServerList() override;

    // Appends a server unless one has exactly this url.
    void AddServer(const char* url);
    // Under the lock: the entry with exactly this url, or null.
    [[nodiscard]] Server* Find(const char* url);
    // Forgets every server and the list's maximum throughput.
    void Clear();
    // The text after the first server url (in list order) found inside it; the text
    // itself when none is.
    [[nodiscard]] const char* StripServerPrefix(const char* text);
    // Draws new weights and orders the servers by weight times score, highest first.
    // Does nothing while another thread holds the list.
    void Sort();
    void UpdateMaximum(double throughput);
    void SetTimeout(double milliseconds);

    void Lock();
    void Unlock();
    // Under the lock.
    [[nodiscard]] std::vector<Server>& Servers() { return m_servers; }
    [[nodiscard]] double MaxThroughput() const { return m_maxThroughput; }
    [[nodiscard]] double TimeoutMs() const { return m_timeoutMs; }

private:
    std::vector<Server> m_servers;
    Halvorne::Lock::Mutex m_mutex;
    double m_maxThroughput = 0.0; // the highest throughput average of any server
    double m_timeoutMs = 1000.0;  // the time-out of the last multi-server download
};

// Holds a list's lock for a scope.
class ServerListLock
{
public:
    [[nodiscard]] explicit ServerListLock(ServerList* list) : m_list(list) { m_list->Lock(); }
    ~ServerListLock() { m_list->Unlock(); }
    ServerListLock(const ServerListLock&) = delete;
    ServerListLock& operator=(const ServerListLock&) = delete;

private:
    ServerList* m_list;
};

// 146.41 for a server never tried (no tried server scores more); otherwise the product
// of its time-out, failure and latency terms and its throughput factor, given the
// list's maximum throughput and time-out.
[[nodiscard]] double ServerScore(double maxThroughput, double timeoutMs, const ServerList::Server& server);
} // namespace Halvorne::URL
