#pragma once
// Plain IPv4 TCP helpers: resolve, create, connect, listen, accept, blocking mode and
// readiness waits. A socket is an int descriptor, -1 for none. Failures are reported
// through the boolean result and one process-wide last-error code (not per thread);
// the system's errno is left as the failing call set it.
//
// Every descriptor made here is close-on-exec, so launched programs do not inherit it.
// Linux has no per-socket option against SIGPIPE: whoever writes to these sockets sends
// with kSendFlags (MSG_NOSIGNAL), and a closed peer then gives EPIPE instead of the signal.

#include "core/base/Types.h"

#include <sys/select.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace Halvorne::Socket
{
// The process-wide last-error codes.
enum SocketError : int
{
    SOCKET_ERROR_NONE = 0,
    SOCKET_ERROR_CREATE = 8000,       // the TCP socket cannot be created
    SOCKET_ERROR_NON_BLOCKING = 8001, // switching to non-blocking failed
    SOCKET_ERROR_BLOCKING = 8002,     // switching to blocking failed
    SOCKET_ERROR_NO_SIGPIPE = 8003,   // kept for callers; never set on Linux (see above)
    SOCKET_ERROR_RESOLVE = 8004,      // the host name resolves to no address
    SOCKET_ERROR_REUSE = 8005,        // the address-reuse option cannot be set
    SOCKET_ERROR_ACCEPT = 8006,
    SOCKET_ERROR_BIND = 8007,
    SOCKET_ERROR_LISTEN = 8008,
    SOCKET_ERROR_CONNECT = 8009, // any connect failure but "in progress"
};

// Operation codes of the errno translation, and what it translates to.
enum SocketOperation : int
{
    SOCKET_OP_CONNECT = 7000,
    SOCKET_OP_RECEIVE = 7001,
    SOCKET_OP_SEND = 7002,
};
enum SocketTranslated : int
{
    SOCKET_TRANSLATED_IN_PROGRESS = 9000, // EINPROGRESS of a connect
    SOCKET_TRANSLATED_WOULD_BLOCK = 9001, // EAGAIN of a receive or send
};

// Readiness bits of SelectMany's results and CheckConnect's argument.
enum SocketReady : int
{
    SOCKET_READY_READ = 1,
    SOCKET_READY_WRITE = 2,
};

constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kDefaultBufferSize = 16384; // a buffer size of 0 asks for this
constexpr int kLeaveBufferSize = -1;      // keep the system's buffer size
constexpr int kMaxHostName = 256;         // bytes of the local host's name, terminator included

// An IPv4 address in a 16-byte record: the port (network order) in the first word, the
// address (network order) in the second, everything else zero. The resolver leaves the
// port 0.
struct Address
{
    u16 reserved;
    u16 port;
    u32 ip;
    u8 zero[8];
};
static_assert(sizeof(Address) == 16);

// Nothing to prepare on this platform.
[[nodiscard]] bool Startup();

[[nodiscard]] int GetLastError();
void SetLastError(int code);

// The translation of the current errno, or of a given error number, for an operation:
// EINPROGRESS of a connect gives 9000, EAGAIN of a receive or send 9001; anything else
// (0 included) is returned unchanged.
[[nodiscard]] int TranslateErrno(int operation);
[[nodiscard]] int TranslateError(int error, int operation);

// Up to *count IPv4 addresses of host (null: the local host's name), sorted ascending,
// then shuffled with the process's random generator reseeded from the millisecond tick.
// *count becomes the number found; false (8004) when there is none.
[[nodiscard]] bool ResolveHost(const char* host, Address out[], int* count);
// A random pick among the host's addresses (at most 64 considered).
[[nodiscard]] bool GetLocalAddress(const char* host, Address* out);
// Every IPv4 stream address of host appended to out as dotted text.
[[nodiscard]] bool ResolveAll(const char* host, std::vector<std::string>& out);

// a + rand() % (b - a); a when b <= a.
[[nodiscard]] int RandomInRange(int a, int b);

// *fd is an output in every function that makes a socket: whatever it held is not closed.
// A blocking stream socket into *fd. Buffer sizes: kLeaveBufferSize keeps the system's,
// 0 asks for kDefaultBufferSize, anything else for itself; set only when it differs.
[[nodiscard]] bool CreateTcpSocket(int* fd, int receiveBuffer, int sendBuffer);
// A new socket connected to address (its port set). A non-blocking connect that is still
// in progress gives false with the socket kept in *fd and TranslateErrno(SOCKET_OP_CONNECT)
// == 9000; every other failure closes it (*fd = -1) and sets the last error.
[[nodiscard]] bool Connect(const Address* address, int* fd, int receiveBuffer, int sendBuffer,
                           bool blocking);
// GetLocalAddress of host, then Connect to its port (host order here). When the host
// resolves to nothing: false, 8004 and *fd = -1.
[[nodiscard]] bool ConnectToHost(const char* host, u16 port, int* fd, int receiveBuffer, int sendBuffer,
                                 bool blocking);
// After a wait for a non-blocking connect: 0 when readyBits has neither readiness bit,
// 1 when the connection is made, -1 with errno set to the socket's pending error.
[[nodiscard]] int CheckConnect(int fd, int readyBits);
// A listening socket on port (host order; 0 picks a free one) of 127.0.0.1 when
// loopbackOnly, else of every address. Failures close it and set the last error.
[[nodiscard]] bool Listen(u16 port, int* fd, bool reuseAddress, int backlog, int receiveBuffer, int sendBuffer,
                          bool loopbackOnly, bool nonBlocking);
// The peer's address goes to address when it is not null.
[[nodiscard]] bool Accept(int listenFd, int* fd, Address* address);
// -1: nothing. Else back to blocking, closed, *fd = -1. errno is preserved. Always true.
bool Close(int* fd);

[[nodiscard]] bool SetBlocking(int fd);
[[nodiscard]] bool SetNonBlocking(int fd);

// Waits on -1-terminated lists (either may be null) for reading and for writing, then
// compacts each list in place to its ready descriptors; true when any is ready. False
// on a time-out or a failure (every list emptied; errno tells which). Descriptors of any
// number may be waited on.
[[nodiscard]] bool Select(int* readList, int* writeList, u64 timeoutMicroseconds);
// Waits for reading or writing on count descriptors (-1 entries are skipped):
// results[i] gets SocketReady bits, *count the number ready. False when none is ready,
// also at once without descriptors.
[[nodiscard]] bool SelectMany(const int fds[], int results[], int* count, u64 timeoutMicroseconds);
// Clears both sets (either may be null), adds each of the n listed descriptors (-1
// skipped) to both, waits, and leaves the ready ones in the sets. False without any
// descriptor, and (errno EINVAL) for a descriptor an fd_set cannot hold (FD_SETSIZE or
// more, or negative other than -1).
[[nodiscard]] bool SelectAny(fd_set* readSet, fd_set* writeSet, u64 timeoutMicroseconds, int n, ...);
} // namespace Halvorne::Socket
