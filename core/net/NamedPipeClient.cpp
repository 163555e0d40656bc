// The named-pipe client run: one connection, requests and replies in turn.
#include "core/net/NamedPipe.h"

#include "core/net/NamedPipeIo.h"
#include "core/net/SocketPoll.h"
#include "core/time/AwakeStopwatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace Halvorne::NamedPipe
{
namespace
{
// Closes the socket on every way out of the run.
class SocketGuard
{
public:
    explicit SocketGuard(int fd) : m_fd(fd) {}
    ~SocketGuard()
    {
        if (m_fd >= 0)
        {
            const int savedErrno = errno;
            close(m_fd);
            errno = savedErrno;
        }
    }
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;

private:
    int m_fd;
};

// The longest single wait of a run without an abort flag: each wait is a look at the
// awake stopwatches, which must come well within their largest step.
constexpr unsigned kLookMs = 1000;

// How one step of the run waits: for at most timeoutMs (0 = no limit), and never past the
// whole run's limit, looking at the abort flag at least every kAbortCheckMs when there
// is one. Times are awake time.
struct StepLimit
{
    unsigned timeoutMs;
    const std::atomic<bool>* abort;
    unsigned totalMs = 0; // the whole run's limit; 0 = none
    Time::AwakeStopwatch* run = nullptr; // the whole run's time, with a totalMs

    [[nodiscard]] bool Aborted() const { return abort != nullptr && abort->load(std::memory_order_acquire); }
    // The longest single wait.
    [[nodiscard]] unsigned SliceMs() const
    {
        const unsigned look = abort != nullptr ? kAbortCheckMs : kLookMs;
        return timeoutMs != 0 && timeoutMs < look ? timeoutMs : look;
    }
    // The same limit with another time-out for the step.
    [[nodiscard]] StepLimit WithTimeout(unsigned stepMs) const
    {
        StepLimit other = *this;
        other.timeoutMs = stepMs;
        return other;
    }
};

// Milliseconds of the limit left in step, at least 1 while any is; 0 when none is left
// (of the step's limit or of the run's). No limit gives -1 (wait without end).
int LeftMs(const StepLimit& limit, Time::AwakeStopwatch& step)
{
    long long left = -1;
    if (limit.timeoutMs != 0)
    {
        const u32 spent = step.ElapsedMs();
        left = spent >= limit.timeoutMs ? 0 : limit.timeoutMs - spent;
    }
    if (limit.run != nullptr && limit.totalMs != 0)
    {
        const u32 spent = limit.run->ElapsedMs();
        const long long bounded = spent >= limit.totalMs ? 0 : limit.totalMs - spent;
        left = left < 0 || bounded < left ? bounded : left;
    }
    return static_cast<int>(left);
}

// Waits until the socket is ready for events (an error or hang-up counts: the next call
// reports it). False with errno EAGAIN once the limit is spent and nothing is ready,
// ECANCELED once aborted.
bool WaitReady(int fd, short events, const StepLimit& limit)
{
    Time::AwakeStopwatch step;
    for (;;)
    {
        if (limit.Aborted())
        {
            errno = ECANCELED;
            return false;
        }
        int waitMs = LeftMs(limit, step);
        // Spent: only what is there already; it may have come while the program stood still.
        const bool spent = waitMs == 0;
        if (waitMs < 0 || waitMs > static_cast<int>(limit.SliceMs()))
        {
            waitMs = static_cast<int>(limit.SliceMs());
        }
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, waitMs);
        if (ready > 0)
        {
            return true;
        }
        if (ready < 0 && errno != EINTR)
        {
            return false;
        }
        if (spent && ready == 0)
        {
            errno = EAGAIN;
            return false;
        }
    }
}

// A Unix-domain connect waits for room in the listener's queue by the send limit, and
// ends with EAGAIN when that passes; the socket stays unconnected and may try again.
bool ApplySendLimit(int fd, unsigned limitMs)
{
    if (limitMs == 0)
    {
        return true;
    }
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(limitMs / 1000);
    limit.tv_usec = static_cast<suseconds_t>((limitMs % 1000) * 1000);
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

// Connects in slices of the limit so that a watched flag is seen; false with errno set
// (EAGAIN past the limit, ECANCELED once aborted).
bool ConnectTo(int fd, const char* path, const StepLimit& limit)
{
    sockaddr_un address;
    socklen_t length;
    if (!Detail::MakeAddress(path, &address, &length))
    {
        return false;
    }
    if (!ApplySendLimit(fd, limit.SliceMs()))
    {
        return false;
    }
    Time::AwakeStopwatch step;
    for (;;)
    {
        if (limit.Aborted())
        {
            errno = ECANCELED;
            return false;
        }
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
        {
            return true;
        }
        if (errno == EINTR)
        {
            return Socket::Detail::FinishInterruptedConnect(fd);
        }
        if (errno != EAGAIN || LeftMs(limit, step) == 0)
        {
            return false;
        }
    }
}

// Sends one request frame; false with errno set.
bool SendRequest(int fd, const std::string& message, const StepLimit& limit)
{
    if (message.size() > std::numeric_limits<u32>::max())
    {
        errno = EMSGSIZE;
        return false;
    }
    const u32 length = static_cast<u32>(message.size());
    u8 header[4];
    memcpy(header, &length, sizeof header);
    const u64 total = sizeof header + static_cast<u64>(message.size());
    u64 sent = 0;
    while (sent < total)
    {
        const ssize_t n = Detail::SendFrom(fd, header, message.data(), message.size(), sent);
        if (n > 0)
        {
            sent += static_cast<u64>(n);
            continue;
        }
        if (n == 0)
        {
            errno = EPIPE; // a stream socket that takes nothing will never take the rest
            return false;
        }
        if (errno != EAGAIN || !WaitReady(fd, POLLOUT, limit))
        {
            return false;
        }
    }
    return true;
}

// One read of at most size bytes: the bytes read, 0 at the end of the stream, -1 with
// errno set.
ssize_t ReadSome(int fd, void* data, size_t size, const StepLimit& limit)
{
    for (;;)
    {
        const ssize_t n = Detail::ReadSome(fd, data, size);
        if (n >= 0 || errno != EAGAIN)
        {
            return n;
        }
        if (!WaitReady(fd, POLLIN, limit))
        {
            return -1;
        }
    }
}

// Reads one reply and hands it over in chunks; false when the run must end (logged here).
// The wait for its first bytes has the reply's own limit, every later read the step's.
bool ReceiveReply(int fd, Dispatcher* dispatcher, const char* name, const StepLimit& limit,
                  const StepLimit& firstLimit)
{
    u8 header[4];
    size_t have = 0;
    while (have < sizeof header)
    {
        const ssize_t n = ReadSome(fd, header + have, sizeof header - have, have == 0 ? firstLimit : limit);
        if (n <= 0)
        {
            dispatcher->LogError(kErrorDisconnected, name, n == 0 ? 0 : errno);
            return false;
        }
        have += static_cast<size_t>(n);
    }
    u32 remaining;
    memcpy(&remaining, header, sizeof remaining);
    if (remaining == 0)
    {
        // Nothing to deliver: the exchange cannot go on, and the failure is told as every
        // other one is.
        dispatcher->LogError(kErrorDisconnected, name, ENODATA);
        return false;
    }
    char buffer[kChunkSize];
    while (remaining > 0)
    {
        const ssize_t n = ReadSome(fd, buffer, remaining < kChunkSize ? remaining : kChunkSize, limit);
        if (n <= 0)
        {
            dispatcher->LogError(kErrorDisconnected, name, n == 0 ? 0 : errno);
            return false;
        }
        remaining -= static_cast<u32>(n);
        dispatcher->OnReceive(buffer, static_cast<int>(n), remaining == 0);
    }
    return true;
}
} // namespace

int RunClient(Dispatcher* dispatcher, const std::atomic<bool>* abort)
{
    const char* pipeName = dispatcher->GetPipeName();
    const char* name = pipeName != nullptr ? pipeName : "";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        dispatcher->LogError(kErrorCreateSocket, name, errno);
        return -1;
    }
    SocketGuard guard(fd);
    Time::AwakeStopwatch run;
    StepLimit limit{dispatcher->GetTimeoutMs(), abort, dispatcher->GetTotalTimeoutMs(), &run};
    const StepLimit replyLimit = limit.WithTimeout(dispatcher->GetReplyTimeoutMs());
    if (!ConnectTo(fd, pipeName, limit))
    {
        dispatcher->LogError(kErrorConnect, name, errno);
        return -1;
    }
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    const bool asked = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0;
    if (!asked || peerLength != sizeof peer)
    {
        // No user was learnt: nobody was refused, the connection could not be checked.
        dispatcher->LogError(kErrorConnect, name, asked ? EPROTO : errno);
        return -1;
    }
    if (!dispatcher->AcceptsPeer(peer.uid))
    {
        dispatcher->LogError(kErrorPeerRefused, name, static_cast<int>(peer.uid));
        return -1;
    }
    // From here every wait is a poll of the limit's own, never a blocking call.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    {
        dispatcher->LogError(kErrorCreateSocket, name, errno);
        return -1;
    }
    std::string message;
    while (dispatcher->IsActive())
    {
        message.clear();
        dispatcher->GetNextMessage(message);
        if (!SendRequest(fd, message, limit))
        {
            dispatcher->LogError(kErrorWrite, name, errno);
            return -1;
        }
        if (!ReceiveReply(fd, dispatcher, name, limit, replyLimit))
        {
            return -1;
        }
    }
    return 0;
}
} // namespace Halvorne::NamedPipe
