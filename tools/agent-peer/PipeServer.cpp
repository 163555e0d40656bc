/*
 * Serves requests over Unix stream sockets, with one listening thread per path and one thread per
 * connection. A connection carries any number of requests in turn: a four-byte length and a
 * message come in, the parsed request goes to the shared Handler, and its reply goes back as a
 * frame of the same kind. Threads learn of a stop by looking at m_stop between short waits. Stop
 * can therefore join them before it closes the sockets and removes their paths.
 */
#include "tools/agent-peer/PipeServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdint>

namespace AgentPeer
{
namespace
{
// Returns false when the other side closes or on an error. The receive timeout set by
// ServeConnection counts as one, so a message that stalls for a second midway ends the connection.
// A size of 0 succeeds without reading.
bool ReadExactly(int fd, char* data, std::size_t size)
{
    std::size_t have = 0;
    while (have < size)
    {
        const ssize_t n = recv(fd, data + have, size - have, 0);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        have += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size())
    {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE,
        // which by default ends the process; this way it is a plain error.
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// 67108864 bytes, checked before the message buffer is allocated.
constexpr std::uint32_t kMaxRequest = 64u << 20;
} // namespace

// Splits a message of method, path, headers and body, each ended by a NUL. Only the first three
// NULs are searched for and the last byte is checked, so the body may contain NULs itself. On
// failure out may be partly filled.
bool ParsePipeRequest(const std::string& message, Request& out)
{
    const std::size_t methodEnd = message.find('\0');
    if (methodEnd == std::string::npos)
    {
        return false;
    }
    const std::size_t pathEnd = message.find('\0', methodEnd + 1);
    if (pathEnd == std::string::npos)
    {
        return false;
    }
    const std::size_t headersEnd = message.find('\0', pathEnd + 1);
    if (headersEnd == std::string::npos || message.empty() || message.back() != '\0')
    {
        return false;
    }
    out.transport = "pipe";
    out.method = message.substr(0, methodEnd);
    out.path = message.substr(methodEnd + 1, pathEnd - methodEnd - 1);
    const std::string headers = message.substr(pathEnd + 1, headersEnd - pathEnd - 1);
    for (std::size_t at = 0; at < headers.size();)
    {
        const std::size_t end = headers.find('\n', at);
        if (end == std::string::npos)
        {
            return false; // every header line ends in a line feed
        }
        const std::string line = headers.substr(at, end - at);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
        {
            return false;
        }
        // The value is all that follows the first colon, leading blanks included, so a token sent
        // after a blank will not match in Handle. A repeated name keeps its last value.
        out.headers[line.substr(0, colon)] = line.substr(colon + 1);
        at = end + 1;
    }
    // The 2 stands for the NUL before the body and the one after it. With method POST, path "/a",
    // one header line "H:1" and body "{}", headersEnd is 12 and the size 16, which leaves 2 bytes.
    out.body = message.substr(headersEnd + 1, message.size() - headersEnd - 2);
    return true;
}

PipeServer::PipeServer(Handler& handler, std::vector<std::string> paths) : m_handler(handler), m_paths(std::move(paths)) {}

PipeServer::~PipeServer()
{
    Stop();
}

// Opens every socket before it starts a thread, so a failure returns with none running. Sockets
// opened up to then stay in m_listeners for Stop to close.
bool PipeServer::Start()
{
    for (const std::string& path : m_paths)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The equal case is refused too, because the closing NUL needs a byte of its own.
        if (path.size() >= sizeof address.sun_path)
        {
            return false;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // A socket file left by an earlier run would make bind fail.
        unlink(path.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0)
        {
            if (fd >= 0)
            {
                close(fd);
            }
            return false;
        }
        m_listeners.push_back(fd);
    }
    for (const int fd : m_listeners)
    {
        m_threads.emplace_back([this, fd] { Serve(fd); });
    }
    return true;
}

// Threads are joined before the sockets are closed, so none polls a descriptor that is gone. Hold
// watches the handler's stop flag, not m_stop, so a held reply ends early only if the handler was
// told to stop as well.
void PipeServer::Stop()
{
    m_stop = true;
    for (std::thread& thread : m_threads)
    {
        thread.join();
    }
    m_threads.clear();
    for (const int fd : m_listeners)
    {
        close(fd);
    }
    m_listeners.clear();
    for (const std::string& path : m_paths)
    {
        unlink(path.c_str());
    }
}

void PipeServer::Serve(int listenFd)
{
    std::vector<std::thread> connections;
    while (!m_stop)
    {
        pollfd entry{listenFd, POLLIN, 0};
        // Waits at most 50 ms, so m_stop is seen soon even when nobody connects.
        if (poll(&entry, 1, 50) != 1)
        {
            continue;
        }
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
        {
            connections.emplace_back([this, fd] { ServeConnection(fd); });
        }
    }
    for (std::thread& thread : connections)
    {
        thread.join();
    }
}

void PipeServer::ServeConnection(int fd)
{
    timeval limit{1, 0}; // reads wake up every second to see whether the peer stops
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    while (!m_stop)
    {
        char header[4];
        std::size_t have = 0;
        bool closed = false;
        while (have < sizeof header && !m_stop)
        {
            const ssize_t n = recv(fd, header + have, sizeof header - have, 0);
            if (n > 0)
            {
                have += static_cast<std::size_t>(n);
            }
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            {
                closed = true;
                break;
            }
        }
        if (closed || m_stop)
        {
            break;
        }
        std::uint32_t length;
        std::memcpy(&length, header, sizeof length);
        if (length > kMaxRequest)
        {
            break;
        }
        std::string message(length, '\0');
        if (!ReadExactly(fd, message.data(), length))
        {
            break;
        }
        Request request;
        Reply reply;
        if (!ParsePipeRequest(message, request))
        {
            // The message was read whole, so the next one starts at the right byte and the
            // connection can go on.
            reply.status = 400;
            reply.body = "{}";
        }
        else
        {
            reply = m_handler.Handle(request);
        }
        // The delay comes before the drop, so a dropped reply can also close late.
        if ((reply.delayMs > 0 && !m_handler.Hold(reply.delayMs)) || reply.drop)
        {
            break;
        }
        const std::string body = BodyOf(reply);
        std::string frame;
        // Counts the status, the body and the closing NUL, but not itself: a body of "{}" gives 7,
        // in a frame of 11 bytes.
        const std::uint32_t replyLength = static_cast<std::uint32_t>(4 + body.size() + 1);
        frame.append(reinterpret_cast<const char*>(&replyLength), 4);
        const std::uint32_t status = static_cast<std::uint32_t>(reply.status);
        // Lowest byte first on any machine: 404 goes out as 0x94, 0x01, 0, 0.
        for (int shift = 0; shift < 32; shift += 8)
        {
            frame.push_back(static_cast<char>((status >> shift) & 0xFF));
        }
        frame.append(body);
        frame.push_back('\0');
        if (!WriteAll(fd, frame))
        {
            break;
        }
    }
    close(fd);
}
} // namespace AgentPeer
