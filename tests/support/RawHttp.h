#pragma once
// HTTP exchanges over a plain socket on 127.0.0.1, for tests that must see the bytes on
// the wire: what a server sent before it closed, reset or stalled, and when.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TestSupport
{
struct RawReply
{
    bool connected = false;
    std::string bytes;   // everything received
    bool closed = false; // the server closed the connection (end of stream)
    bool reset = false;  // the connection was reset
    bool timedOut = false;
    // (time since the request went out, bytes received by then), one entry per read.
    std::vector<std::pair<std::chrono::milliseconds, std::size_t>> arrivals;

    // When at least count bytes had arrived; the timeout when they never did.
    [[nodiscard]] std::chrono::milliseconds TimeOfByte(std::size_t count) const;
};

// Sends request as it stands and reads until the server closes, resets, or timeout passes
// (or, with stopAfter non-zero, until that many bytes are in).
RawReply RawHttpExchange(int port, std::string_view request, std::chrono::milliseconds timeout,
                         std::size_t stopAfter = 0);

// A response split into its parts; status -1 when the bytes do not begin with a status
// line and a complete head.
struct ParsedResponse
{
    int status = -1;
    std::vector<std::pair<std::string, std::string>> headers; // in wire order
    std::string body;                                         // everything after the head, as received
    std::size_t headLength = 0;                               // bytes up to and including the empty line

    // The first value of a header, compared without regard to case; empty when absent.
    [[nodiscard]] std::string Header(std::string_view name) const;
    [[nodiscard]] bool HasHeader(std::string_view name) const;
};

ParsedResponse ParseResponse(std::string_view bytes);
} // namespace TestSupport
