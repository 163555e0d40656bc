// The named-pipe server loop: one listening socket and its connections on an epoll
// queue, every socket non-blocking so that no client can hold the loop.
#include "core/net/NamedPipe.h"

#include "core/net/NamedPipeIo.h"
#include "core/time/Time.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace Halvorne::NamedPipe
{
namespace
{
// A reply buffer this large is given back once its reply is out.
constexpr size_t kKeptReplyCapacity = 1u << 20;

// Lets a failure path close its descriptor without losing the errno of the call that failed, which
// close could overwrite and the caller still wants to report.
void CloseKeepingErrno(int fd)
{
    const int savedErrno = errno;
    close(fd);
    errno = savedErrno;
}

// The two read errors that leave a connection usable: no data yet, or a signal in the way. Epoll
// is used level-triggered here, so returning to the loop is enough, and unread data is reported
// again.
bool IsTransient(int error)
{
    return error == EAGAIN || error == EINTR;
}

// One thread runs the whole server, so nothing here is locked. Run opens the socket and the queue,
// then hands each event to AcceptPending or Serve. On a connection, requests and replies
// alternate: ReadRequest collects a request, StartReply fetches its answer, and ContinueReply
// sends it before the next request is read. Failures inside Open or Run only return; the
// destructor does the closing for them.
class Server
{
public:
    Server(Dispatcher* dispatcher, const char* path)
        : m_dispatcher(dispatcher), m_givenPath(path), m_name(path != nullptr ? path : "")
    {
        // The clean-up after the last IsActive must not need the dispatcher any more: a
        // detached server's dispatcher may be gone by then.
        const size_t length = path != nullptr ? strnlen(path, kMaxPipePath + 1) : 0;
        // strnlen looks one character past the limit, so a length of kMaxPipePath + 1 means "too
        // long" without reading further. Such a path leaves m_path empty and m_givenPath pointing
        // at the caller's text.
        if (path != nullptr && length <= kMaxPipePath)
        {
            memcpy(m_path, path, length);
            m_path[length] = '\0';
            m_givenPath = m_path;
        }
    }
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int Run();

private:
    bool Open();
    bool AcceptPending();
    void Serve(Connection* connection, u32 events);
    void ReadRequest(Connection* connection);
    void StartReply(Connection* connection);
    void ContinueReply(Connection* connection);
    bool Watch(Connection* connection, u32 events);
    void Drop(Connection* connection);
    void PauseAccepting();
    void ResumeAccepting();

    Dispatcher* m_dispatcher;
    const char* m_givenPath; // m_path when it fits, else the dispatcher's text (refused)
    char m_path[kMaxPipePath + 1] = {};
    // Not a copy: it points at the caller's text, or at "" for a null path, and is used only for
    // error reports.
    const char* m_name;
    int m_listenFd = -1;
    int m_queue = -1;
    dev_t m_device = 0; // the socket file we made, removed at the end only if still ours
    ino_t m_inode = 0;
    bool m_haveFile = false;
    // While set, the listening socket is registered for no events, and Run resumes it once the
    // tick count reaches m_resumeAt.
    bool m_acceptPaused = false;
    u32 m_resumeAt = 0;
    // Owns the connections. Each one's index is its own position here, which lets Drop remove it
    // without a search.
    std::vector<Connection*> m_connections;
};

// Also cleans up after an Open that failed halfway, so each descriptor is tested before use. It
// works from members alone and does not touch the dispatcher.
Server::~Server()
{
    for (Connection* connection : m_connections)
    {
        close(connection->socket);
        delete connection;
    }
    if (m_listenFd >= 0)
    {
        if (m_queue >= 0)
        {
            (void)epoll_ctl(m_queue, EPOLL_CTL_DEL, m_listenFd, nullptr);
        }
        close(m_listenFd);
        struct stat info;
        // The path may by now hold another server's socket, since CreateListeningSocket replaces
        // one it finds. Device and inode together tell whether the file is still the one recorded
        // in Open.
        if (m_haveFile && lstat(m_path, &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode)
        {
            unlink(m_path);
        }
    }
    if (m_queue >= 0)
    {
        close(m_queue);
    }
}

// Each failing step logs and returns false at once, leaving what was already opened to the
// destructor.
bool Server::Open()
{
    m_listenFd = CreateListeningSocket(m_givenPath);
    if (m_listenFd < 0)
    {
        m_dispatcher->LogError(kErrorCreatePipe, m_name, errno);
        return false;
    }
    // Records which file the bind made, for the comparison in the destructor. If lstat fails,
    // m_haveFile stays false and the file is left in place at the end.
    struct stat info;
    if (lstat(m_path, &info) == 0)
    {
        m_device = info.st_dev;
        m_inode = info.st_ino;
        m_haveFile = true;
    }
    // AcceptPending calls accept4 until it reports EAGAIN; on a blocking socket that last call
    // would hang the loop. The old flags are read first so that only O_NONBLOCK is added.
    const int flags = fcntl(m_listenFd, F_GETFL);
    if (flags < 0 || fcntl(m_listenFd, F_SETFL, flags | O_NONBLOCK) != 0)
    {
        m_dispatcher->LogError(kErrorCreatePipe, m_name, errno);
        return false;
    }
    m_queue = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr; // the listening socket; connections carry their record
    if (m_queue < 0 || epoll_ctl(m_queue, EPOLL_CTL_ADD, m_listenFd, &event) != 0)
    {
        m_dispatcher->LogError(kErrorEventQueue, m_name, errno);
        return false;
    }
    return true;
}

// Returns 0 when the dispatcher is no longer active, and -1 when opening, waiting or registering a
// connection failed.
int Server::Run()
{
    if (!Open())
    {
        return -1;
    }
    while (m_dispatcher->IsActive())
    {
        // The signed difference stays right when the 32-bit tick count wraps. With m_resumeAt at
        // 16 and the count at 4294967280, the difference is -32, so accepting stays paused for
        // another 32 ms; a plain comparison would resume at once.
        if (m_acceptPaused && static_cast<i32>(Time::GetTickMilliseconds() - m_resumeAt) >= 0)
        {
            ResumeAccepting();
        }
        // One event at a time: a connection dropped while serving it cannot leave a
        // stale event behind.
        epoll_event event;
        // The timeout bounds how long an idle server takes to notice that IsActive has turned
        // false or that a pause is over.
        const int ready = epoll_wait(m_queue, &event, 1, kServerWaitMs);
        if (ready < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            m_dispatcher->LogError(kErrorEventWait, m_name, errno);
            return -1;
        }
        if (ready == 0)
        {
            continue;
        }
        if (event.data.ptr == nullptr)
        {
            if (!AcceptPending())
            {
                return -1;
            }
        }
        else
        {
            Serve(static_cast<Connection*>(event.data.ptr), event.events);
        }
    }
    return 0;
}

// Takes the connections waiting in the backlog; false only when one cannot be
// registered (already reported).
bool Server::AcceptPending()
{
    for (;;)
    {
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
        {
            // Neither error concerns the listening socket itself: a signal came in, or that one
            // client gave up while queued. The next client may still be waiting.
            if (errno == EINTR || errno == ECONNABORTED)
            {
                continue;
            }
            if (errno != EAGAIN)
            {
                // Out of descriptors or memory: the readiness would come back at once
                // and spin the loop, so stop listening for a while instead.
                PauseAccepting();
            }
            return true;
        }
        auto* connection = new (std::nothrow) Connection;
        bool listed = false;
        if (connection != nullptr)
        {
            // push_back may throw when the list has to grow. The index is set beforehand from the
            // size, which is the slot push_back will fill.
            try
            {
                connection->socket = fd;
                connection->index = m_connections.size();
                m_connections.push_back(connection);
                listed = true;
            }
            catch (const std::bad_alloc&)
            {
            }
        }
        // Covers both a failed allocation of the record and a failed growth of the list; deleting
        // a null pointer does nothing. The client is closed unanswered, and the pause gives memory
        // time to come free.
        if (!listed)
        {
            delete connection;
            close(fd);
            PauseAccepting();
            return true;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = connection;
        // The connection is already in m_connections, so the destructor closes and deletes it once
        // Run has returned -1.
        if (epoll_ctl(m_queue, EPOLL_CTL_ADD, fd, &event) != 0)
        {
            m_dispatcher->LogError(kErrorEventRegister, m_name, errno);
            return false;
        }
    }
}

// Keeps the socket registered but asks for no events, so clients wait in the backlog while
// existing connections are served. If the change fails, m_acceptPaused stays false and the next
// readiness leads back here.
void Server::PauseAccepting()
{
    epoll_event event{};
    event.events = 0;
    event.data.ptr = nullptr;
    if (epoll_ctl(m_queue, EPOLL_CTL_MOD, m_listenFd, &event) == 0)
    {
        m_acceptPaused = true;
        m_resumeAt = Time::GetTickMilliseconds() + static_cast<u32>(kServerWaitMs);
    }
}

void Server::ResumeAccepting()
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    // On failure m_acceptPaused stays set and m_resumeAt is already past, so Run tries again on
    // its next turn.
    if (epoll_ctl(m_queue, EPOLL_CTL_MOD, m_listenFd, &event) == 0)
    {
        m_acceptPaused = false;
    }
}

// A connection with an unfinished reply is not read, so a client cannot pile up requests whose
// answers it does not take. EPOLLERR and EPOLLHUP arrive without being asked for; they go to
// ContinueReply so that the send meets the failure and drops the connection.
void Server::Serve(Connection* connection, u32 events)
{
    if (connection->writing)
    {
        if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0)
        {
            ContinueReply(connection);
        }
        return;
    }
    ReadRequest(connection);
}

void Server::ReadRequest(Connection* connection)
{
    // remaining at 0 means the next bytes belong to a length. The length may arrive in pieces:
    // with one byte held, the next read asks for the others and stores them behind it.
    if (connection->remaining == 0)
    {
        const ssize_t n = Detail::ReadSome(connection->socket, connection->lengthBytes + connection->lengthHave,
                                           sizeof connection->lengthBytes - connection->lengthHave);
        if (n < 0 && IsTransient(errno))
        {
            return;
        }
        // Zero is the client closing its end; less than zero is a real error. Drop deletes the
        // record, so it must not be touched afterwards.
        if (n <= 0)
        {
            Drop(connection);
            return;
        }
        connection->lengthHave += static_cast<u32>(n);
        if (connection->lengthHave < sizeof connection->lengthBytes)
        {
            return;
        }
        // Reset now, so that the next request starts with an empty length. The bytes are taken in
        // the machine's own order, as suits a socket between processes of one machine.
        connection->lengthHave = 0;
        memcpy(&connection->remaining, connection->lengthBytes, sizeof connection->remaining);
        if (connection->remaining == 0)
        {
            return; // an empty request: nothing to answer
        }
    }
    // One chunk per readiness: a huge length never keeps the loop on one connection.
    const u32 want = connection->remaining < kChunkSize ? connection->remaining : kChunkSize;
    const ssize_t n = Detail::ReadSome(connection->socket, connection->buffer, want);
    if (n < 0 && IsTransient(errno))
    {
        return;
    }
    if (n <= 0)
    {
        Drop(connection);
        return;
    }
    connection->remaining -= static_cast<u32>(n);
    const bool complete = connection->remaining == 0;
    // The dispatcher gets the request in pieces. One of kChunkSize + 5 bytes takes at least two
    // reads, and only the piece that brings remaining to 0 has complete set.
    m_dispatcher->OnReceive(reinterpret_cast<const char*>(connection->buffer), static_cast<int>(n), complete);
    if (complete)
    {
        StartReply(connection);
    }
}

// Frames the dispatcher's next message as a length and then the text. An empty message is still
// answered, with a length of 0.
void Server::StartReply(Connection* connection)
{
    connection->reply.clear();
    m_dispatcher->GetNextMessage(connection->reply);
    // The length field is 32 bits wide; a larger reply would have its length cut and the client
    // would lose its place in the stream.
    if (connection->reply.size() > std::numeric_limits<u32>::max())
    {
        m_dispatcher->LogError(kErrorWrite, m_name, EMSGSIZE);
        Drop(connection);
        return;
    }
    const u32 length = static_cast<u32>(connection->reply.size());
    memcpy(connection->header, &length, sizeof connection->header);
    connection->replySent = 0;
    ContinueReply(connection);
}

// Called for the first attempt and again on each later readiness. replySent counts header and text
// together, so a partial send resumes at the right byte whichever part it stopped in. The record
// may be gone when this returns.
void Server::ContinueReply(Connection* connection)
{
    const std::string& reply = connection->reply;
    const u64 total = sizeof connection->header + static_cast<u64>(reply.size());
    while (connection->replySent < total)
    {
        const ssize_t n =
            Detail::SendFrom(connection->socket, connection->header, reply.data(), reply.size(), connection->replySent);
        // The first time the socket is full, the watch moves from EPOLLIN to EPOLLOUT. On later
        // rounds writing is already set and the watch is left as it is.
        if (n < 0 && errno == EAGAIN)
        {
            // The client reads slowly: finish when its socket takes more.
            if (!connection->writing && !Watch(connection, EPOLLOUT))
            {
                m_dispatcher->LogError(kErrorWrite, m_name, errno);
                Drop(connection);
                return;
            }
            connection->writing = true;
            return;
        }
        if (n <= 0)
        {
            m_dispatcher->LogError(kErrorWrite, m_name, n < 0 ? errno : EPIPE);
            Drop(connection);
            return;
        }
        connection->replySent += static_cast<u64>(n);
    }
    if (connection->reply.capacity() > kKeptReplyCapacity)
    {
        std::string().swap(connection->reply);
    }
    // Only a reply that had to wait changed the watch. One sent in a single go is still watched
    // for EPOLLIN and needs no system call here.
    if (connection->writing)
    {
        connection->writing = false;
        if (!Watch(connection, EPOLLIN))
        {
            Drop(connection);
        }
    }
}

bool Server::Watch(Connection* connection, u32 events)
{
    epoll_event event{};
    event.events = events;
    event.data.ptr = connection;
    return epoll_ctl(m_queue, EPOLL_CTL_MOD, connection->socket, &event) == 0;
}

// Moves the last connection into the freed slot. With three connections, dropping index 0 puts the
// one from index 2 there and sets its index to 0; dropping the last one assigns it to itself
// before pop_back. The order of m_connections is therefore not kept.
void Server::Drop(Connection* connection)
{
    (void)epoll_ctl(m_queue, EPOLL_CTL_DEL, connection->socket, nullptr);
    close(connection->socket);
    Connection* last = m_connections.back();
    m_connections[connection->index] = last;
    last->index = connection->index;
    m_connections.pop_back();
    delete connection;
}
} // namespace

// Returns a listening descriptor that the caller must close, or -1. After a failed bind or listen,
// errno still holds that call's error.
int CreateListeningSocket(const char* path)
{
    sockaddr_un address;
    socklen_t length;
    if (!Detail::MakeAddress(path, &address, &length))
    {
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return -1;
    }
    // Only a socket left behind by an earlier server is removed, never another file.
    struct stat info;
    // bind refuses a path that already exists, so a leftover socket has to go first. lstat does
    // not follow links, so a symbolic link to a socket is not removed.
    if (lstat(path, &info) == 0 && S_ISSOCK(info.st_mode))
    {
        unlink(path);
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
    {
        CloseKeepingErrno(fd);
        return -1;
    }
    if (listen(fd, kListenBacklog) != 0)
    {
        CloseKeepingErrno(fd);
        const int savedErrno = errno;
        // bind has created the file by now, so it is taken away again, and errno is kept across
        // unlink for the caller.
        unlink(path);
        errno = savedErrno;
        return -1;
    }
    return fd;
}

// The dispatcher must not be null. The server lives on this stack frame, so its sockets are closed
// and its file removed before the thread function returns.
int ServerThreadMain(Dispatcher* dispatcher)
{
    Server server(dispatcher, dispatcher->GetPipeName());
    return server.Run();
}
} // namespace Halvorne::NamedPipe
