#pragma once
// Whoever listens at the Agent's port on 127.0.0.1, or serves its pipe, answers as the
// Agent, and any local user can be there first. So nothing goes out before the socket
// is known to be one of the user the Agent must run as (this process's own): the
// listener is checked before the status query (whose reply gives the token every later
// request carries), so another user's is not even connected to, and every connection,
// the status query's as well as each request's, is checked once made, before its first
// byte. A socket of another user counts as no Agent at all, with a log line that
// names its owner.

#include <sys/types.h>

#include <string>

namespace Agent
{
// The user the Agent must run as.
[[nodiscard]] uid_t AgentUser();

// False when a user other than AgentUser() listens at 127.0.0.1:port (or the socket
// tables cannot be read). No listener at all passes: the query then fails by itself.
[[nodiscard]] bool IsAgentListener(int port);

// False unless the socket that accepted our connection from 127.0.0.1:localPort to
// 127.0.0.1:agentPort belongs to AgentUser().
[[nodiscard]] bool IsAgentPeer(int agentPort, int localPort);

// False (logged) unless the pipe's peer is AgentUser().
[[nodiscard]] bool IsAgentPipePeer(uid_t peer, const std::string& pipeName);
} // namespace Agent
