// Poll helpers shared by the readiness waits and the connects.
#include "core/net/SocketPoll.h"

#include "core/time/Time.h"

#include <sys/socket.h>

#include <cerrno>
#include <ctime>
#include <new>

namespace Halvorne::Socket::Detail
{
// Supplies the storage and the waiting behind the socket code's polls. PollSet points at its
// inline array for small waits and at a heap array otherwise, so callers test Data() before
// filling it. PollFor then waits on those entries, while FinishInterruptedConnect polls its single
// socket without a time limit.
PollSet::PollSet(size_t capacity) : m_entries(m_inline)
{
    if (capacity > kInline)
    {
        m_heap.reset(new (std::nothrow) pollfd[capacity]);
        m_entries = m_heap.get();
    }
}

int PollFor(pollfd* entries, size_t count, u64 timeoutMicroseconds)
{
    const u64 start = Time::GetMicroseconds();
    u64 left = timeoutMicroseconds;
    for (;;)
    {
        timespec limit;
        limit.tv_sec = static_cast<time_t>(left / 1'000'000);
        // A remainder below one second becomes nanoseconds: 2,500,000 gives 2 s and 500,000,000
        // ns.
        limit.tv_nsec = static_cast<long>(left % 1'000'000) * 1000;
        const int ready = ppoll(entries, static_cast<nfds_t>(count), &limit, nullptr);
        if (ready >= 0 || errno != EINTR)
        {
            return ready;
        }
        const u64 spent = Time::GetMicroseconds() - start;
        if (spent >= timeoutMicroseconds)
        {
            for (size_t i = 0; i < count; ++i)
            {
                // Callers read revents after a 0 too, so a time-out must show no readiness.
                entries[i].revents = 0;
            }
            return 0;
        }
        left = timeoutMicroseconds - spent;
    }
}

bool FinishInterruptedConnect(int fd)
{
    pollfd entry{fd, POLLOUT, 0};
    int ready;
    do
    {
        ready = poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
    {
        return false;
    }
    // Writability also follows a failed connect; SO_ERROR tells the two apart.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    {
        return false;
    }
    if (error != 0)
    {
        errno = error;
        return false;
    }
    return true;
}
} // namespace Halvorne::Socket::Detail
