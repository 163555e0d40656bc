#pragma once
// The request log the Agent peers of a run append to (their --log file, one JSON object a
// line), read back: it outlives a peer that the run's goodbye stopped, and several peers
// of one run share it.

#include "tests/support/TempDir.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace TestSupport
{
struct LoggedAgentRequest
{
    std::string method;
    std::string path;
    std::int64_t atMs = 0; // when it came, in milliseconds since the Unix epoch
    int peer = 0;          // the pid of the Agent peer that took it
};

// Every request of the log, oldest first; lines that are no request are left out.
inline std::vector<LoggedAgentRequest> ReadAgentPeerLog(const std::string& path)
{
    std::vector<LoggedAgentRequest> requests;
    std::istringstream lines(ReadFile(path));
    for (std::string line; std::getline(lines, line);)
    {
        rapidjson::Document document;
        document.Parse(line.c_str(), line.size());
        if (document.HasParseError() || !document.IsObject() || !document.HasMember("method") ||
            !document.HasMember("path") || !document.HasMember("at") || !document.HasMember("peer"))
        {
            continue;
        }
        requests.push_back({document["method"].GetString(), document["path"].GetString(), document["at"].GetInt64(),
                            document["peer"].GetInt()});
    }
    std::stable_sort(requests.begin(), requests.end(),
                     [](const LoggedAgentRequest& a, const LoggedAgentRequest& b) { return a.atMs < b.atMs; });
    return requests;
}
} // namespace TestSupport
