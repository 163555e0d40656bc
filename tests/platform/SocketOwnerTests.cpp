// The owners of loopback sockets from the kernel's tables: the table lines, and real
// listeners and connections of this test and of another user.
#include "platform/SocketOwner.h"

#include "tests/support/OtherUser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace Halvorne::Platform;

namespace
{
constexpr uid_t kStranger = 4242;

TEST(TcpSocketLine, FieldsOfBothTablesAndWhatIsRefused)
{
    struct Case
    {
        const char* line;
        bool parsed;
        bool ipv6 = false;
        std::uint16_t localPort = 0;
        std::uint16_t remotePort = 0;
        unsigned state = 0;
        uid_t owner = 0;
    } cases[] = {
        {"   0: 0100007F:0460 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 12345 1 "
         "0000000000000000 100 0 0 10 0",
         true, false, 1120, 0, 0x0A, 1001},
        {"  12: 0100007F:0460 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 99 1",
         true, false, 1120, 54321, 0x01, 0},
        {"   3: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A "
         "00000000:00000000 00:00000000 00000000  4242        0 777 1",
         true, true, 8080, 0, 0x0A, 4242},
        {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode", false},
        {"", false},
        {"   0: 0100007F:0460 00000000:0000 0A", false},                                   // cut short
        {"   0: 0100007G:0460 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0", false}, // no hex
        {"   0: 0100007F:10460 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0", false}, // port too long
        {"   0: 0100007F:0460 00000000000000000000000000000000:0000 0A 0:0 0:0 0 0", false}, // mixed families
        {"   0: 0100007F:0460 00000000:0000 0A 00000000:00000000 00:00000000 00000000 99999999999", false},
        {"   0: 0100007F:0460 00000000:0000 0A 00000000:00000000 00:00000000 00000000 -1", false},
        {"x: 0100007F:0460 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        TcpSocketEntry entry;
        ASSERT_EQ(ParseTcpSocketLine(c.line, &entry), c.parsed);
        if (!c.parsed)
        {
            continue;
        }
        EXPECT_EQ(entry.ipv6, c.ipv6);
        EXPECT_EQ(entry.localPort, c.localPort);
        EXPECT_EQ(entry.remotePort, c.remotePort);
        EXPECT_EQ(entry.state, c.state);
        EXPECT_EQ(entry.owner, c.owner);
    }
}

TEST(TcpSocketLine, LoopbackEnds)
{
    TcpSocketEntry v4;
    ASSERT_TRUE(ParseTcpSocketLine(
        "0: 0100007F:0460 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0", &v4));
    EXPECT_TRUE(IsLoopbackEnd(v4, true, false));
    EXPECT_FALSE(IsLoopbackEnd(v4, false, false)) << "0.0.0.0 is no peer";
    EXPECT_TRUE(IsLoopbackEnd(v4, false, true)) << "but any address takes loopback connections";
    TcpSocketEntry other;
    ASSERT_TRUE(ParseTcpSocketLine(
        "0: 0200007F:0460 0A000001:0000 0A 00000000:00000000 00:00000000 00000000 0", &other));
    EXPECT_FALSE(IsLoopbackEnd(other, true, true)) << "127.0.0.2 does not take 127.0.0.1's connections";
    TcpSocketEntry mapped;
    ASSERT_TRUE(ParseTcpSocketLine("0: 0000000000000000FFFF00000100007F:0460 "
                                   "00000000000000000000000001000000:0000 0A 0:0 0:0 0 0",
                                   &mapped));
    EXPECT_TRUE(IsLoopbackEnd(mapped, true, false)) << "::ffff:127.0.0.1";
    EXPECT_FALSE(IsLoopbackEnd(mapped, false, true)) << "::1 takes no IPv4 connection";
}

// A listening loopback socket on an ephemeral port; its port.
int Listen(int* fd)
{
    *fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (*fd < 0 || ::bind(*fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(*fd, 4) != 0 ||
        ::getsockname(*fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        return -1;
    }
    return ntohs(address.sin_port);
}

TEST(LoopbackSocketOwner, OurListenerAndTheConnectionItAccepted)
{
    int listener = -1;
    const int port = Listen(&listener);
    ASSERT_GT(port, 0);
    uid_t owner = 12345;
    ASSERT_EQ(FindLoopbackListenerOwner(static_cast<std::uint16_t>(port), ::geteuid(), &owner), SOCKETOWNER_FOUND);
    EXPECT_EQ(owner, ::geteuid());

    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto localPort = ntohs(address.sin_port);
    owner = 12345;
    EXPECT_EQ(FindLoopbackPeerOwner(localPort, static_cast<std::uint16_t>(port), &owner), SOCKETOWNER_FOUND)
        << "the accepted socket is listed before accept()";
    EXPECT_EQ(owner, ::geteuid());
    EXPECT_EQ(FindLoopbackPeerOwner(localPort, static_cast<std::uint16_t>(port == 65535 ? 1 : port + 1), &owner),
              SOCKETOWNER_NONE);
    ::close(client);
    ::close(listener);
    EXPECT_EQ(FindLoopbackListenerOwner(static_cast<std::uint16_t>(port), ::geteuid(), &owner), SOCKETOWNER_NONE);
}

TEST(LoopbackSocketOwner, AnotherUsersListenerIsTold)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "playing another user needs root";
    }
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t stranger = TestSupport::StartAsUser(kStranger, [&] {
        int fd = -1;
        const int port = Listen(&fd);
        (void)!::write(pipeFds[1], &port, sizeof port);
        ::pause();
        return true;
    });
    int port = 0;
    ASSERT_EQ(::read(pipeFds[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ASSERT_GT(port, 0);
    uid_t owner = 0;
    EXPECT_EQ(FindLoopbackListenerOwner(static_cast<std::uint16_t>(port), ::geteuid(), &owner), SOCKETOWNER_FOUND);
    EXPECT_EQ(owner, kStranger);
    TestSupport::StopUser(stranger);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}
} // namespace
