// The named-pipe client run: one connection, requests and replies in turn.
#include "core/net/NamedPipe.h"

#include "core/net/NamedPipeIo.h"
#include "core/net/SocketPoll.h"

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

// Bounds connecting (a Unix-domain connect waits by the send limit), sending and each
// read; false with errno set.
bool ApplyTimeout(int fd, unsigned timeoutMs)
{
    if (timeoutMs == 0)
    {
        return true;
    }
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

bool ConnectTo(int fd, const char* path)
{
    sockaddr_un address;
    socklen_t length;
    if (!Detail::MakeAddress(path, &address, &length))
    {
        return false;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
    {
        return true;
    }
    return errno == EINTR && Socket::Detail::FinishInterruptedConnect(fd);
}

// Sends one request frame; false with errno set.
bool SendRequest(int fd, const std::string& message)
{
    if (message.size() > std::numeric_limits<u32>::max())
    {
        errno = EMSGSIZE;
        return false;
    }
    const u32 length = static_cast<u32>(message.size());
    u8 header[4];
    memcpy(header, &length, sizeof header);
    return Detail::SendAll(fd, header, message.data(), message.size());
}

// Reads one reply and hands it over in chunks; false when the run must end (logged here).
bool ReceiveReply(int fd, Dispatcher* dispatcher, const char* name)
{
    u8 header[4];
    switch (Detail::ReadFull(fd, header, sizeof header))
    {
    case Detail::READ_COMPLETE:
        break;
    case Detail::READ_END_OF_STREAM:
        dispatcher->LogError(kErrorDisconnected, name, 0);
        return false;
    case Detail::READ_FAILED:
        dispatcher->LogError(kErrorDisconnected, name, errno);
        return false;
    }
    u32 remaining;
    memcpy(&remaining, header, sizeof remaining);
    if (remaining == 0)
    {
        return false; // nothing to deliver: the exchange cannot go on
    }
    char buffer[kChunkSize];
    while (remaining > 0)
    {
        const ssize_t n = Detail::ReadSome(fd, buffer, remaining < kChunkSize ? remaining : kChunkSize);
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

int RunClient(Dispatcher* dispatcher)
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
    if (!ApplyTimeout(fd, dispatcher->GetTimeoutMs()))
    {
        dispatcher->LogError(kErrorCreateSocket, name, errno);
        return -1;
    }
    if (!ConnectTo(fd, pipeName))
    {
        dispatcher->LogError(kErrorConnect, name, errno);
        return -1;
    }
    std::string message;
    while (dispatcher->IsActive())
    {
        message.clear();
        dispatcher->GetNextMessage(message);
        if (!SendRequest(fd, message))
        {
            dispatcher->LogError(kErrorWrite, name, errno);
            return -1;
        }
        if (!ReceiveReply(fd, dispatcher, name))
        {
            return -1;
        }
    }
    return 0;
}
} // namespace Halvorne::NamedPipe
