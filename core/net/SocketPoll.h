#pragma once
// Internal helpers of the socket and named-pipe code: a poll set that keeps small
// waits off the heap, a poll that repeats interrupted waits for the time left, and
// the completion of a connect that a signal interrupted.

#include "core/base/Types.h"

#include <poll.h>

#include <memory>

namespace Halvorne::Socket::Detail
{
class PollSet
{
public:
    // Room for capacity entries; Data() is null when the memory could not be had.
    explicit PollSet(size_t capacity);
    PollSet(const PollSet&) = delete;
    PollSet& operator=(const PollSet&) = delete;

    [[nodiscard]] pollfd* Data() { return m_entries; }

private:
    static constexpr size_t kInline = 32;
    pollfd m_inline[kInline];
    std::unique_ptr<pollfd[]> m_heap;
    pollfd* m_entries;
};

// poll() for at most timeoutMicroseconds, repeated with the time left when a signal
// interrupts it. The number of ready entries, or -1 with errno set.
[[nodiscard]] int PollFor(pollfd* entries, size_t count, u64 timeoutMicroseconds);

// After connect() failed with EINTR on a blocking socket the connection goes on in the
// background: waits for it and gives its outcome (false with errno set on failure).
[[nodiscard]] bool FinishInterruptedConnect(int fd);
} // namespace Halvorne::Socket::Detail
