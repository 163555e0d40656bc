#pragma once
// The one function every analytics transfer runs through, on libcurl's easy interface.
//
// Limits: a connect limit and a no-progress limit (CURLOPT_LOW_SPEED_*) and a
// generous total cap; the response body is read and thrown away (never written to
// standard output); a transfer can be given a deadline from another thread, which ends
// it within about a tenth of a second once it has passed.

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include <curl/curl.h>

namespace qva::analytics
{
// "Bootstrapper/1.0.0.2810".
[[nodiscard]] const std::string& DefaultUserAgent();

struct TransferLimits
{
    long connectSeconds = 10;
    long noProgressSeconds = 30;
    long totalSeconds = 300;
};

struct HttpTransfer
{
    std::string url;
    std::function<void(CURL*)> configure; // may be empty
    std::string method = "GET";
    std::map<std::string, std::string> headers;
    std::string userAgent; // empty: DefaultUserAgent()
    int maxRedirects = 0;
    int tries = 1;
    const void* body = nullptr;
    int bodyLength = 0;
    // A steady-clock time (ticks of std::chrono::steady_clock; 0: none) after which the
    // transfer, and the lookup of its proxy, stop at their next look; another thread may
    // set it (core/net/AbortDeadline.h).
    const std::atomic<long long>* abortAfter = nullptr;
};

// The process's limits for every analytics transfer (tests shorten them).
void SetTransferLimits(const TransferLimits& limits);
[[nodiscard]] TransferLimits GetTransferLimits();

// (libcurl's result, HTTP status); 92 and 0 when tries is 0 or no handle could be made.
[[nodiscard]] std::pair<int, long> PerformHttpRequest(const HttpTransfer& transfer);
} // namespace qva::analytics
