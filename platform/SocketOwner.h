#pragma once
// Who owns a TCP socket of the loopback interface, from the kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6): our stand-in for asking the system which user
// serves a local port. The Agent is reached at a port any local user could have taken
// first; before anything is sent there, the socket must be one of the Agent's user.
// The parser is apart from the reads so it can be given any text.

#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace Halvorne::Platform
{
// One line of a socket table. Addresses are kept in the table's own form: IPv4 as the
// 32-bit word the table prints, IPv6 as four such words; ports in host order.
struct TcpSocketEntry
{
    bool ipv6 = false;
    std::uint32_t localAddress[4] = {};
    std::uint16_t localPort = 0;
    std::uint32_t remoteAddress[4] = {};
    std::uint16_t remotePort = 0;
    unsigned state = 0; // the kernel's TCP state: 0x0A listening, 0x01 established
    uid_t owner = 0;
};

constexpr unsigned kTcpStateEstablished = 0x01;
constexpr unsigned kTcpStateListen = 0x0A;

// "sl: local remote st tx:rx tr:when retrnsmt uid ..." with hexadecimal addresses and
// ports and a decimal uid. False for a header line or anything malformed.
[[nodiscard]] bool ParseTcpSocketLine(std::string_view line, TcpSocketEntry* out);

// Whether the entry's local (or remote) end can be 127.0.0.1: the address itself, or
// for a listener any address (0.0.0.0, ::), or IPv4-mapped 127.0.0.1 on IPv6.
[[nodiscard]] bool IsLoopbackEnd(const TcpSocketEntry& entry, bool local, bool wildcardToo);

enum SocketOwnerResult : int
{
    SOCKETOWNER_NONE = 0,    // no such socket
    SOCKETOWNER_FOUND = 1,   // *owner set: every matching socket has that owner
    SOCKETOWNER_MIXED = 2,   // matching sockets of different users; *owner is one not expected
    SOCKETOWNER_UNKNOWN = 3, // the tables could not be read
};

// The owner of what listens for connections to 127.0.0.1:port. With several listeners
// (a wildcard and a loopback one), any whose owner is not expected makes it MIXED.
[[nodiscard]] SocketOwnerResult FindLoopbackListenerOwner(std::uint16_t port, uid_t expected, uid_t* owner);

// The owner of the far end of our connection from 127.0.0.1:localPort to
// 127.0.0.1:remotePort: the socket the listener accepted it on.
[[nodiscard]] SocketOwnerResult FindLoopbackPeerOwner(std::uint16_t localPort, std::uint16_t remotePort,
                                                      uid_t* owner);
} // namespace Halvorne::Platform
