#include "analytics/geoip/GeoIp.h"

#include "analytics/transport/HttpTransfer.h"

#include "bootstrap/locator/Locator.h"

#include "core/thread/Thread.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

namespace qva
{
namespace
{
using Clock = std::chrono::steady_clock;

// The lookups of the process: at most one under way at a time.
struct GeoIpLookups
{
    std::mutex mutex;
    std::condition_variable ended;
    GeoIpInfo cache;
    std::string host = "geoip.wyndmoor.net";
    // The thread of the last lookup started, until it is joined: by the next start or a
    // stop.
    Halvorne::Thread::ThreadRecord* thread = nullptr;
    bool running = false;
    unsigned started = 0;  // lookups started
    unsigned finished = 0; // the number of the last one that ended
    bool answered = false; // it ended with an answer, in answer
    GeoIpInfo answer;
    // Until when callers wait for the lookup under way.
    Clock::time_point answerBy;
    // The lookup under way gives up once this has passed (steady-clock ticks; 0 none).
    std::atomic<long long> abortAfter{0};
};

GeoIpLookups& Lookups()
{
    // Never freed: a lookup may still run when the process ends.
    static GeoIpLookups* const lookups = new GeoIpLookups;
    return *lookups;
}

struct LookupJob
{
    std::string url;
    unsigned number;
};

std::string Trimmed(const std::string& text)
{
    const std::size_t end = text.find_last_not_of(" \t\r\n\f\v");
    if (end == std::string::npos)
    {
        return {};
    }
    const std::size_t start = text.find_first_not_of(" \t\r\n\f\v");
    return text.substr(start, end - start + 1);
}

std::string Upper(std::string text)
{
    for (char& c : text)
    {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* context)
{
    return ReadGeoIpHeaders(data, size * count, *static_cast<GeoIpInfo*>(context)) ? count : 0;
}
} // namespace

bool ReadGeoIpHeaders(const char* data, std::size_t n, GeoIpInfo& info)
{
    if (std::memchr(data, 0, n))
    {
        return false;
    }
    std::string text(data, n);
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
        {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        const std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos)
        {
            continue;
        }
        const std::string name = line.substr(0, colon);
        const std::string value = Upper(Trimmed(line.substr(colon + 1)));
        if (name == "X-Geoip-Country")
        {
            info.country = value;
            if (value == "CN")
            {
                info.region = "CN";
            }
        }
        else if (info.region.empty() && name == "X-Geoip-Region")
        {
            info.region = value == "SEA" ? "SG" : value;
        }
    }
    return true;
}

namespace
{
int RunLookup(void* argument)
{
    const std::unique_ptr<LookupJob> job(static_cast<LookupJob*>(argument));
    GeoIpLookups& lookups = Lookups();
    GeoIpInfo answer;
    analytics::HttpTransfer transfer;
    transfer.url = job->url;
    transfer.configure = [&answer](CURL* handle) {
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, ReadHeader);
    };
    transfer.method = "GET";
    transfer.maxRedirects = 5;
    transfer.tries = 1;
    transfer.abortAfter = &lookups.abortAfter;
    const auto [result, status] = analytics::PerformHttpRequest(transfer);
    const bool answered = result == 0 && status == 204 &&
                          (answer.region.empty() || Bootstrapper::IsUsableRegion(answer.region));
    std::lock_guard lock(lookups.mutex);
    lookups.cache = answered ? answer : GeoIpInfo{};
    lookups.answered = answered;
    lookups.answer = answer;
    lookups.finished = job->number;
    lookups.running = false;
    lookups.ended.notify_all();
    return 0;
}

void JoinLookupThread(Halvorne::Thread::ThreadRecord* thread)
{
    if (thread)
    {
        (void)Halvorne::Thread::Join(thread);
        Halvorne::Thread::Release(thread);
    }
}

// Under the lock, with no lookup under way. False when no thread could be started.
bool StartLookup(GeoIpLookups& lookups)
{
    // The last lookup has ended: its thread is at most returning.
    JoinLookupThread(lookups.thread);
    lookups.thread = nullptr;
    auto job =
        std::make_unique<LookupJob>(LookupJob{"http://" + lookups.host + "/geoip", lookups.started + 1});
    lookups.abortAfter.store(0);
    Halvorne::Thread::ThreadRecord* thread = nullptr;
    if (!Halvorne::Thread::Create(&RunLookup, job.get(), &thread, "GeoIp"))
    {
        return false;
    }
    job.release();
    lookups.thread = thread;
    lookups.running = true;
    lookups.started += 1;
    lookups.answerBy = Clock::now() + kGeoIpAnswerWait;
    return true;
}

GeoIpInfo Fallback()
{
    return {"US", ""};
}
} // namespace

void SetGeoIpHost(const std::string& host)
{
    GeoIpLookups& lookups = Lookups();
    std::lock_guard lock(lookups.mutex);
    lookups.host = host;
}

void StopGeoIpLookup()
{
    GeoIpLookups& lookups = Lookups();
    Halvorne::Thread::ThreadRecord* thread = nullptr;
    {
        std::lock_guard lock(lookups.mutex);
        thread = lookups.thread;
        lookups.thread = nullptr;
        if (lookups.running)
        {
            lookups.abortAfter.store(1);
        }
    }
    JoinLookupThread(thread);
}

void ResetGeoIpCache()
{
    StopGeoIpLookup();
    GeoIpLookups& lookups = Lookups();
    std::lock_guard lock(lookups.mutex);
    lookups.cache = {};
}

GeoIpInfo GetGeoIpInfo()
{
    GeoIpLookups& lookups = Lookups();
    std::unique_lock lock(lookups.mutex);
    if (!lookups.cache.region.empty())
    {
        return lookups.cache;
    }
    if (!lookups.running && !StartLookup(lookups))
    {
        return Fallback();
    }
    const unsigned number = lookups.started;
    if (!lookups.ended.wait_until(lock, lookups.answerBy, [&] { return lookups.finished >= number; }))
    {
        return Fallback(); // it goes on beside the run
    }
    return lookups.answered ? lookups.answer : Fallback();
}
} // namespace qva
