/*
 * Sends raw request bytes to a loopback port, logs how and when the answer comes in, and splits an
 * answer into status, headers and body. RawHttpExchange fills a RawReply whose flags tell how the
 * reading ended; TimeOfByte searches the arrivals it recorded. ParseResponse works on bytes alone,
 * so it can take those of a RawReply, and Header and HasHeader search its result.
 */
#include "tests/support/RawHttp.h"

#include "tools/httppeer/AsciiCase.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace TestSupport
{
std::chrono::milliseconds RawReply::TimeOfByte(std::size_t count) const
{
    // The totals grow from entry to entry, so the first that reaches count is the earliest. With
    // entries (5 ms, 100) and (9 ms, 250), count 101 gives 9 ms; count 251 gives the largest
    // duration there is.
    for (const auto& [when, total] : arrivals)
    {
        if (total >= count)
        {
            return when;
        }
    }
    return std::chrono::milliseconds::max();
}

RawReply RawHttpExchange(int port, std::string_view request, std::chrono::milliseconds timeout,
                         std::size_t stopAfter)
{
    RawReply reply;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return reply;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        close(fd);
        return reply;
    }
    reply.connected = true;
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (sent < request.size())
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test; the loop below still reads what the server sent.
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
        {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    const auto deadline = start + timeout;
    char buffer[64 * 1024];
    for (;;)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
        {
            reply.timedOut = true;
            break;
        }
        pollfd descriptor{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The cast drops fractions of a millisecond; adding 1 keeps the last wait from becoming a
        // zero-length poll that spins. Both a timeout and a poll error go back to the deadline
        // check.
        if (poll(&descriptor, 1, static_cast<int>(left) + 1) <= 0)
        {
            continue;
        }
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n == 0)
        {
            reply.closed = true;
            break;
        }
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            reply.reset = errno == ECONNRESET;
            break;
        }
        reply.bytes.append(buffer, static_cast<std::size_t>(n));
        reply.arrivals.emplace_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start),
            reply.bytes.size());
        if (stopAfter != 0 && reply.bytes.size() >= stopAfter)
        {
            break;
        }
    }
    close(fd);
    return reply;
}

std::string ParsedResponse::Header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
    {
        if (HttpPeer::EqualsIgnoringAsciiCase(key, name))
        {
            return value;
        }
    }
    return std::string();
}

bool ParsedResponse::HasHeader(std::string_view name) const
{
    for (const auto& header : headers)
    {
        if (HttpPeer::EqualsIgnoringAsciiCase(header.first, name))
        {
            return true;
        }
    }
    return false;
}

ParsedResponse ParseResponse(std::string_view bytes)
{
    ParsedResponse response;
    const std::size_t end = bytes.find("\r\n\r\n");
    // Twelve bytes are the least that hold the status digits, at offsets 9 to 11.
    if (end == std::string_view::npos || !bytes.starts_with("HTTP/1.") || bytes.size() < 12)
    {
        return response;
    }
    std::size_t line = bytes.find("\r\n");
    const std::string statusText(bytes.substr(9, 3));
    std::size_t at = line + 2;
    // For a 15-byte status line and the header "A: b", at starts at 17, end is 21 and the loop
    // stops at 23. Without headers end is 15, so at is already end + 2.
    while (at < end + 2)
    {
        const std::size_t next = bytes.find("\r\n", at);
        const std::string_view header = bytes.substr(at, next - at);
        const std::size_t colon = header.find(':');
        if (colon != std::string_view::npos)
        {
            std::size_t valueStart = colon + 1;
            while (valueStart < header.size() && header[valueStart] == ' ')
            {
                ++valueStart;
            }
            response.headers.emplace_back(std::string(header.substr(0, colon)),
                                          std::string(header.substr(valueStart)));
        }
        at = next + 2;
    }
    response.status = std::atoi(statusText.c_str());
    response.headLength = end + 4;
    response.body = std::string(bytes.substr(end + 4));
    return response;
}
} // namespace TestSupport
