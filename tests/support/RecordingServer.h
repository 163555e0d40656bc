/*
 * Runs a small accept loop in a child process of another user and passes its findings to the test
 * through a pipe. The constructor forks the child and blocks until it has told its port. The child
 * serves one connection at a time and reports on it before it accepts the next, so reports keep
 * the order of acceptance. ReceivedBeforeSentinel then makes a connection of its own and collects
 * counts until that connection's report turns up; the destructor kills the child.
 */
#pragma once
// A server of another local user (tests/support/OtherUser.h): a TCP listener on 127.0.0.1
// at an ephemeral port, or a Unix socket at a path. For each connection, in the order
// they came, it reports how many bytes it received; the test's own sentinel connection,
// made once the code under test is done, marks the end of what that code sent. The
// tests that play a stranger at the Agent's address use it. Needs root.

#include "tests/support/OtherUser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace TestSupport
{
class RecordingServer
{
public:
    explicit RecordingServer(uid_t user, const std::string& socketPath = "") : m_path(socketPath)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_reports) != 0)
        {
            return;
        }
        m_pid = StartAsUser(user, [&] {
            // The socket is made here, in the child, after the change of user, so that a Unix
            // socket file belongs to that user. If that fails, -1 goes out as the port and accept
            // on -1 ends the child.
            const int listener = Listen();
            int port = listener < 0 ? -1 : BoundPort(listener);
            (void)!::write(ready[1], &port, sizeof port);
            for (;;)
            {
                const int client = ::accept(listener, nullptr, nullptr);
                if (client < 0)
                {
                    return false;
                }
                long bytes = 0;
                char first = 0;
                char buffer[4096];
                pollfd entry{client, POLLIN, 0};
                // Reading stops at end of stream, on an error, or after five seconds of silence,
                // so a client that leaves its connection open and idle delays later reports but
                // does not block them for good.
                while (::poll(&entry, 1, 5000) == 1)
                {
                    const ssize_t n = ::read(client, buffer, sizeof buffer);
                    if (n <= 0)
                    {
                        break;
                    }
                    first = bytes == 0 ? buffer[0] : first;
                    bytes += n;
                }
                ::close(client);
                const long report[2] = {bytes, first};
                (void)!::write(m_reports[1], report, sizeof report);
            }
        });
        ::close(ready[1]);
        // The parent's write end is closed by now, so a child that dies before writing gives end
        // of file here instead of an endless wait, and the port is -1.
        if (::read(ready[0], &m_port, sizeof m_port) != static_cast<ssize_t>(sizeof m_port))
        {
            m_port = -1;
        }
        ::close(ready[0]);
        ::close(m_reports[1]);
    }
    ~RecordingServer()
    {
        StopUser(m_pid);
        ::close(m_reports[0]);
    }

    [[nodiscard]] int Port() const { return m_port; }

    // The byte counts of every connection before the sentinel, which this sends now.
    [[nodiscard]] std::vector<long> ReceivedBeforeSentinel() const
    {
        const int fd = m_path.empty() ? ::socket(AF_INET, SOCK_STREAM, 0) : ::socket(AF_UNIX, SOCK_STREAM, 0);
        bool connected = false;
        if (m_path.empty())
        {
            sockaddr_in address = Loopback(m_port);
            connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        else
        {
            sockaddr_un address = UnixAddress(m_path);
            connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        EXPECT_TRUE(connected);
        EXPECT_EQ(::write(fd, &kSentinel, 1), 1);
        ::close(fd);
        std::vector<long> counts;
        for (;;)
        {
            long report[2] = {};
            pollfd entry{m_reports[0], POLLIN, 0};
            // Waits up to 20 seconds per report. When the child has died no write end is left and
            // read returns 0, which counts as failure too.
            if (::poll(&entry, 1, 20000) != 1 || ::read(m_reports[0], report, sizeof report) != sizeof report)
            {
                ADD_FAILURE() << "the sentinel never arrived";
                return counts;
            }
            // The sentinel's report is one byte long with 'S' first. If the code under test made
            // two connections, sending 10 bytes and none, the reports are 10, 0 and the
            // sentinel's, and the counts are 10 and 0.
            if (report[0] == 1 && report[1] == kSentinel)
            {
                return counts;
            }
            counts.push_back(report[0]);
        }
    }

private:
    static constexpr char kSentinel = 'S';

    static sockaddr_in Loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        return address;
    }
    static sockaddr_un UnixAddress(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the array is copied and the array was zeroed, so the path keeps its
        // terminator.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }
    int Listen() const
    {
        int fd = -1;
        if (m_path.empty())
        {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = Loopback(0);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            {
                return -1;
            }
        }
        else
        {
            fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = UnixAddress(m_path);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            {
                return -1;
            }
        }
        return ::listen(fd, 8) == 0 ? fd : -1;
    }
    int BoundPort(int fd) const
    {
        if (!m_path.empty())
        {
            // A Unix socket has no port; 0 keeps it apart from -1, which means failure.
            return 0;
        }
        sockaddr_in address{};
        socklen_t length = sizeof address;
        return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : -1;
    }

    std::string m_path;
    pid_t m_pid = -1;
    int m_port = -1;
    int m_reports[2] = {-1, -1};
};
} // namespace TestSupport
