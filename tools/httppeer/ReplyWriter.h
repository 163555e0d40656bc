#pragma once
// Turns a reply, with its body resolved, into the server library's response: status,
// headers, Range handling, and a body provider that streams in large chunks and applies
// the reply's stall and truncation. Nothing is read into memory whole.

#include "tools/httppeer/Reply.h"
#include "tools/httppeer/Resource.h"

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace HttpPeer
{
// Pauses the calling thread for ms milliseconds; false when the peer is stopping (so
// Pause(0) tells whether it still runs).
using Pause = std::function<bool(std::uint32_t ms)>;

// reply gives status, headers and delivery; body is its resolved body (nothing for none).
// Range is honoured when ranges is set and the status is 200.
void WriteReply(const httplib::Request& request, httplib::Response& response, const Reply& reply,
                const std::optional<Body>& body, bool ranges, const Pause& pause);
} // namespace HttpPeer
