// Socket address and frame transfer shared by the named-pipe client and server.
#include "core/net/NamedPipeIo.h"

#include "core/net/NamedPipe.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace Halvorne::NamedPipe::Detail
{
// Builds socket addresses and moves bytes for both ends of a pipe, keeping no state between calls.
// A sender holds its own count of frame bytes sent and passes it to SendFrom again until the frame
// is out. Interrupted calls are repeated here; other errors, EAGAIN included, go back through
// errno for the caller to handle.
static_assert(kMaxPipePath + 1 == sizeof(sockaddr_un::sun_path));

bool MakeAddress(const char* path, sockaddr_un* address, socklen_t* length)
{
    // Looks at no more than 108 characters, enough to tell that a path is too long; a null path
    // counts as empty.
    const size_t size = path != nullptr ? strnlen(path, kMaxPipePath + 1) : 0;
    if (size == 0)
    {
        errno = ENOENT;
        return false;
    }
    if (size > kMaxPipePath)
    {
        errno = ENAMETOOLONG;
        return false;
    }
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    memcpy(address->sun_path, path, size);
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size);
    return true;
}

ssize_t ReadSome(int fd, void* data, size_t size)
{
    ssize_t n;
    do
    {
        n = recv(fd, data, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t SendFrom(int fd, const u8 (&header)[4], const char* payload, size_t payloadSize, u64 offset)
{
    iovec parts[2];
    int count = 0;
    if (offset < sizeof header)
    {
        // iovec takes non-const pointers, but sending only reads through them.
        parts[count++] = iovec{const_cast<u8*>(header + offset), sizeof header - offset};
        offset = 0;
    }
    else
    {
        // From here offset counts within the payload: with 10 payload bytes, a frame offset of 6
        // becomes 2 and 8 bytes remain.
        offset -= sizeof header;
    }
    if (offset < payloadSize)
    {
        parts[count++] = iovec{const_cast<char*>(payload + offset), payloadSize - offset};
    }
    if (count == 0)
    {
        return 0;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t n;
    do
    {
        n = sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}
} // namespace Halvorne::NamedPipe::Detail
