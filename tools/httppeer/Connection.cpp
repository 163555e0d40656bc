/*
 * Carries bytes between a socket and the HTTP library with bounded, interruptible waits. Reads,
 * writes and the wait for a new request all go through Wait, which polls, and then use
 * non-blocking calls, so a false wake-up cannot hang a worker. Input passes through one buffer
 * whose unread part lies between m_begin and m_end; it has to be checked before polling, because
 * poll knows nothing of bytes already taken from the socket. Discard only sets flags, and the
 * destructor carries out the chosen way of closing.
 */
#include "tools/httppeer/Connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace HttpPeer
{
namespace
{
// Bounds how long a stop request can go unnoticed during a wait, whatever the full timeout is.
constexpr int kSliceMs = 50;

// Reports IPv4 addresses only; a failed call or another family gives an empty ip and port -1.
void Address(int socket, bool remote, std::string& ip, int& port)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    const int result = remote ? getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
                              : getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    char text[INET_ADDRSTRLEN] = {};
    if (result != 0 || address.sin_family != AF_INET ||
        !inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)))
    {
        ip.clear();
        port = -1;
        return;
    }
    ip = text;
    port = ntohs(address.sin_port);
}
} // namespace

Connection::Connection(int socket, Limits limits, const std::atomic<bool>& stopping)
    : m_socket(socket), m_limits(limits), m_stopping(stopping)
{
}

Connection::~Connection()
{
    if (m_reset)
    {
        // Lingering with a zero timeout makes close drop unsent data and send a reset instead of
        // the normal FIN.
        const linger abort{1, 0};
        setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    }
    else
    {
        shutdown(m_socket, SHUT_WR);
    }
    close(m_socket);
}

bool Connection::Wait(short events, int timeoutMs) const
{
    // The deadline is fixed once, so interrupted polls and repeated slices do not extend the wait.
    // A timeout of 0 returns false without polling.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
        {
            return false;
        }
        pollfd descriptor{m_socket, events, 0};
        const int ready = poll(&descriptor, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
        if (ready > 0)
        {
            // Readable also covers a closed peer or an error: the read or write that follows tells.
            return true;
        }
        if (ready < 0 && errno != EINTR)
        {
            return false;
        }
        // A stopping peer still finishes what can go at once, but waits for nothing.
        if (m_stopping.load(std::memory_order_relaxed))
        {
            return false;
        }
    }
}

bool Connection::is_readable() const
{
    // Buffered bytes count as readable even when the socket itself has nothing new.
    return m_begin < m_end || Wait(POLLIN, m_limits.readTimeoutMs);
}

bool Connection::is_writable() const
{
    return !m_discard && Wait(POLLOUT, m_limits.writeTimeoutMs);
}

// Returns 0 when the client has closed its side and -1 on a timeout, stop or error. It may return
// fewer bytes than asked for, since it hands out what is buffered without waiting for more.
ssize_t Connection::read(char* ptr, size_t size)
{
    while (m_begin == m_end)
    {
        if (!Wait(POLLIN, m_limits.readTimeoutMs))
        {
            return -1;
        }
        const ssize_t received = recv(m_socket, m_buffer, sizeof(m_buffer), MSG_DONTWAIT);
        if (received > 0)
        {
            m_begin = 0;
            m_end = static_cast<std::size_t>(received);
        }
        else if (received == 0)
        {
            return 0;
        }
        else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
        {
            return -1;
        }
    }
    const std::size_t n = std::min(size, m_end - m_begin);
    std::memcpy(ptr, m_buffer + m_begin, n);
    m_begin += n;
    return static_cast<ssize_t>(n);
}

// Sends everything or returns -1, in which case part of the data may already have gone out. The
// timeout applies to each wait, so a slow client that keeps accepting data can take longer in
// total.
ssize_t Connection::write(const char* ptr, size_t size)
{
    std::size_t sent = 0;
    while (sent < size)
    {
        if (m_discard || !Wait(POLLOUT, m_limits.writeTimeoutMs))
        {
            return -1;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE.
        const ssize_t n = send(m_socket, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
        {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            {
                continue;
            }
            return -1;
        }
        sent += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const
{
    Address(m_socket, true, ip, port);
}

void Connection::get_local_ip_and_port(std::string& ip, int& port) const
{
    Address(m_socket, false, ip, port);
}

bool Connection::WaitForRequest(int timeoutMs)
{
    if (m_begin < m_end)
    {
        return true;
    }
    if (!Wait(POLLIN, timeoutMs))
    {
        return false;
    }
    char byte;
    // A closed socket also polls as readable, so one byte is peeked at to tell the cases apart.
    // Peeking leaves it in the socket for the next read.
    return recv(m_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void Connection::Discard(bool reset)
{
    m_discard = true;
    m_reset = reset;
}
} // namespace HttpPeer
