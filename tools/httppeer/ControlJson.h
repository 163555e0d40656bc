#pragma once
// The JSON texts the control interface answers with (README.md describes them).

#include "tools/httppeer/RequestLog.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace HttpPeer
{
// {"requests": [{"seq", "method", "target", "path", "version", "headers": [[name, value]...],
// "bodyBase64"}...]}
std::string RequestsJson(const std::vector<RecordedRequest>& requests);
// {"error": message}
std::string ErrorJson(std::string_view message);
// {"port", "root", "requests", "scripts"}
std::string StatusJson(int port, std::string_view root, std::size_t requests, std::size_t scripts);
// {"scripts": removed scripts, "requests": removed requests}
std::string RemovedJson(std::size_t scripts, std::size_t requests);
} // namespace HttpPeer
