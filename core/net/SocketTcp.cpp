// IPv4 TCP sockets: create, connect, listen, accept, close and blocking mode.
#include "core/net/Socket.h"

#include "core/net/SocketPoll.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>

namespace Halvorne::Socket
{
namespace
{
// Best effort, like the system's own defaults: a size the system refuses is no failure.
void ApplyBufferSize(int fd, int option, int size)
{
    if (size < 0)
    {
        return;
    }
    const int wanted = size == 0 ? kDefaultBufferSize : size;
    int current = 0;
    socklen_t length = sizeof current;
    // A size already in force is left alone.
    if (getsockopt(fd, SOL_SOCKET, option, &current, &length) == 0 && current == wanted)
    {
        return;
    }
    (void)setsockopt(fd, SOL_SOCKET, option, &wanted, sizeof wanted);
}

bool SetFlag(int fd, bool nonBlocking)
{
    // The current flags are read first so that changing O_NONBLOCK keeps the others.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
    {
        return false;
    }
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

// Closes *fd keeping errno, and records the code of the failure.
bool FailAndClose(int* fd, int code)
{
    (void)Close(fd);
    SetLastError(code);
    return false;
}

sockaddr_in ToSystemAddress(const Address& address)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    // Port and address are already in network order on both sides, so neither is swapped.
    result.sin_port = address.port;
    result.sin_addr.s_addr = address.ip;
    return result;
}
} // namespace

bool CreateTcpSocket(int* fd, int receiveBuffer, int sendBuffer)
{
    *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (*fd < 0)
    {
        *fd = -1;
        SetLastError(SOCKET_ERROR_CREATE);
        return false;
    }
    // The sizes are set before any connect or listen, because TCP settles its window scaling
    // during the handshake.
    ApplyBufferSize(*fd, SO_RCVBUF, receiveBuffer);
    ApplyBufferSize(*fd, SO_SNDBUF, sendBuffer);
    return true;
}

bool Connect(const Address* address, int* fd, int receiveBuffer, int sendBuffer, bool blocking)
{
    if (!CreateTcpSocket(fd, receiveBuffer, sendBuffer))
    {
        return false;
    }
    if (!(blocking ? SetBlocking(*fd) : SetNonBlocking(*fd)))
    {
        // SetBlocking or SetNonBlocking has already recorded which switch failed; that code is
        // passed on so that closing reports the same one.
        const int code = GetLastError();
        return FailAndClose(fd, code);
    }
    const sockaddr_in target = ToSystemAddress(*address);
    if (connect(*fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
    {
        return true;
    }
    // The last-error code is not touched here; the caller recognises this case by errno and
    // finishes with a wait and CheckConnect.
    if (errno == EINPROGRESS)
    {
        return false; // the caller waits for it; the socket stays
    }
    // An interrupted connect carries on in the kernel, so its outcome is awaited instead of
    // calling connect again. A non-blocking socket is closed below.
    if (errno == EINTR && blocking && Detail::FinishInterruptedConnect(*fd))
    {
        return true;
    }
    // Closing keeps errno, so the caller can still read the system's reason, such as ECONNREFUSED.
    return FailAndClose(fd, SOCKET_ERROR_CONNECT);
}

bool ConnectToHost(const char* host, u16 port, int* fd, int receiveBuffer, int sendBuffer, bool blocking)
{
    Address address;
    if (!GetLocalAddress(host, &address))
    {
        *fd = -1;
        SetLastError(SOCKET_ERROR_RESOLVE);
        return false;
    }
    // The resolver leaves the port 0, so it is filled in here, in network order.
    address.port = htons(port);
    return Connect(&address, fd, receiveBuffer, sendBuffer, blocking);
}

int CheckConnect(int fd, int readyBits)
{
    if ((readyBits & (SOCKET_READY_READ | SOCKET_READY_WRITE)) == 0)
    {
        return 0;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // A failed connect makes the socket ready too, so only SO_ERROR decides. Reading it clears it:
    // a second call after a failure would no longer see that error.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    {
        return -1;
    }
    if (error != 0)
    {
        errno = error;
        return -1;
    }
    return 1;
}

bool Listen(u16 port, int* fd, bool reuseAddress, int backlog, int receiveBuffer, int sendBuffer,
            bool loopbackOnly, bool nonBlocking)
{
    if (!CreateTcpSocket(fd, receiveBuffer, sendBuffer))
    {
        return false;
    }
    const int one = 1;
    // The option affects bind, so it has to be set before it.
    if (reuseAddress && setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    {
        return FailAndClose(fd, SOCKET_ERROR_REUSE);
    }
    // This covers only the listening socket; on Linux accepted sockets do not inherit the mode and
    // start out blocking.
    if (nonBlocking && !SetNonBlocking(*fd))
    {
        return FailAndClose(fd, SOCKET_ERROR_NON_BLOCKING);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // With port 0 the chosen number is not handed back; the caller has to ask the system for it.
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (bind(*fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    {
        return FailAndClose(fd, SOCKET_ERROR_BIND);
    }
    if (listen(*fd, backlog) != 0)
    {
        return FailAndClose(fd, SOCKET_ERROR_LISTEN);
    }
    return true;
}

bool Accept(int listenFd, int* fd, Address* address)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // A signal during the wait only restarts it.
    do
    {
        *fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    } while (*fd < 0 && errno == EINTR);
    if (*fd < 0)
    {
        *fd = -1;
        // A non-blocking listener with no pending connection ends here too, with errno EAGAIN.
        SetLastError(SOCKET_ERROR_ACCEPT);
        return false;
    }
    if (address != nullptr)
    {
        *address = Address{};
        address->port = peer.sin_port;
        address->ip = peer.sin_addr.s_addr;
    }
    return true;
}

bool Close(int* fd)
{
    if (*fd < 0)
    {
        return true;
    }
    // Both calls below may change errno, while FailAndClose relies on the value from the original
    // failure.
    const int savedErrno = errno;
    (void)SetFlag(*fd, false);
    // The blocking mode belongs to the open socket, so any duplicate of this descriptor is left
    // blocking as well.
    close(*fd);
    *fd = -1;
    errno = savedErrno;
    return true;
}

bool SetBlocking(int fd)
{
    // errno still holds the reason from fcntl next to the recorded code.
    if (!SetFlag(fd, false))
    {
        SetLastError(SOCKET_ERROR_BLOCKING);
        return false;
    }
    return true;
}

bool SetNonBlocking(int fd)
{
    if (!SetFlag(fd, true))
    {
        SetLastError(SOCKET_ERROR_NON_BLOCKING);
        return false;
    }
    return true;
}
} // namespace Halvorne::Socket
