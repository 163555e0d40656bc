#pragma once
// Where sinks queue their transfers: a queue of tasks drained, in order, by one worker
// thread named "Analytics".

#include "analytics/transport/HttpRequest.h"

#include <functional>
#include <memory>
#include <string>

namespace qva::analytics
{
enum HttpMethod : int
{
    HTTP_METHOD_GET = 0,
    HTTP_METHOD_POST = 1,
};

using Task = std::function<void()>;

class RequestProcessor
{
public:
    virtual ~RequestProcessor() = default;
    virtual void Enqueue(Task task) = 0;
    [[nodiscard]] virtual std::shared_ptr<http::Request> CreateRequest(const std::string& url, int method) = 0;
};
} // namespace qva::analytics
