// The owners of loopback TCP sockets, asked of the kernel's socket diagnostics.
#include "platform/SocketOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace Halvorne::Platform
{
namespace
{
constexpr unsigned kTcpStateSynReceived = 0x03;
constexpr unsigned kTcpStateTimeWait = 0x06;
constexpr unsigned kTcpStateClose = 0x07;
constexpr unsigned kTcpStateNewSynReceived = 0x0C;

// The kernel answers while the request is sent; the wait only guards against a kernel
// that never does.
constexpr int kReplyWaitSeconds = 2;
// The kernel fills at most 32 KiB per read of a dump.
constexpr std::size_t kReadSize = 64 * 1024;
// A port has a handful of listeners: a dump that goes on longer than this is not one.
constexpr int kMaxReads = 64;

bool IsAny(const TcpSocketEntry& entry, const std::uint32_t (&address)[4])
{
    const int words = entry.ipv6 ? 4 : 1;
    for (int i = 0; i < words; ++i)
    {
        if (address[i] != 0)
        {
            return false;
        }
    }
    return true;
}

bool IsLoopbackAddress(const TcpSocketEntry& entry, const std::uint32_t (&address)[4])
{
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    if (!entry.ipv6)
    {
        return address[0] == loopback;
    }
    // ::ffff:127.0.0.1, as an IPv6 socket sees an IPv4 peer.
    return address[0] == 0 && address[1] == 0 && address[2] == htonl(0x0000FFFFu) && address[3] == loopback;
}

bool IsOver(unsigned state)
{
    return state == kTcpStateTimeWait || state == kTcpStateClose;
}

// A connection's socket tells its owner once a process holds it. Before that (in the
// handshake, or waiting in the listener's queue) the kernel may show it as user 0
// whoever serves it, and it is the listener's: a listener takes only its own.
bool CountsAsTheListeners(const TcpSocketEntry& entry)
{
    return entry.state == kTcpStateSynReceived || entry.state == kTcpStateNewSynReceived || entry.inode == 0;
}

TcpSocketEntry FromMessage(const inet_diag_msg& message)
{
    TcpSocketEntry entry;
    entry.ipv6 = message.idiag_family == AF_INET6;
    std::memcpy(entry.localAddress, message.id.idiag_src, sizeof entry.localAddress);
    std::memcpy(entry.remoteAddress, message.id.idiag_dst, sizeof entry.remoteAddress);
    entry.localPort = ntohs(message.id.idiag_sport);
    entry.remotePort = ntohs(message.id.idiag_dport);
    entry.state = message.idiag_state;
    entry.owner = static_cast<uid_t>(message.idiag_uid);
    entry.inode = message.idiag_inode;
    return entry;
}

// The owners of the sockets that matched: one, several (then one not expected is told),
// or none.
class Owners
{
public:
    void Add(uid_t owner, uid_t expected)
    {
        if (m_count++ == 0)
        {
            m_first = owner;
        }
        m_mixed = m_mixed || owner != m_first;
        if (owner != expected)
        {
            m_unexpected = owner;
        }
    }

    SocketOwnerResult Result(uid_t* owner) const
    {
        if (m_count == 0)
        {
            return SOCKETOWNER_NONE;
        }
        *owner = m_mixed ? m_unexpected : m_first;
        return m_mixed ? SOCKETOWNER_MIXED : SOCKETOWNER_FOUND;
    }

private:
    unsigned m_count = 0;
    uid_t m_first = 0;
    uid_t m_unexpected = 0;
    bool m_mixed = false;
};

// A netlink socket to the kernel's socket diagnostics, for one question or a few.
class DiagSocket
{
public:
    DiagSocket() : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
    {
        const timeval wait{kReplyWaitSeconds, 0};
        if (m_fd >= 0 && ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
        {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~DiagSocket()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
    }
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;

    // Sends the request (a dump, or a lookup of one socket) and reads its answer to
    // the end, calling visit for each socket in it.
    SocketDiagStatus Ask(const inet_diag_req_v2& body, bool dump,
                         const std::function<void(const TcpSocketEntry&)>& visit)
    {
        if (m_fd < 0)
        {
            return SOCKETDIAG_FAILED;
        }
        struct
        {
            nlmsghdr header;
            inet_diag_req_v2 body;
        } request{};
        request.header.nlmsg_len = sizeof request;
        request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        request.header.nlmsg_flags = static_cast<__u16>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
        request.header.nlmsg_seq = ++m_seq;
        request.body = body;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(m_fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
            static_cast<ssize_t>(sizeof request))
        {
            return SOCKETDIAG_FAILED;
        }
        bool answered = false;
        const auto counting = [&](const TcpSocketEntry& entry) {
            answered = true;
            visit(entry);
        };
        for (int reads = 0; reads < kMaxReads; ++reads)
        {
            sockaddr_nl from{};
            iovec part{m_buffer.get(), kReadSize};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            const ssize_t got = ::recvmsg(m_fd, &message, 0);
            if (got < 0 && errno == EINTR)
            {
                continue;
            }
            if (got <= 0 || (message.msg_flags & MSG_TRUNC) != 0)
            {
                return SOCKETDIAG_FAILED;
            }
            if (from.nl_pid != 0)
            {
                continue; // not from the kernel
            }
            const SocketDiagStatus status = ParseSocketDiagReply(
                std::string_view(m_buffer.get(), static_cast<std::size_t>(got)), m_seq, counting);
            if (status != SOCKETDIAG_MORE)
            {
                return status;
            }
            // A lookup's answer is the one socket, with no end message after it.
            if (!dump && answered)
            {
                return SOCKETDIAG_DONE;
            }
        }
        return SOCKETDIAG_FAILED;
    }

private:
    int m_fd;
    std::uint32_t m_seq = 0;
    std::unique_ptr<char[]> m_buffer = std::make_unique<char[]>(kReadSize);
};

inet_diag_req_v2 TcpRequest(int family)
{
    inet_diag_req_v2 body{};
    body.sdiag_family = static_cast<__u8>(family);
    body.sdiag_protocol = IPPROTO_TCP;
    body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return body;
}

// The socket that takes what comes from 127.0.0.1:from to 127.0.0.1:to: the
// connection's, or without one the listener's. From 0 asks for the listener alone.
SocketDiagStatus LookUpLoopback(DiagSocket& diag, std::uint16_t to, std::uint16_t from, TcpSocketEntry* found)
{
    inet_diag_req_v2 body = TcpRequest(AF_INET);
    body.idiag_states = ~0u;
    body.id.idiag_sport = htons(to);
    body.id.idiag_dport = htons(from);
    body.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    body.id.idiag_dst[0] = from == 0 ? 0 : htonl(INADDR_LOOPBACK);
    return diag.Ask(body, false, [found](const TcpSocketEntry& entry) { *found = entry; });
}
} // namespace

bool IsLoopbackEnd(const TcpSocketEntry& entry, bool local, bool wildcardToo)
{
    const auto& address = local ? entry.localAddress : entry.remoteAddress;
    return IsLoopbackAddress(entry, address) || (wildcardToo && IsAny(entry, address));
}

SocketDiagStatus ParseSocketDiagReply(std::string_view bytes, std::uint32_t seq,
                                      const std::function<void(const TcpSocketEntry&)>& visit)
{
    while (!bytes.empty())
    {
        nlmsghdr header;
        if (bytes.size() < sizeof header)
        {
            return SOCKETDIAG_FAILED;
        }
        std::memcpy(&header, bytes.data(), sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > bytes.size())
        {
            return SOCKETDIAG_FAILED;
        }
        const std::string_view payload = bytes.substr(sizeof header, header.nlmsg_len - sizeof header);
        bytes.remove_prefix(std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), bytes.size()));
        if (header.nlmsg_seq != seq)
        {
            continue; // the rest of an earlier question's answer
        }
        int code = 0;
        switch (header.nlmsg_type)
        {
        case NLMSG_NOOP:
            break;
        case NLMSG_DONE:
            // A dump that failed part way says so in its end message.
            if (payload.size() >= sizeof code)
            {
                std::memcpy(&code, payload.data(), sizeof code);
            }
            return code < 0 ? SOCKETDIAG_FAILED : SOCKETDIAG_DONE;
        case NLMSG_ERROR:
            if (payload.size() < sizeof code)
            {
                return SOCKETDIAG_FAILED;
            }
            std::memcpy(&code, payload.data(), sizeof code);
            if (code == 0)
            {
                break; // an acknowledgement
            }
            return code == -ENOENT ? SOCKETDIAG_NOTFOUND : SOCKETDIAG_FAILED;
        case SOCK_DIAG_BY_FAMILY: {
            inet_diag_msg message;
            if (payload.size() < sizeof message)
            {
                return SOCKETDIAG_FAILED;
            }
            std::memcpy(&message, payload.data(), sizeof message);
            if (message.idiag_family != AF_INET && message.idiag_family != AF_INET6)
            {
                return SOCKETDIAG_FAILED;
            }
            visit(FromMessage(message));
            break;
        }
        default:
            return SOCKETDIAG_FAILED;
        }
    }
    return SOCKETDIAG_MORE;
}

SocketOwnerResult FindLoopbackListenerOwner(std::uint16_t port, uid_t expected, uid_t* owner)
{
    DiagSocket diag;
    Owners owners;
    for (const int family : {AF_INET, AF_INET6})
    {
        inet_diag_req_v2 body = TcpRequest(family);
        body.idiag_states = 1u << kTcpStateListen;
        body.id.idiag_sport = htons(port); // the kernel lists only this port's listeners
        const SocketDiagStatus status = diag.Ask(body, true, [&](const TcpSocketEntry& entry) {
            if (entry.state == kTcpStateListen && entry.localPort == port && IsLoopbackEnd(entry, true, true))
            {
                owners.Add(entry.owner, expected);
            }
        });
        if (status != SOCKETDIAG_DONE)
        {
            return SOCKETOWNER_UNKNOWN;
        }
    }
    return owners.Result(owner);
}

SocketOwnerResult FindLoopbackPeerOwner(std::uint16_t localPort, std::uint16_t remotePort, uid_t* owner)
{
    DiagSocket diag;
    TcpSocketEntry peer;
    switch (LookUpLoopback(diag, remotePort, localPort, &peer))
    {
    case SOCKETDIAG_DONE: break;
    case SOCKETDIAG_NOTFOUND: return SOCKETOWNER_NONE;
    default: return SOCKETOWNER_UNKNOWN;
    }
    if (IsOver(peer.state))
    {
        return SOCKETOWNER_NONE; // nobody serves a connection that is over
    }
    // The kernel answers with the listener itself when it has no socket of the connection.
    if (peer.state != kTcpStateListen && CountsAsTheListeners(peer))
    {
        switch (LookUpLoopback(diag, remotePort, 0, &peer))
        {
        case SOCKETDIAG_DONE: break;
        case SOCKETDIAG_NOTFOUND: return SOCKETOWNER_NONE;
        default: return SOCKETOWNER_UNKNOWN;
        }
        if (peer.state != kTcpStateListen)
        {
            return SOCKETOWNER_UNKNOWN;
        }
    }
    if (peer.localPort != remotePort)
    {
        return SOCKETOWNER_UNKNOWN;
    }
    *owner = peer.owner;
    return SOCKETOWNER_FOUND;
}
} // namespace Halvorne::Platform
