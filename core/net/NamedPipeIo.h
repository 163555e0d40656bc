#pragma once
// Internal: the socket address and the frame reads and writes of the named pipe.

#include "core/base/Types.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace Halvorne::NamedPipe::Detail
{
// The path as a Unix-domain address; the length counts the family and the path. False
// with errno ENAMETOOLONG for a path the address cannot hold, ENOENT for an empty one.
[[nodiscard]] bool MakeAddress(const char* path, sockaddr_un* address, socklen_t* length);

// One read of at most size bytes, repeated only when a signal interrupts it.
[[nodiscard]] ssize_t ReadSome(int fd, void* data, size_t size);

// One send of the frame from offset on (header, then payload), repeated only when a
// signal interrupts it; never raises SIGPIPE. The bytes sent, or -1 with errno set.
[[nodiscard]] ssize_t SendFrom(int fd, const u8 (&header)[4], const char* payload, size_t payloadSize,
                               u64 offset);
} // namespace Halvorne::NamedPipe::Detail
