// The owners of loopback sockets from the kernel's socket diagnostics: its replies as
// bytes, and real listeners and connections of this test and of another user.
#include "platform/SocketOwner.h"

#include "tests/support/OtherUser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace Halvorne::Platform;

namespace
{
// Differs from 0, the id under which the two-user test runs, so an owner read back as this one can
// only come from the other process's sockets.
constexpr uid_t kStranger = 4242;

// One message of a reply from the kernel: header, then payload.
std::string Message(std::uint16_t type, std::uint32_t seq, const std::string& payload, std::uint32_t extraLength = 0)
{
    nlmsghdr header{};
    // extraLength changes the declared length and leaves the bytes alone. A 4 makes the message
    // claim more than is there; -8u wraps round in unsigned arithmetic, so 16 + 0 - 8 declares 8,
    // less than the 16-byte header itself.
    header.nlmsg_len = static_cast<std::uint32_t>(sizeof header + payload.size()) + extraLength;
    header.nlmsg_type = type;
    header.nlmsg_seq = seq;
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    bytes += payload;
    // Netlink messages start on four-byte boundaries, and the declared length leaves the padding
    // out. Without it a message appended after an odd-sized payload would not lie where a reader
    // steps to.
    bytes.resize(NLMSG_ALIGN(bytes.size()), '\0');
    return bytes;
}

// Copies the object's memory as it stands, so Value must be trivially copyable and its type sets
// the size: Bytes(0) is an int, the width of the code in an error or end message.
template <typename Value>
std::string Bytes(const Value& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string Socket(std::uint8_t family, std::uint8_t state, std::uint16_t localPort, std::uint16_t remotePort,
                   std::uint32_t owner)
{
    inet_diag_msg message{};
    message.idiag_family = family;
    message.idiag_state = state;
    // Ports and addresses go in network byte order, as the kernel reports them; state and owner
    // stay as they are.
    message.id.idiag_sport = htons(localPort);
    message.id.idiag_dport = htons(remotePort);
    // An IPv4 address fills word 0; for IPv6 the value goes into the last of the four words. The
    // reply cases compare no addresses, only ports, state and owner.
    message.id.idiag_src[family == AF_INET6 ? 3 : 0] = htonl(INADDR_LOOPBACK);
    message.idiag_uid = owner;
    return Bytes(message);
}

TEST(SocketDiagReply, SocketsEndsAndWhatIsRefused)
{
    // A message numbered kSeq - 1, here 6, belongs to another question: its socket must be neither
    // reported nor taken for a failure, and the end that follows it still counts.
    constexpr std::uint32_t kSeq = 7;
    const std::string listener = Socket(AF_INET, 0x0A, 1120, 0, 1001);
    const std::string connection = Socket(AF_INET6, 0x01, 8080, 54321, 4242);
    // A reply that holds neither an end nor an error code is SOCKETDIAG_MORE, which covers the
    // empty one and the error message with code 0. Of the negative codes only -ENOENT in an error
    // message is told apart; the others are failures, even inside NLMSG_DONE.
    struct Case
    {
        const char* name;
        std::string bytes;
        SocketDiagStatus status;
        std::vector<std::string> sockets; // "port>port state owner"
    } cases[] = {
        {"a dump's part", Message(SOCK_DIAG_BY_FAMILY, kSeq, listener) + Message(SOCK_DIAG_BY_FAMILY, kSeq, connection),
         SOCKETDIAG_MORE, {"1120>0 10 1001", "8080>54321 1 4242"}},
        {"a dump's end", Message(SOCK_DIAG_BY_FAMILY, kSeq, listener) + Message(NLMSG_DONE, kSeq, Bytes(0)),
         SOCKETDIAG_DONE, {"1120>0 10 1001"}},
        {"an end with no code", Message(NLMSG_DONE, kSeq, ""), SOCKETDIAG_DONE, {}},
        {"a dump that failed part way", Message(NLMSG_DONE, kSeq, Bytes(-EINTR)), SOCKETDIAG_FAILED, {}},
        {"no such socket", Message(NLMSG_ERROR, kSeq, Bytes(-ENOENT)), SOCKETDIAG_NOTFOUND, {}},
        {"another error", Message(NLMSG_ERROR, kSeq, Bytes(-EPERM)), SOCKETDIAG_FAILED, {}},
        {"an acknowledgement", Message(NLMSG_ERROR, kSeq, Bytes(0)), SOCKETDIAG_MORE, {}},
        {"an error with no code", Message(NLMSG_ERROR, kSeq, ""), SOCKETDIAG_FAILED, {}},
        {"an earlier question's rest", Message(SOCK_DIAG_BY_FAMILY, kSeq - 1, listener) + Message(NLMSG_DONE, kSeq, ""),
         SOCKETDIAG_DONE, {}},
        {"nothing", "", SOCKETDIAG_MORE, {}},
        {"a header cut short", Message(NLMSG_DONE, kSeq, "").substr(0, 10), SOCKETDIAG_FAILED, {}},
        {"a length past the end", Message(SOCK_DIAG_BY_FAMILY, kSeq, listener, 4), SOCKETDIAG_FAILED, {}},
        {"a length inside the header", Message(NLMSG_DONE, kSeq, "", -8u), SOCKETDIAG_FAILED, {}},
        {"a socket cut short", Message(SOCK_DIAG_BY_FAMILY, kSeq, listener.substr(0, 20)), SOCKETDIAG_FAILED, {}},
        {"a family that is no internet one", Message(SOCK_DIAG_BY_FAMILY, kSeq, Socket(AF_UNIX, 0x0A, 1, 0, 0)),
         SOCKETDIAG_FAILED, {}},
        {"a message of no known kind", Message(0x55, kSeq, ""), SOCKETDIAG_FAILED, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> sockets;
        // The callback writes each entry as text, so number, order and content are compared at
        // once. Ports must arrive in host order: htons(1120) in the message has to read 1120 here.
        EXPECT_EQ(ParseSocketDiagReply(c.bytes, kSeq,
                                       [&](const TcpSocketEntry& entry) {
                                           sockets.push_back(std::to_string(entry.localPort) + ">" +
                                                             std::to_string(entry.remotePort) + " " +
                                                             std::to_string(entry.state) + " " +
                                                             std::to_string(entry.owner));
                                       }),
                  c.status);
        // Checked for the failing replies too: in each of them no socket may have been handed out
        // before the failure was noticed.
        EXPECT_EQ(sockets, c.sockets);
    }
}

TEST(SocketDiagReply, LoopbackEnds)
{
    TcpSocketEntry v4;
    v4.localAddress[0] = htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(IsLoopbackEnd(v4, true, false));
    EXPECT_FALSE(IsLoopbackEnd(v4, false, false)) << "0.0.0.0 is no peer";
    EXPECT_TRUE(IsLoopbackEnd(v4, false, true)) << "but any address takes loopback connections";
    TcpSocketEntry other;
    other.localAddress[0] = htonl(0x7F000002);
    other.remoteAddress[0] = htonl(0x0A000001);
    EXPECT_FALSE(IsLoopbackEnd(other, true, true)) << "127.0.0.2 does not take 127.0.0.1's connections";
    TcpSocketEntry mapped;
    mapped.ipv6 = true;
    // An IPv4-mapped address has 0x0000FFFF in word 2 and the IPv4 address in word 3, each in
    // network order. The remote end gets 1 in word 3 alone, which is ::1.
    mapped.localAddress[2] = htonl(0x0000FFFF);
    mapped.localAddress[3] = htonl(INADDR_LOOPBACK);
    mapped.remoteAddress[3] = htonl(1);
    EXPECT_TRUE(IsLoopbackEnd(mapped, true, false)) << "::ffff:127.0.0.1";
    EXPECT_FALSE(IsLoopbackEnd(mapped, false, true)) << "::1 takes no IPv4 connection";
}

// A listening socket on an ephemeral port of address (127.0.0.1, or :: for one that
// takes IPv4 connections too); its port.
int Listen(int* fd, bool dualStack = false)
{
    *fd = ::socket(dualStack ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (dualStack)
    {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_addr = in6addr_any;
        length = sizeof *address;
        // Zero turns IPV6_V6ONLY off, so the socket on :: takes IPv4 connections as mapped
        // addresses. It has to be set before bind().
        const int no = 0;
        (void)::setsockopt(*fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    else
    {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *address;
    }
    // The port in storage is still 0, so bind() picks a free one and getsockname() writes it back
    // over the same storage. The backlog lets a connection complete before accept() is called.
    if (*fd < 0 || ::bind(*fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(*fd, 4) != 0 ||
        ::getsockname(*fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    {
        // No valid port, so the callers' check for a port above 0 stops the test.
        return -1;
    }
    return ntohs(dualStack ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

// A connection to 127.0.0.1:port; its socket and local port.
int Connect(int port, std::uint16_t* localPort)
{
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    // address first holds the destination; getsockname() then overwrites it with the client's own
    // end, so sin_port changes its meaning from here on.
    if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(client, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        return -1;
    }
    *localPort = ntohs(address.sin_port);
    // The connection lasts as long as this descriptor, which the caller closes.
    return client;
}

// Asks who owns the far end, at port, of the connection whose near end is localPort. A wrong
// result is recorded without ending the test, and the id returned means something only when
// SOCKETOWNER_FOUND was expected.
uid_t PeerOwner(std::uint16_t localPort, int port, SocketOwnerResult expected)
{
    // Neither root's id nor kStranger, so an owner that was not filled in shows up in the
    // comparison.
    uid_t owner = 12345;
    EXPECT_EQ(FindLoopbackPeerOwner(localPort, static_cast<std::uint16_t>(port), &owner), expected);
    return owner;
}

TEST(LoopbackSocketOwner, OurListenerAndTheConnectionItAccepted)
{
    // With :: the listener and the accepted socket are AF_INET6 while the client stays AF_INET, so
    // the lookup has to find an IPv4 connection's far end in either family.
    for (const bool dualStack : {false, true})
    {
        SCOPED_TRACE(dualStack ? "listening on ::" : "listening on 127.0.0.1");
        int listener = -1;
        const int port = Listen(&listener, dualStack);
        ASSERT_GT(port, 0);
        uid_t owner = 12345;
        ASSERT_EQ(FindLoopbackListenerOwner(static_cast<std::uint16_t>(port), ::geteuid(), &owner),
                  SOCKETOWNER_FOUND);
        EXPECT_EQ(owner, ::geteuid());

        std::uint16_t localPort = 0;
        const int client = Connect(port, &localPort);
        ASSERT_GE(client, 0);
        // The handshake is finished in the listener's backlog, so the connection exists although
        // no process has a descriptor for it yet; the listener's owner must be given.
        EXPECT_EQ(PeerOwner(localPort, port, SOCKETOWNER_FOUND), ::geteuid()) << "before accept()";
        const int accepted = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        EXPECT_EQ(PeerOwner(localPort, port, SOCKETOWNER_FOUND), ::geteuid()) << "once accepted";
        (void)PeerOwner(localPort, port == 65535 ? 1 : port + 1, SOCKETOWNER_NONE);
        // 65535 is the last port: adding 1 would be cut to 0 by the 16-bit parameter, so 1 is used
        // instead.
        EXPECT_EQ(PeerOwner(localPort == 65535 ? 1 : localPort + 1, port, SOCKETOWNER_FOUND), ::geteuid())
            << "with no such connection, the listener that would take it";
        ::close(listener);
        (void)PeerOwner(localPort == 65535 ? 1 : localPort + 1, port, SOCKETOWNER_NONE);
        // The far end closed first and lingers in TIME_WAIT once ours is closed too.
        ::close(accepted);
        ::close(client);
        (void)PeerOwner(localPort, port, SOCKETOWNER_NONE);
        // The connection left in TIME_WAIT still uses the listener's port but does not listen, so
        // it must not be taken for a listener.
        EXPECT_EQ(FindLoopbackListenerOwner(static_cast<std::uint16_t>(port), ::geteuid(), &owner),
                  SOCKETOWNER_NONE);
    }
}

TEST(LoopbackSocketOwner, AnotherUsersListenerAndConnectionAreTold)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "playing another user needs root";
    }
    // One pipe for each direction, both open before the stranger starts because its function uses
    // their ends. The port comes back first, one byte then allows accept(), and a second write of
    // the port says that accept() is done.
    int toTest[2];
    int toStranger[2];
    ASSERT_EQ(::pipe(toTest), 0);
    ASSERT_EQ(::pipe(toStranger), 0);
    TestSupport::StartedUser stranger(kStranger, [&] {
        int fd = -1;
        // Written even when it is -1, so the test's read returns and its check of the port fails
        // instead of waiting.
        const int port = Listen(&fd);
        (void)!::write(toTest[1], &port, sizeof port);
        char go = 0;
        // Blocks until the test has looked at the connection, so "before accept()" does not depend
        // on timing.
        if (::read(toStranger[0], &go, 1) != 1 || ::accept(fd, nullptr, nullptr) < 0)
        {
            return false;
        }
        (void)!::write(toTest[1], &port, sizeof port);
        ::pause();
        // pause() above keeps the process alive, and with it the listener and the accepted socket
        // that the last lookup needs.
        return true;
    });
    int port = 0;
    ASSERT_EQ(::read(toTest[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ASSERT_GT(port, 0);
    uid_t owner = 0;
    // The id passed in is the test's own, yet the stranger's is expected back: the argument does
    // not limit the search to that user.
    EXPECT_EQ(FindLoopbackListenerOwner(static_cast<std::uint16_t>(port), ::geteuid(), &owner), SOCKETOWNER_FOUND);
    EXPECT_EQ(owner, kStranger);
    std::uint16_t localPort = 0;
    const int client = Connect(port, &localPort);
    ASSERT_GE(client, 0);
    // The asking side is root here, so an owner taken from the wrong end would be 0 and not 4242.
    EXPECT_EQ(PeerOwner(localPort, port, SOCKETOWNER_FOUND), kStranger) << "before accept()";
    ASSERT_EQ(::write(toStranger[1], "a", 1), 1);
    // Only the arrival matters: the same port is sent again once the connection is accepted.
    ASSERT_EQ(::read(toTest[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    EXPECT_EQ(PeerOwner(localPort, port, SOCKETOWNER_FOUND), kStranger) << "once accepted";
    ::close(client);
    stranger.Stop();
    for (const int fd : {toTest[0], toTest[1], toStranger[0], toStranger[1]})
    {
        ::close(fd);
    }
}
} // namespace
