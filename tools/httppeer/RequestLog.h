#pragma once
// Every request the peer served, except those of the control interface, as received:
// method, target (path and query), version, headers and body. Tests read them back by
// target prefix. Safe to use from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace HttpPeer
{
struct RecordedRequest
{
    std::uint64_t seq = 0; // 1 for the first request the peer received, counting upward
    std::string method;
    std::string target;
    std::string version;
    // In name order: the server library does not keep the order of the wire.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class RequestLog
{
public:
    // The oldest records go once there are more than capacity.
    explicit RequestLog(std::size_t capacity = 100'000);

    void Add(RecordedRequest request);
    // The requests whose target starts with prefix, oldest first.
    [[nodiscard]] std::vector<RecordedRequest> Select(std::string_view prefix) const;
    // Select, after waiting up to timeout until at least count requests match.
    [[nodiscard]] std::vector<RecordedRequest> WaitFor(std::string_view prefix, std::size_t count,
                                                       std::chrono::milliseconds timeout) const;
    // Forgets the requests whose target starts with prefix; returns how many.
    std::size_t Remove(std::string_view prefix);
    [[nodiscard]] std::size_t Size() const;
    // Ends every wait now and later (the peer is stopping).
    void Close();

private:
    std::size_t CountLocked(std::string_view prefix) const;

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<RecordedRequest> m_requests;
    std::uint64_t m_nextSeq = 1;
    bool m_closed = false;
};
} // namespace HttpPeer
