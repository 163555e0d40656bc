#pragma once
// The Agent peer that a program under test started from its Agent folder: its port, once
// it has written it, and a request straight to it (to script it or read what it got).

#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace TestSupport
{
// The port from the Agent folder's port file (the bundle's or the versioned copy's), 0
// when none is written within 30 s.
inline int InstalledAgentPort(const std::string& agentFolder)
{
    int port = 0;
    (void)WaitFor(
        [&]
        {
            for (const char* name : {"Agent.dat", "Agent.2/Agent.dat"})
            {
                port = std::atoi(ReadFile(agentFolder + "/" + name).c_str());
                if (port > 0)
                {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(30));
    return port;
}

inline RawReply AgentPeerRequest(int port, const std::string& method, const std::string& path,
                                 const std::string& body = {})
{
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    return RawHttpExchange(port, request, std::chrono::seconds(10));
}
} // namespace TestSupport
