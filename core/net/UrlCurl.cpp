// libcurl's global initialisation and the process-wide cookie store.
#include "core/net/UrlCurl.h"

#include "core/net/UrlDownload.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace Halvorne::URL::Detail
{
namespace
{
struct CurlGlobal
{
    bool ready = false;
    CURLSH* cookies = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<CurlGlobal*>(user)->locks[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void* user)
{
    static_cast<CurlGlobal*>(user)->locks[data].unlock();
}

CurlGlobal* MakeGlobal()
{
    // Never freed: the download thread uses it until the process ends.
    CurlGlobal* global = new CurlGlobal;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    {
        return global;
    }
    global->ready = true;
    CURLSH* share = curl_share_init();
    if (share != nullptr &&
        (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, LockShare) != CURLSHE_OK ||
         curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, UnlockShare) != CURLSHE_OK ||
         curl_share_setopt(share, CURLSHOPT_USERDATA, global) != CURLSHE_OK ||
         curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK))
    {
        curl_share_cleanup(share);
        share = nullptr;
    }
    global->cookies = share;
    return global;
}

// Kept handles beyond this many are cleaned up.
constexpr size_t kMaxIdleHandles = 16;
// New handles made ahead for transfers with cookies, and used ones waiting to be
// cleaned up: beyond these counts the work is done at once.
constexpr size_t kMaxSpareHandles = 2;
constexpr size_t kMaxUsedCookieHandles = 16;

struct IdleHandles
{
    std::mutex lock;
    std::vector<CURL*> plain; // never had the cookie engine on
    std::vector<CURL*> spare; // new, never used by a transfer
    std::vector<CURL*> used;  // had the cookie engine on: only cleaned up
};

IdleHandles& TheIdleHandles()
{
    // Never freed: transfers may end until the process ends.
    static IdleHandles* const idle = new IdleHandles;
    return *idle;
}

std::atomic<unsigned> g_maxConnectionsPerHost{kDefaultMaxConnectionsPerHost};

CurlGlobal& Global()
{
    static CurlGlobal* const global = MakeGlobal();
    return *global;
}
} // namespace

bool EnsureCurl()
{
    return Global().ready;
}

CURLSH* CookieShare()
{
    return Global().cookies;
}

CURL* TakeEasyHandle(bool cookies, long receiveBufferBytes)
{
    IdleHandles& idle = TheIdleHandles();
    CURL* easy = nullptr;
    {
        std::lock_guard<std::mutex> guard(idle.lock);
        std::vector<CURL*>& kept = cookies ? idle.spare : idle.plain;
        if (!kept.empty())
        {
            easy = kept.back();
            kept.pop_back();
        }
    }
    if (cookies)
    {
        return easy != nullptr ? easy : curl_easy_init();
    }
    // libcurl refuses to resize the buffer of a handle whose transfer ended in some
    // failures (an unresolved host): such a handle is not used again.
    if (easy != nullptr && curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receiveBufferBytes) != CURLE_OK)
    {
        curl_easy_cleanup(easy);
        easy = nullptr;
    }
    return easy != nullptr ? easy : curl_easy_init();
}

void ReturnEasyHandle(CURL* easy, bool cookies)
{
    if (easy == nullptr)
    {
        return;
    }
    // A handle whose cookie engine was on is not kept: libcurl's reset leaves it holding
    // cookie state of the shared store that a later transfer reads after it is freed
    // (found by the HTTP reply fuzz target).
    if (!cookies)
    {
        curl_easy_reset(easy);
    }
    else
    {
        // Cleaned up later: it must point at nothing of its transfer meanwhile.
        (void)curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        (void)curl_easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
    }
    {
        IdleHandles& idle = TheIdleHandles();
        std::lock_guard<std::mutex> guard(idle.lock);
        std::vector<CURL*>& kept = cookies ? idle.used : idle.plain;
        if (kept.size() < (cookies ? kMaxUsedCookieHandles : kMaxIdleHandles))
        {
            try
            {
                kept.push_back(easy);
                return;
            }
            catch (const std::bad_alloc&)
            {
            }
        }
    }
    curl_easy_cleanup(easy);
}

void DoHousekeeping(bool makeSpares)
{
    IdleHandles& idle = TheIdleHandles();
    CURL* used[kMaxUsedCookieHandles];
    size_t usedCount = 0;
    size_t sparesWanted = 0;
    {
        std::lock_guard<std::mutex> guard(idle.lock);
        usedCount = std::min(idle.used.size(), kMaxUsedCookieHandles);
        std::copy(idle.used.begin(), idle.used.begin() + static_cast<std::ptrdiff_t>(usedCount), used);
        idle.used.erase(idle.used.begin(), idle.used.begin() + static_cast<std::ptrdiff_t>(usedCount));
        sparesWanted = makeSpares && idle.spare.size() < kMaxSpareHandles ? kMaxSpareHandles - idle.spare.size() : 0;
    }
    for (size_t i = 0; i < usedCount; ++i)
    {
        curl_easy_cleanup(used[i]);
    }
    for (; sparesWanted > 0; --sparesWanted)
    {
        CURL* easy = curl_easy_init();
        if (easy == nullptr)
        {
            return;
        }
        bool kept = false;
        {
            std::lock_guard<std::mutex> guard(idle.lock);
            if (idle.spare.size() < kMaxSpareHandles)
            {
                try
                {
                    idle.spare.push_back(easy);
                    kept = true;
                }
                catch (const std::bad_alloc&)
                {
                }
            }
        }
        if (!kept)
        {
            curl_easy_cleanup(easy);
            return;
        }
    }
}
} // namespace Halvorne::URL::Detail

namespace Halvorne::URL
{
bool EnsureCurl()
{
    return Detail::EnsureCurl();
}

void SetMaxConnectionsPerHost(unsigned count)
{
    Detail::g_maxConnectionsPerHost.store(count, std::memory_order_relaxed);
}

unsigned GetMaxConnectionsPerHost()
{
    return Detail::g_maxConnectionsPerHost.load(std::memory_order_relaxed);
}
} // namespace Halvorne::URL
