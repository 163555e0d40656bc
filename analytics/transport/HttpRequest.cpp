/*
 * Gathers the url, headers and body of one request, then copies or lends them to a transfer that
 * runs on the calling thread.
 */
#include "analytics/transport/HttpRequest.h"

#include "analytics/transport/HttpTransfer.h"

namespace qva::analytics::http
{
AnalyticsRequest::AnalyticsRequest(std::string url, int method, const std::atomic<long long>* abortAfter)
    : m_abortAfter(abortAfter), m_url(std::move(url)),
      m_method(method == 0 ? "GET" : method == 1 ? "POST" : "Unknown HTTP Request")
{
}

void AnalyticsRequest::AddHeader(const std::string& name, const std::string& value)
{
    m_headers.emplace(name, value);
}

void AnalyticsRequest::SetBody(const void* bytes, int length)
{
    const auto* begin = static_cast<const unsigned char*>(bytes);
    // A zero or negative length gives an empty body.
    m_body.assign(begin, begin + (length > 0 ? length : 0));
    // A Content-Type added earlier stays, as AddHeader does not overwrite.
    AddHeader("Content-Type", "text/plain");
}

void AnalyticsRequest::Send(const ResponseCallback& callback)
{
    HttpTransfer transfer;
    transfer.url = m_url;
    transfer.method = m_method;
    transfer.headers = m_headers;
    transfer.maxRedirects = m_followRedirects ? 5 : 0;
    transfer.tries = 1;
    // Lent, not copied: m_body must stay unchanged until PerformHttpRequest returns.
    transfer.body = m_body.data();
    transfer.bodyLength = static_cast<int>(m_body.size());
    transfer.abortAfter = m_abortAfter;
    const auto [result, status] = PerformHttpRequest(transfer);
    (void)result;
    // Only the status reaches the callback; the transfer's own result is dropped, so a sender
    // without a callback learns nothing of a failure.
    if (callback)
    {
        callback(std::make_shared<AnalyticsResponse>(static_cast<int>(status)));
    }
}
} // namespace qva::analytics::http
