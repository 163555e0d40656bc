/*
 * Turns a Reply into the library's response: status, headers and, if there is a body, a provider
 * that the library calls for its bytes. WriteReply settles the range and headers first. BodySender
 * then delivers that range piece by piece, applying the stall, the rate limit and the truncation.
 * Its offsets count from the start of the range, not of the resource. A false result from it makes
 * the library end the connection, which is how a short body or an aborted pause reaches the
 * client.
 */
#include "tools/httppeer/ReplyWriter.h"

#include "tools/httppeer/AsciiCase.h"
#include "tools/httppeer/ByteRange.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace HttpPeer
{
namespace
{
// Also the size of the buffer in Send, so no piece may be larger.
constexpr std::size_t kChunkBytes = 256 * 1024;

// Sends one range of a body, a chunk per call of the library's provider.
class BodySender
{
public:
    // The limit is capped at the range's length: truncateAt 1000 on a 400-byte range cuts nothing.
    // The announced Content-Length stays the full range, so a client can tell that a truncated
    // body is short.
    BodySender(Body body, ByteRange range, const Reply& reply, Pause pause)
        : m_body(std::move(body)), m_first(range.first), m_length(range.length),
          m_limit(reply.truncateAt ? std::min(*reply.truncateAt, range.length) : range.length),
          m_stallAfter(reply.stallAfter), m_stallMs(reply.stallMs), m_rate(reply.rate), m_pause(std::move(pause))
    {
    }

    // offset: bytes of this range already sent. False ends the connection.
    bool Send(std::uint64_t offset, httplib::DataSink& sink)
    {
        // The stall comes before the limit test, so a stall set at the truncation point still
        // happens before the connection ends. The zero pause gives the callback a chance to abort
        // between pieces.
        if (!StallIfDue(offset) || !m_pause(0))
        {
            return false;
        }
        if (offset >= m_limit)
        {
            return false; // the short body ends here
        }
        std::uint64_t end = std::min<std::uint64_t>(m_limit, offset + kChunkBytes);
        if (m_stallAfter)
        {
            // Stops the piece exactly at the stall point. A point already reached was cleared
            // above, so end remains greater than offset.
            end = std::min(end, *m_stallAfter);
        }
        if (m_rate != 0)
        {
            // A twentieth of a second's worth at a time, each sent once the link would
            // have carried it: the pace stays even.
            end = std::min(end, offset + std::max<std::uint64_t>(1, m_rate / 20));
            if (!KeepPace(offset, end))
            {
                return false;
            }
        }
        const std::size_t count = static_cast<std::size_t>(end - offset);
        // One buffer per thread, allocated on first use and then shared by the replies that thread
        // sends.
        thread_local std::vector<char> chunk(kChunkBytes);
        return m_body.Read(m_first + offset, chunk.data(), count) && sink.write(chunk.data(), count);
    }

    // A chunked body has no announced length, so the sender has to signal the end itself. A body
    // cut by m_limit fails in Send and never gets to done(), leaving the client without the final
    // chunk.
    bool SendChunked(std::uint64_t offset, httplib::DataSink& sink)
    {
        if (offset < m_length)
        {
            return Send(offset, sink);
        }
        // A stall placed exactly at the body's end holds back the final chunk.
        if (!StallIfDue(offset))
        {
            return false;
        }
        sink.done();
        return true;
    }

private:
    // Waits until the bytes up to end have taken their time at the rate.
    bool KeepPace(std::uint64_t offset, std::uint64_t end)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!m_paceStart)
        {
            m_paceStart = now;
            m_paceFrom = offset;
        }
        // Due times are measured from the first paced send, so small delays do not add up. At
        // 100000 bytes per second a piece is 5000 bytes, and the first is due after 50 ms.
        const auto due = *m_paceStart + std::chrono::milliseconds((end - m_paceFrom) * 1000 / m_rate);
        if (due <= now)
        {
            return true;
        }
        // The cast drops fractions of a millisecond; adding 1 keeps the pause from ending early.
        return m_pause(static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1));
    }

    bool StallIfDue(std::uint64_t offset)
    {
        if (!m_stallAfter || offset < *m_stallAfter)
        {
            return true;
        }
        // Cleared so that the stall happens once and later pieces are no longer cut at its
        // position.
        m_stallAfter.reset();
        return m_pause(m_stallMs);
    }

    const Body m_body;
    const std::uint64_t m_first;
    const std::uint64_t m_length;
    const std::uint64_t m_limit;
    std::optional<std::uint64_t> m_stallAfter; // cleared once the stall is over
    const std::uint32_t m_stallMs;
    const std::uint64_t m_rate;
    std::optional<std::chrono::steady_clock::time_point> m_paceStart; // the first paced send
    std::uint64_t m_paceFrom = 0;
    const Pause m_pause;
};
} // namespace

// Only sets the response up; the body is sent later, when the library calls the provider. Ranges
// are considered only if the caller allows them and the scripted status is 200.
void WriteReply(const httplib::Request& request, httplib::Response& response, const Reply& reply,
                const std::optional<Body>& body, bool ranges, const Pause& pause)
{
    response.status = reply.status;
    std::string contentType = "application/octet-stream";
    bool typeGiven = false;
    for (const auto& [name, value] : reply.headers)
    {
        // The first Content-Type is held back because the provider calls below take the type as an
        // argument and would otherwise add a second one.
        if (!typeGiven && EqualsIgnoringAsciiCase(name, "Content-Type"))
        {
            contentType = value;
            typeGiven = true;
            continue;
        }
        response.headers.emplace(name, value);
    }
    if (!body)
    {
        if (typeGiven)
        {
            response.headers.emplace("Content-Type", contentType);
        }
        return;
    }
    const std::uint64_t size = body->Size();
    ByteRange range{0, size};
    if (ranges && reply.status == 200)
    {
        switch (ResolveRange(request.get_header_value("Range"), size, range))
        {
        case RANGE_WHOLE:
            range = {0, size};
            break;
        case RANGE_PARTIAL:
            response.status = 206;
            // "bytes=0-99" of 1000 bytes sends 100 bytes with "bytes 0-99/1000".
            response.headers.emplace("Content-Range", ContentRangeValue(range, size));
            break;
        case RANGE_UNSATISFIABLE:
            response.status = 416;
            response.headers.emplace("Content-Range", UnsatisfiedRangeValue(size));
            return;
        }
    }
    // A satisfied range is never empty, so this is an empty resource. A chunked one goes on, as it
    // still needs its final chunk.
    if (range.length == 0 && !reply.chunked)
    {
        // The library writes "Content-Length: 0" for an empty body.
        response.headers.emplace("Content-Type", contentType);
        return;
    }
    // The provider outlives this call, so the sender keeps its own copies of the body, the pause
    // and the reply's settings. Shared ownership lets the library copy the lambda while the stall
    // and pace state stays single.
    auto sender = std::make_shared<BodySender>(*body, range, reply, pause);
    if (reply.chunked)
    {
        response.set_chunked_content_provider(contentType, [sender](size_t offset, httplib::DataSink& sink)
                                              { return sender->SendChunked(offset, sink); });
    }
    else
    {
        response.set_content_provider(static_cast<size_t>(range.length), contentType,
                                      [sender](size_t offset, size_t, httplib::DataSink& sink)
                                      { return sender->Send(offset, sink); });
    }
}
} // namespace HttpPeer
