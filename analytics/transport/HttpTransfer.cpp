#include "analytics/transport/HttpTransfer.h"

#include "core/net/AbortDeadline.h"
#include "core/net/SystemProxy.h"
#include "core/net/UrlDownload.h"

#include <mutex>

namespace qva::analytics
{
using Halvorne::Proxy::AbortDeadlinePassed;
using Halvorne::Proxy::FindSystemProxy;
using Halvorne::Proxy::WatchAbortDeadline;

namespace
{
std::mutex g_limitsMutex;
TransferLimits g_limits;

size_t DiscardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// How often a transfer with an abort deadline looks at it. libcurl's own progress calls
// come about once a second while nothing arrives, too seldom for a quit or an exit that
// must not wait on a silent host.
constexpr int kAbortLookMs = 100;

// One try. With a deadline the transfer runs in steps of kAbortLookMs on a multi handle
// of its own, and the deadline ends it at the next step.
CURLcode PerformOnce(CURL* handle, const std::atomic<long long>* abortAfter)
{
    CURLM* multi = abortAfter ? curl_multi_init() : nullptr;
    if (!multi || curl_multi_add_handle(multi, handle) != CURLM_OK)
    {
        if (multi)
        {
            curl_multi_cleanup(multi);
        }
        return curl_easy_perform(handle);
    }
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (;;)
    {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
        {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        bool done = false;
        int queued = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi, &queued))
        {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
            {
                result = message->data.result;
                done = true;
            }
        }
        if (done || running == 0 || AbortDeadlinePassed(abortAfter))
        {
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, kAbortLookMs, nullptr) != CURLM_OK)
        {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    curl_multi_remove_handle(multi, handle);
    curl_multi_cleanup(multi);
    return result;
}
} // namespace

const std::string& DefaultUserAgent()
{
    static const std::string agent = "Bootstrapper/1.0.0.2810";
    return agent;
}

void SetTransferLimits(const TransferLimits& limits)
{
    std::lock_guard lock(g_limitsMutex);
    g_limits = limits;
}

TransferLimits GetTransferLimits()
{
    std::lock_guard lock(g_limitsMutex);
    return g_limits;
}

std::pair<int, long> PerformHttpRequest(const HttpTransfer& transfer)
{
    if (!Halvorne::URL::EnsureCurl())
    {
        return {CURLE_FAILED_INIT, 0};
    }
    CURL* handle = curl_easy_init();
    if (!handle)
    {
        return {CURLE_FAILED_INIT, 0};
    }
    const TransferLimits limits = GetTransferLimits();
    curl_easy_setopt(handle, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, transfer.method.c_str());
    curl_slist* headers = nullptr;
    bool headersOk = true;
    for (const auto& [name, value] : transfer.headers)
    {
        // A header value holding a line break would start a header of its own.
        if (value.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n:") != std::string::npos)
        {
            continue;
        }
        curl_slist* grown = curl_slist_append(headers, (name + ": " + value).c_str());
        if (!grown)
        {
            headersOk = false;
            break;
        }
        headers = grown;
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_USERAGENT,
                     transfer.userAgent.empty() ? DefaultUserAgent().c_str() : transfer.userAgent.c_str());
    // The proxy is always set explicitly: libcurl would otherwise read the variables itself.
    // Its lookup (which may fetch and run a script) gives up at the transfer's abort
    // deadline too, so a quit is never held by it.
    // Credentials in the proxy's URL go to the proxy.
    Halvorne::Proxy::SystemProxyChoice choice;
    std::string proxy;
    if (FindSystemProxy(transfer.url, &choice, transfer.abortAfter))
    {
        proxy = choice.CurlUrl();
    }
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, transfer.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(transfer.maxRedirects));
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.noProgressSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, limits.totalSeconds);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DiscardBody);
    WatchAbortDeadline(handle, transfer.abortAfter);
    if (transfer.bodyLength > 0)
    {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, transfer.body);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(transfer.bodyLength));
    }
    if (transfer.configure)
    {
        transfer.configure(handle);
    }
    // 92 until a transfer has run: a call with no tries reports that nothing happened.
    int result = 92;
    for (int attempt = 0; attempt < transfer.tries && result != CURLE_OK && headersOk; ++attempt)
    {
        result = PerformOnce(handle, transfer.abortAfter);
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return {result, status};
}
} // namespace qva::analytics
