#pragma once
// Who owns a TCP socket of the loopback interface, asked of the kernel's socket
// diagnostics (netlink, NETLINK_SOCK_DIAG): our stand-in for asking the system which
// user serves a local port. The Agent is reached at a port any local user could have
// taken first; before anything is sent there, the socket must be one of the Agent's user.
//
// A connection's far end is looked up by its four addresses, and listeners by a dump
// that the kernel limits to listening sockets of the port: neither walks the whole
// table, which on a busy machine holds tens of thousands of closed connections and
// takes seconds to read through /proc/net/tcp. The parser of the kernel's replies is
// apart from the socket so it can be given any bytes.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace Halvorne::Platform
{
// One socket as the kernel describes it. Addresses keep the kernel's form (network
// order words: IPv4 in the first, IPv6 in all four); ports are in host order.
struct TcpSocketEntry
{
    bool ipv6 = false;
    std::uint32_t localAddress[4] = {};
    std::uint16_t localPort = 0;
    std::uint32_t remoteAddress[4] = {};
    std::uint16_t remotePort = 0;
    unsigned state = 0; // the kernel's TCP state: 0x0A listening, 0x01 established
    uid_t owner = 0;
    std::uint32_t inode = 0; // 0 for a socket no process holds: not accepted yet, or closed
};

constexpr unsigned kTcpStateEstablished = 0x01;
constexpr unsigned kTcpStateListen = 0x0A;

// Whether the entry's local (or remote) end can be 127.0.0.1: the address itself, or
// for a listener any address (0.0.0.0, ::), or IPv4-mapped 127.0.0.1 on IPv6.
[[nodiscard]] bool IsLoopbackEnd(const TcpSocketEntry& entry, bool local, bool wildcardToo);

enum SocketDiagStatus : int
{
    SOCKETDIAG_MORE = 0,     // every message was whole; a dump goes on in the next read
    SOCKETDIAG_DONE = 1,     // the dump's end, or the one answer to a lookup
    SOCKETDIAG_NOTFOUND = 2, // the kernel has no such socket
    SOCKETDIAG_FAILED = 3,   // an error reply, or bytes that are no whole reply
};

// The messages of one read from the diagnostics socket, for the request numbered seq:
// visit is called for each socket described. Messages of another request are passed
// over; a cut or malformed message fails the whole read.
[[nodiscard]] SocketDiagStatus ParseSocketDiagReply(std::string_view bytes, std::uint32_t seq,
                                                    const std::function<void(const TcpSocketEntry&)>& visit);

enum SocketOwnerResult : int
{
    SOCKETOWNER_NONE = 0,    // no such socket
    SOCKETOWNER_FOUND = 1,   // *owner set: every matching socket has that owner
    SOCKETOWNER_MIXED = 2,   // matching sockets of different users; *owner is one not expected
    SOCKETOWNER_UNKNOWN = 3, // the kernel could not be asked
};

// The owner of what listens for connections to 127.0.0.1:port. With several listeners
// (a wildcard and a loopback one), any whose owner is not expected makes it MIXED.
[[nodiscard]] SocketOwnerResult FindLoopbackListenerOwner(std::uint16_t port, uid_t expected, uid_t* owner);

// The owner of the far end of our connection from 127.0.0.1:localPort to
// 127.0.0.1:remotePort: the socket the listener accepted it on, or while the handshake
// is still being finished there, the listener that will accept it.
[[nodiscard]] SocketOwnerResult FindLoopbackPeerOwner(std::uint16_t localPort, std::uint16_t remotePort,
                                                      uid_t* owner);
} // namespace Halvorne::Platform
