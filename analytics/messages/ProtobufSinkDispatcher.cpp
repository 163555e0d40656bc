/*
 * Turns a filled message into a queued HTTP request: the derived sink supplies the bytes, type
 * name and logging choices, and the request processor later runs the send.
 */
#include "analytics/messages/ProtobufSinkDispatcher.h"

#include "analytics/sinks/LogSources.h"

#include "core/log/LogMessage.h"

#include <climits>

namespace qva::analytics
{
void ProtobufSinkDispatcher::Dispatch(RequestProcessor* processor)
{
    std::string body;
    // The size is checked because SetBody takes an int length. A message that lacks a required
    // field is dropped here too, without a log line.
    if (!processor || !IsInitialized() || !Serialize(body) || body.size() > INT_MAX)
    {
        return;
    }
    std::shared_ptr<http::Request> request = processor->CreateRequest(m_url, HTTP_METHOD_POST);
    request->Prepare();
    request->DisableRedirects();
    const std::string type = GetTypeName();
    request->AddHeader("ir-exchange", "BIAPI");
    request->AddHeader("irrh-x-proto-message-type", type);
    request->SetBody(body.data(), static_cast<int>(body.size()));
    http::ResponseCallback callback;
    if (ShouldLogResponse())
    {
        // Copies type and url rather than capturing this, because the sink may be gone when the
        // response arrives.
        callback = [type, url = m_url](const std::shared_ptr<const http::Response>& response) {
            WYND_LOG(AnalyticsLog(), wynd::log::LEVEL_DEBUG) << "Analytics response received. result_code="
                                                             << response->GetResultCode() << ", type=" << type
                                                             << ", url=" << url;
        };
    }
    // The task shares ownership of the request, keeping it alive until the send has been started.
    processor->Enqueue([request, callback] { request->Send(callback); });
    if (ShouldLogPacket())
    {
        WYND_LOG(AnalyticsLog(), wynd::log::LEVEL_DEBUG)
            << "Analytics request sent. type=" << type << ", packet=" << GetDebugString();
    }
    else
    {
        WYND_LOG(AnalyticsLog(), wynd::log::LEVEL_DEBUG) << "Analytics request sent. type=" << type;
    }
}
} // namespace qva::analytics
