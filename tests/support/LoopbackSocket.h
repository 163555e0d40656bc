#pragma once
// A TCP socket of the test's own on 127.0.0.1 at an ephemeral port. Listening, the kernel
// takes connections into its queue whether anyone accepts them or not, so a client's
// request goes out and no answer ever comes: a peer that takes requests and is silent (or
// one the test serves itself by accepting). Bound but not listening, it refuses every
// connection. Closed with the object.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport
{
class LoopbackSocket
{
public:
    explicit LoopbackSocket(bool listening = true)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            (!listening || listen(m_fd, 16) == 0) &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            m_port = ntohs(address.sin_port);
        }
    }
    ~LoopbackSocket()
    {
        if (m_fd >= 0)
        {
            close(m_fd);
        }
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    [[nodiscard]] int Fd() const { return m_fd; }
    // 0 when the socket could not be made.
    [[nodiscard]] int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port of 127.0.0.1 free a moment ago, for a server program that binds it itself
// (another program may take it first: such a start is tried again); 0 when none.
inline int FreeLoopbackPort()
{
    return LoopbackSocket(false).Port();
}

// Whether something accepts connections at port of 127.0.0.1 now.
inline bool LoopbackAccepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}
} // namespace TestSupport
