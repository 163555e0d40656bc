#pragma once
// One launch of a game: queued by the client, then running as the Agent reports it.

#include "agent/records/LaunchTicket.h"
#include "agent/records/Scoped.h"

#include "core/memory/RefCounted.h"

#include <string>
#include <vector>

namespace Agent
{
class GameSession : public Halvorne::Lock::RefCounted
{
public:
    int pid = 0; // 0 for a queued launch
    bool run64Bit = false;
    std::string launchPath;
    std::string binaryType;
    std::vector<std::string> launchArguments;
    Scoped<LaunchTicket> ticket; // a queued launch's fate; null for a session the Agent reports
};
} // namespace Agent
