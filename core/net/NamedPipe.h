#pragma once
// Named pipes: framed messages over a Unix-domain stream socket. Each message, in both
// directions, is a 4-byte length in host byte order followed by exactly that many
// payload bytes; requests and replies alternate, each request answered by one reply.
// The loops never look into a payload: a Dispatcher supplies and takes the messages.
//
// Failures are reported only through Dispatcher::LogError, with the texts below, and a
// result of -1; no error record is pushed. A socket path must fit the system's address
// (kMaxPipePath characters): a longer one is refused, never cut.

#include "core/base/Types.h"

#include <sys/types.h>

#include <atomic>
#include <string>

namespace Halvorne::Thread
{
struct ThreadRecord;
} // namespace Halvorne::Thread

namespace Halvorne::NamedPipe
{
constexpr u32 kChunkSize = 16384;  // most bytes handed to OnReceive at once
constexpr u32 kMaxPipePath = 107;  // characters of a socket path, the terminator not counted
constexpr int kListenBacklog = 5;
constexpr int kServerWaitMs = 100; // the server asks IsActive at least this often
constexpr unsigned kAbortCheckMs = 100; // a client run looks at its abort flag at least this often

// The texts handed to LogError: "%s" is the pipe name, "%d" the system error number.
constexpr const char* kErrorCreateSocket = "Error creating domain socket for pipe (%s). Errno: %d\n";
constexpr const char* kErrorConnect = "Error connecting pipe (%s). Errno: %d\n";
constexpr const char* kErrorWrite = "Error writing to pipe (%s). Errno: %d\n";
constexpr const char* kErrorDisconnected = "Pipe (%s) disconnected. Errno: %d\n";
// Told with the peer's user id in place of the error number.
constexpr const char* kErrorPeerRefused = "Pipe (%s) is served by a refused user. User: %d\n";
constexpr const char* kErrorCreatePipe = "Error creating pipe (%s). Errno: %d\n";
constexpr const char* kErrorEventQueue = "Error with pipe (%s) event (1). Errno: %d\n";
constexpr const char* kErrorEventWait = "Error with pipe (%s) event (2). Errno: %d\n";
constexpr const char* kErrorEventRegister = "Error with pipe (%s) event (3). Errno: %d\n";

// The logic of one pipe endpoint. A Dispatcher serves one run on one thread.
class Dispatcher
{
public:
    virtual ~Dispatcher() = default;

    // The next chunk (at most kChunkSize bytes) of an incoming message; last is true
    // for the chunk that completes it. An empty message produces no call.
    virtual void OnReceive(const char* data, int length, bool last) = 0;
    // The next message to send, payload only; the loop adds the length.
    virtual void GetNextMessage(std::string& out) = 0;
    // True while the exchange should go on; asked before every request.
    virtual bool IsActive() = 0;
    // The socket path.
    virtual const char* GetPipeName() = 0;
    // format is one of the kError texts above.
    virtual void LogError(const char* format, const char* pipeName, int errorNumber) = 0;
    // RunClient's limit in milliseconds for connecting, for sending a request and for
    // each read of a reply once it has begun; 0 = none (a silent peer then holds the run
    // for ever).
    virtual unsigned GetTimeoutMs() { return 0; }
    // RunClient's limit for the wait from a request sent to its reply's first bytes: a
    // peer may take longer to answer than to go on with an answer it began.
    virtual unsigned GetReplyTimeoutMs() { return GetTimeoutMs(); }
    // RunClient's limit in milliseconds for the whole run, however its steps go (a peer
    // that trickles a reply a byte at a time stays within every step's limit); 0 = none.
    virtual unsigned GetTotalTimeoutMs() { return 0; }
    // Asked once a client run has connected, with the user that serves the socket, before
    // anything is sent: false ends the run (logged as kErrorPeerRefused). A socket path
    // may lie in a folder others can write, where anyone could serve it.
    virtual bool AcceptsPeer(uid_t) { return true; }
};

// One server-side connection: the request being read and the reply being written.
struct Connection
{
    int socket = -1;
    u32 remaining = 0;      // payload bytes still expected; 0 = a length word comes next
    u8 lengthBytes[4] = {}; // a length word that arrives in pieces
    u32 lengthHave = 0;
    u8 header[4] = {};      // the reply's length word
    std::string reply;
    u64 replySent = 0;      // bytes of header + reply written; the rest waits for the socket
    bool writing = false;   // a reply is pending: no further request is read until it is out
    size_t index = 0;       // position in the server's connection list
    u8 buffer[kChunkSize];
};

// The client run, on the calling thread: connect to the dispatcher's path, then while
// IsActive: send GetNextMessage as one frame and hand the reply to OnReceive. 0 when
// IsActive ended the run, -1 on any failure, a step over the dispatcher's time-out
// included (logged as the connect, write or disconnect error with EAGAIN). Signals
// interrupting a read or write are retried; every other error, the peer closing, and an
// empty reply end the run with -1 (an empty reply leaves nothing to deliver, and a
// dispatcher waiting for one would otherwise never finish; it is logged as the
// disconnect error with ENODATA). Writes to a closed peer give an error, never SIGPIPE.
//
// With an abort flag, every wait (connecting, sending, reading) looks at it at least
// every kAbortCheckMs: once it is set the run ends with -1, logged as the error of the
// step it was in with ECANCELED. The flag is set by another thread; the run never
// clears it.
//
// The limits are kept in awake time (core/time/AwakeStopwatch.h): time in which this
// program stood still is not counted, and a step whose limit is spent still takes what
// the peer has sent by then, so a reply that arrived while the program was stopped is
// read, not given up.
[[nodiscard]] int RunClient(Dispatcher* dispatcher, const std::atomic<bool>* abort = nullptr);

// The server loop on the calling thread: listens at the dispatcher's path and serves
// any number of connections, asking IsActive at least every kServerWaitMs. 0 when
// IsActive ended it (the path is removed), -1 on a failure.
//
// Sockets are non-blocking: a slow or stalled client never holds up the others. A
// connection's reply that cannot be written at once is kept and written as the client
// reads it; meanwhile no further request of that connection is read. A read that fails
// for a reason other than EINTR or EAGAIN, or a failed write, drops the connection. An
// empty request (length 0) is no request: it gets no reply. Every connection feeds the
// one Dispatcher, so the chunks of requests that arrive at the same time on different
// connections interleave.
[[nodiscard]] int ServerThreadMain(Dispatcher* dispatcher);

// A listening Unix-domain stream socket at path (backlog kListenBacklog), close-on-exec,
// or -1 with errno set. A socket left at the path is removed first; anything else there
// stays and makes the bind fail. A path over kMaxPipePath characters is refused
// (ENAMETOOLONG) and nothing is removed.
[[nodiscard]] int CreateListeningSocket(const char* path);

// RunClient and ServerThreadMain on detached threads named "NamedPipe Client Thread"
// and "NamedPipe Server Thread". The loops touch the dispatcher no more once IsActive
// has answered false or a failure was logged; until then it must stay alive. The second
// server form keeps the thread joinable and hands back its record (Join, then Release).
[[nodiscard]] bool StartClientThread(Dispatcher* dispatcher);
[[nodiscard]] bool StartServerThread(Dispatcher* dispatcher);
[[nodiscard]] bool StartServerThread(Dispatcher* dispatcher, Thread::ThreadRecord** out);
} // namespace Halvorne::NamedPipe
