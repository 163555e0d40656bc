#pragma once
// The base of the message sinks: Dispatch turns the filled message into one POST to the
// collection endpoint, queued on the request processor:
//   POST <url>, "ir-exchange: BIAPI", "irrh-x-proto-message-type: <full type name>",
//   "Content-Type: text/plain", the message's binary encoding as the body,
//   no redirects, one attempt.

#include "analytics/sinks/Sink.h"

#include <string>

namespace qva::analytics
{
class ProtobufSinkDispatcher : public IgnoringSink
{
public:
    explicit ProtobufSinkDispatcher(std::string url) : m_url(std::move(url)) {}

    void Dispatch(RequestProcessor* processor) override;

    [[nodiscard]] virtual bool IsInitialized() const = 0;
    [[nodiscard]] virtual bool Serialize(std::string& out) const = 0;
    [[nodiscard]] virtual std::string GetTypeName() const = 0;
    [[nodiscard]] virtual std::string GetDebugString() const = 0;
    [[nodiscard]] virtual bool ShouldLogResponse() const = 0;
    [[nodiscard]] virtual bool ShouldLogPacket() const = 0;

private:
    std::string m_url;
};
} // namespace qva::analytics
