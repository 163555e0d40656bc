#include "agent/transport/AgentSocketCheck.h"

#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "platform/RightsDrop.h"
#include "platform/SocketOwner.h"

#include <unistd.h>

#include <mutex>

namespace Agent
{
namespace
{
// "1001 (alice)", or the number alone for a user without an entry.
std::string DescribeUser(uid_t uid)
{
    const Halvorne::Platform::UserRecord user = Halvorne::Platform::LookUpUser(uid);
    return std::to_string(uid) + (user.found && !user.name.empty() ? " (" + user.name + ")" : std::string());
}

// A status check asks many times a second while the Agent starts: a line is written
// only when it is not the one written last (same kind, place and owner). The key is
// compared before the owner's name is looked up, so a repeat costs no lookup.
bool IsNewLine(const std::string& key)
{
    static std::mutex lock;
    static std::string lastKey;
    std::lock_guard<std::mutex> guard(lock);
    if (key == lastKey)
    {
        return false;
    }
    lastKey = key;
    return true;
}

void LogRefused(const std::string& place, uid_t owner)
{
    if (!IsNewLine("refused " + place + " " + std::to_string(owner)))
    {
        return;
    }
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
        << "Another user answers at the Agent's address. Treating it as no Agent running; nothing is sent to it. "
        << "address=" << place << " owner=" << DescribeUser(owner) << " expected=" << DescribeUser(AgentUser());
}

void LogUnknown(const std::string& place)
{
    if (!IsNewLine("unknown " + place))
    {
        return;
    }
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
        << "The owner of the Agent's socket cannot be told. Treating it as no Agent running. address=" << place;
}

// Our connection has no far end any more (closed before its first byte): nothing to
// ask about its owner, and nothing is sent.
void LogGone(const std::string& place)
{
    if (!IsNewLine("gone " + place))
    {
        return;
    }
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
        << "The Agent's connection is gone. Treating it as no Agent running. address=" << place;
}

std::string PortPlace(int port)
{
    return "127.0.0.1:" + std::to_string(port);
}
} // namespace

uid_t AgentUser()
{
    return ::geteuid();
}

bool IsAgentListener(int port)
{
    if (port <= 0 || port > 65535)
    {
        return false;
    }
    uid_t owner = 0;
    switch (Halvorne::Platform::FindLoopbackListenerOwner(static_cast<std::uint16_t>(port), AgentUser(), &owner))
    {
    case Halvorne::Platform::SOCKETOWNER_NONE:
        return true;
    case Halvorne::Platform::SOCKETOWNER_FOUND:
        if (owner == AgentUser())
        {
            return true;
        }
        [[fallthrough]];
    case Halvorne::Platform::SOCKETOWNER_MIXED:
        LogRefused(PortPlace(port), owner);
        return false;
    case Halvorne::Platform::SOCKETOWNER_UNKNOWN:
        break;
    }
    LogUnknown(PortPlace(port));
    return false;
}

bool IsAgentPeer(int agentPort, int localPort)
{
    if (agentPort <= 0 || agentPort > 65535 || localPort <= 0 || localPort > 65535)
    {
        return false;
    }
    uid_t owner = 0;
    const Halvorne::Platform::SocketOwnerResult result = Halvorne::Platform::FindLoopbackPeerOwner(
        static_cast<std::uint16_t>(localPort), static_cast<std::uint16_t>(agentPort), &owner);
    if (result == Halvorne::Platform::SOCKETOWNER_FOUND && owner == AgentUser())
    {
        return true;
    }
    if (result == Halvorne::Platform::SOCKETOWNER_FOUND || result == Halvorne::Platform::SOCKETOWNER_MIXED)
    {
        LogRefused(PortPlace(agentPort), owner);
    }
    else if (result == Halvorne::Platform::SOCKETOWNER_NONE)
    {
        LogGone(PortPlace(agentPort));
    }
    else
    {
        LogUnknown(PortPlace(agentPort));
    }
    return false;
}

bool IsAgentPipePeer(uid_t peer, const std::string& pipeName)
{
    if (peer == AgentUser())
    {
        return true;
    }
    LogRefused(pipeName, peer);
    return false;
}
} // namespace Agent
