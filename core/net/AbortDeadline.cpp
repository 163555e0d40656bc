/*
 * Ends a libcurl transfer from its progress callback, where returning 1 aborts it.
 */
#include "core/net/AbortDeadline.h"

namespace Halvorne::Proxy
{
namespace
{
int AbortAfterDeadline(void* deadline, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return AbortDeadlinePassed(static_cast<const std::atomic<long long>*>(deadline)) ? 1 : 0;
}
} // namespace

void WatchAbortDeadline(CURL* handle, const std::atomic<long long>* abortAfter)
{
    if (!abortAfter)
    {
        return;
    }
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, AbortAfterDeadline);
    // libcurl keeps only this pointer, so the atomic must outlive the transfer.
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<long long>*>(abortAfter));
    // Progress calls are off by default; 0 turns them on.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}
} // namespace Halvorne::Proxy
