#pragma once
// The error report handed to listeners: whose error it is, the Agent's code, the
// reply's details and, for a few codes, a message.

#include <map>
#include <string>

namespace Agent
{
// Targets that are not games.
constexpr const char* kAgentErrorTarget = "agent";       // the Agent was unreachable or refused
constexpr const char* kSystemErrorTarget = "__system__"; // an error reply outside any operation

// Codes the client raises itself.
enum AgentClientError : int
{
    AGENT_ERROR_START_MISSING = 1, // the path in the start failure does not exist
    AGENT_ERROR_START_PRESENT = 2, // it does
    AGENT_ERROR_REFUSED = 2300,
    // An exchange that ended without a usable reply, and a message that had none for
    // too long (failed sends, refused statuses, bodies of no use, a job never named).
    AGENT_ERROR_NO_REPLY = 2400,
    AGENT_ERROR_GAME_REMOVED = 2421,
    AGENT_ERROR_WITH_MESSAGE = 2600,
};

struct AgentErrorData
{
    std::string uid;
    int code = 0;
    std::map<std::string, std::string> details;
    std::string message;
    bool gameKnown = true;
};
} // namespace Agent
