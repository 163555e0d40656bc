#pragma once
// One reply the peer gives to a request: status, headers, where the body comes from,
// and how it is delivered (delays, a stall, a short body, a dropped connection). The
// peer's own serving of files and generated content is the default reply; scripts
// (ScriptTable.h) hold sequences of scripted ones.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace HttpPeer
{
enum BodySource
{
    BODY_NONE,      // no body
    BODY_BYTES,     // Reply::bytes
    BODY_GENERATED, // Reply::generatedSize bytes of GeneratedContent.h
    BODY_RESOURCE,  // whatever the path serves unscripted: a file under the root or generated content
};

enum DropKind
{
    DROP_NONE,
    DROP_CLOSE, // close the connection without a reply
    DROP_RESET, // the same with a TCP reset
};

struct Reply
{
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    BodySource body = BODY_NONE;
    std::string bytes;
    std::uint64_t generatedSize = 0;
    bool ranges = false;  // a 200 reply honours Range (BODY_RESOURCE does unless ignoreRange)
    bool ignoreRange = false; // BODY_RESOURCE: the whole resource with 200, like a server without Range support
    bool chunked = false; // chunked transfer coding instead of Content-Length
    std::uint32_t delayMs = 0;
    std::optional<std::uint64_t> stallAfter; // body bytes sent before a pause of stallMs
    std::uint32_t stallMs = 0;
    std::optional<std::uint64_t> truncateAt; // body bytes sent before the connection closes
    std::uint64_t rate = 0; // body bytes per second at most (a slow link); 0 = as fast as it goes
    DropKind drop = DROP_NONE;
    std::uint64_t times = 0; // uses before the next reply of the script; 0 = no limit
};

// The replies for one exact request path, used in order.
struct Script
{
    std::string path;
    std::vector<std::shared_ptr<const Reply>> replies;
};
} // namespace HttpPeer
