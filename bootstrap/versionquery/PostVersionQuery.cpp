/*
 * Builds the body once, then posts it in a loop until a download succeeds, the attempts or the
 * shared time run out, or the callback is canceled. One callback object serves the whole loop: its
 * limit is set before each download, its status and response are read after it, and it is reset
 * after a failure. A successful, non-empty response goes through a fresh parser whose results are
 * merged into the caller's map. The code after the loop sorts the outcome into success, quit or
 * failure, and only failure reaches analytics.
 */
#include "bootstrap/versionquery/PostVersionQuery.h"

#include "bootstrap/neighbours/AnalyticsInterface.h"
#include "bootstrap/platform/ProxyFailureLog.h"
#include "bootstrap/versionquery/VersionQueryBody.h"
#include "bootstrap/versionquery/VersionReplyParser.h"

#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"

#include <algorithm>
#include <chrono>

namespace Bootstrapper
{
std::string VersionQueryFailureText(std::int32_t httpStatus, std::int32_t status)
{
    // An HTTP status of 0 counts as none seen: (404, 5) gives "http_patch_status_404", (0, 5)
    // gives "http_patch_error_5".
    return httpStatus != 0 ? "http_patch_status_" + std::to_string(httpStatus)
                           : "http_patch_error_" + std::to_string(status);
}

bool PostVersionQuery(std::int32_t* status, const std::string& url, const std::vector<VersionRecord>& records,
                      std::map<VersionRecord, std::string>& results, int timeoutMs, int totalMs)
{
    using Clock = std::chrono::steady_clock;
    const std::string body = BuildVersionQueryBody(kClientProgramCode, records);
    HttpPostCallback callback(body, timeoutMs);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    bool succeeded = false;
    bool boundPassed = false;
    int attempts = 0;
    while (attempts < kVersionQueryAttempts && !succeeded && !callback.IsCanceled())
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The first attempt runs even when no time is left, as with a totalMs of 0; it then gets
        // the smallest limit, 1 ms.
        if (attempts > 0 && left <= 0)
        {
            boundPassed = true;
            break;
        }
        // std::clamp needs an upper end no smaller than the lower one, so a timeoutMs of 0 or less
        // is replaced by the default. With a timeoutMs of 30000, 50000 ms left gives a limit of
        // 30000 and 12000 ms left gives 12000.
        const long long most = timeoutMs > 0 ? timeoutMs : kVersionQueryTimeoutMs;
        callback.timeoutMs = static_cast<std::int32_t>(std::clamp<long long>(left, 1, most));
        ++attempts;
        const bool downloaded = Halvorne::URL::DownloadURL(url.c_str(), &callback);
        if (status)
        {
            *status = callback.status;
        }
        succeeded = downloaded && callback.status == Halvorne::URL::DOWNLOAD_SUCCESS;
        if (succeeded)
        {
            if (!callback.response.empty())
            {
                VersionReplyParser parser(records);
                if (parser.Parse(callback.response))
                {
                    for (const auto& [record, value] : parser.Results())
                    {
                        results.insert_or_assign(record, value);
                    }
                }
            }
            break;
        }
        callback.Reset();
        // The status is read after the reset, so this test relies on Reset leaving it in place.
        // The -1 is recorded after the reset too, so that the failure text built below can still
        // tell a time-out.
        if (callback.status == Halvorne::URL::DOWNLOAD_TIMED_OUT)
        {
            callback.OnStatusCode(-1);
        }
    }
    // The user quit (only the quit cancels): no failure of the service to report.
    const bool quit = !succeeded && (callback.IsCanceled() || callback.status == Halvorne::URL::DOWNLOAD_CANCELED);
    // Success is tested first, so a quit that arrives just after a completed download does not
    // turn it into a canceled query.
    if (quit)
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO) << "Version query stopped by the quit";
        if (status)
        {
            *status = Halvorne::URL::DOWNLOAD_CANCELED;
        }
    }
    else if (!succeeded)
    {
        Platform::LogProxyFailure(wynd::log::MainSource());
        // Set only when a further attempt was refused for lack of time; a query that uses up its
        // attempts sooner fails without this warning.
        if (boundPassed)
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
                << "The patch service gave no answer within " << totalMs / 1000 << " s; giving up";
        }
        Analytics().ReportErrorString(2, VersionQueryFailureText(callback.httpStatus, callback.status), url);
    }
    std::string response = callback.response;
    response.erase(std::remove(response.begin(), response.end(), '\n'), response.end());

    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG)
        << "Post to patch service " << (succeeded ? "succeeded" : "failed") << " after " << attempts << " attempts."
        << " url=" << url << " status=" << callback.status;
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG) << "Version query post data: " << body;
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG) << "Version query response: " << response;
    return succeeded;
}
} // namespace Bootstrapper
