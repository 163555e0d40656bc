// Connections opened ahead of the downloads that take them.
#include "core/net/EarlyConnections.h"

#include "core/net/UrlProxy.h"
#include "core/net/UrlTransfer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

namespace Halvorne::URL
{
namespace
{
// One connection, finished or still in its handshake. It has no destructor that closes fd, so
// whoever removes an entry must close the descriptor or hand it on.
struct Early
{
    sockaddr_storage address{};
    socklen_t length = 0;
    int fd = -1;
    std::chrono::steady_clock::time_point opened;
};

// The lock guards the list and the descriptors in it. A descriptor in the list belongs to the
// pool, and one taken out no longer does.
struct EarlyPool
{
    std::mutex lock;
    std::vector<Early> open;
};

EarlyPool& Pool()
{
    static EarlyPool* const pool = new EarlyPool; // a resolving thread may outlive every caller
    return *pool;
}

// Compares family, address and port, and for IPv6 the scope too, because the same link-local
// address can mean different hosts on different interfaces. The lengths are checked before
// anything is copied, and the copies into typed structures avoid alignment and aliasing trouble. A
// null address or another family matches nothing.
bool SameAddress(const sockaddr* a, socklen_t aLength, const sockaddr_storage& b, socklen_t bLength)
{
    if (a == nullptr || a->sa_family != b.ss_family)
    {
        return false;
    }
    if (a->sa_family == AF_INET && aLength >= sizeof(sockaddr_in) && bLength >= sizeof(sockaddr_in))
    {
        sockaddr_in x{};
        sockaddr_in y{};
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a->sa_family == AF_INET6 && aLength >= sizeof(sockaddr_in6) && bLength >= sizeof(sockaddr_in6))
    {
        sockaddr_in6 x{};
        sockaddr_in6 y{};
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x.sin6_port == y.sin6_port && x.sin6_scope_id == y.sin6_scope_id &&
               std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

// Under the pool's lock: closes what nobody took in time.
void CloseExpired(EarlyPool& pool, std::chrono::steady_clock::time_point now)
{
    const auto life = std::chrono::milliseconds(kEarlyConnectionLifeMs);
    // remove_if applies the predicate once to each entry, so closing inside it closes no
    // descriptor twice.
    const auto kept = std::remove_if(pool.open.begin(), pool.open.end(),
                                     [&](const Early& early)
                                     {
                                         // Age counts from the start of the connect: with a life
                                         // of 15000 ms an entry is kept at 14999 ms and closed at
                                         // 15000 ms.
                                         if (now - early.opened < life)
                                         {
                                             return false;
                                         }
                                         ::close(early.fd);
                                         return true;
                                     });
    pool.open.erase(kept, pool.open.end());
}

// The caller must hold the pool's lock. Connections still in their handshake count too, so
// ConnectTo does not start replacements for them.
unsigned CountLocked(const EarlyPool& pool, const sockaddr* address, socklen_t length)
{
    return static_cast<unsigned>(std::count_if(
        pool.open.begin(), pool.open.end(),
        [&](const Early& early) { return SameAddress(address, length, early.address, early.length); }));
}

// Starts connections to the address (the first the resolver gave, as libcurl tries it
// first) until count of them are open.
void ConnectTo(const addrinfo& target, unsigned count)
{
    EarlyPool& pool = Pool();
    // Held from the count to the last push, so two threads connecting to one address cannot
    // together open more than wanted. The socket calls below do not wait, which keeps the time
    // under the lock short.
    std::lock_guard<std::mutex> guard(pool.lock);
    CloseExpired(pool, std::chrono::steady_clock::now());
    const unsigned wanted = std::min(count, kMaxEarlyConnections);
    // A count of 12 is cut to 8; with 3 already open to this address, 5 more are started.
    for (unsigned have = CountLocked(pool, target.ai_addr, target.ai_addrlen); have < wanted; ++have)
    {
        // Non-blocking, so connect returns while the handshake is still under way; the descriptor
        // is still in that mode when it is handed out. Close-on-exec keeps it out of programs this
        // process starts.
        const int fd = ::socket(target.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0)
        {
            return;
        }
        if (::connect(fd, target.ai_addr, target.ai_addrlen) != 0 && errno != EINPROGRESS)
        {
            ::close(fd);
            return; // the download that wanted it connects on its own and reports why not
        }
        Early early;
        std::memcpy(&early.address, target.ai_addr,
                    std::min<size_t>(target.ai_addrlen, sizeof early.address));
        early.length = target.ai_addrlen;
        early.fd = fd;
        early.opened = std::chrono::steady_clock::now();
        try
        {
            // Until the push succeeds the list does not own fd, so the handler has to close it.
            // Catching here also matters on the resolving thread, where an escaping exception
            // would end the program.
            pool.open.push_back(early);
        }
        catch (const std::bad_alloc&)
        {
            ::close(fd);
            return;
        }
    }
}

// The host and port of an "http://" origin ("http://host:port", as OriginOf gives it),
// brackets taken off an IPv6 address.
bool HostAndPort(const std::string& origin, std::string& host, std::string& port)
{
    constexpr std::string_view kScheme = "http://";
    const std::size_t colon = origin.rfind(':');
    if (origin.rfind(kScheme, 0) != 0 || colon == std::string::npos || colon < kScheme.size())
    {
        return false;
    }
    host = origin.substr(kScheme.size(), colon - kScheme.size());
    port = origin.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    {
        host = host.substr(1, host.size() - 2);
    }
    return !host.empty() && !port.empty();
}

// Resolves and connects; numeric: only a literal address (no lookup on the wire).
bool ResolveAndConnect(const std::string& host, const std::string& port, unsigned count, bool numeric)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
    {
        return false;
    }
    ConnectTo(*found, count);
    ::freeaddrinfo(found);
    // True means that the host resolved, not that a connection was started. OpenEarlyConnections
    // therefore does not try again on a thread when connecting to a literal address fails.
    return true;
}

// Looks without waiting. A handshake still under way shows no event and gives false, just like a
// failed one; StillConnecting then tells the two apart.
bool HandshakeDone(int fd)
{
    pollfd entry{fd, POLLOUT | POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) != 1)
    {
        return false;
    }
    // Readable before any request: the server closed it (or says something unasked).
    if ((entry.revents & (POLLIN | POLLRDHUP | POLLERR | POLLHUP)) != 0 || (entry.revents & POLLOUT) == 0)
    {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// Asked after HandshakeDone has said no. A connected idle socket is writable and a failed one
// reports an error, so no event at all means the handshake goes on.
bool StillConnecting(int fd)
{
    pollfd entry{fd, POLLOUT | POLLIN | POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 0;
}
} // namespace

void OpenEarlyConnections(const std::string& url, unsigned count)
{
    const std::string origin = Detail::OriginOf(url.c_str());
    std::string host;
    std::string port;
    if (count == 0 || !HostAndPort(origin, host, port))
    {
        return;
    }
    // Looked up before any socket is opened, since a connection straight to the server is of no
    // use to a download that goes through a proxy.
    DownloadProxy proxy;
    FindDownloadProxy(url, origin, &proxy);
    if (!proxy.address.empty())
    {
        return;
    }
    // A literal address needs no lookup, so it is connected on the caller's thread. A host name
    // fails here at once and goes to the thread below.
    if (ResolveAndConnect(host, port, count, true))
    {
        return;
    }
    try
    {
        // The captures are copies because the detached thread may run on after this call has
        // returned and its strings are gone.
        std::thread([host, port, count] { (void)ResolveAndConnect(host, port, count, false); }).detach();
    }
    catch (const std::exception&)
    {
        // No thread: the downloads connect on their own, as without early connections.
    }
}

// Walks the list from the oldest entry. Entries for other addresses stay, entries for this one are
// handed out, left to finish or closed.
int TakeEarlyConnection(const sockaddr* address, socklen_t length)
{
    EarlyPool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.lock);
    CloseExpired(pool, std::chrono::steady_clock::now());
    for (auto it = pool.open.begin(); it != pool.open.end();)
    {
        if (!SameAddress(address, length, it->address, it->length))
        {
            ++it;
            continue;
        }
        const int fd = it->fd;
        if (HandshakeDone(fd))
        {
            // Erased without closing: the descriptor now belongs to the caller, and leaving it in
            // the list would let it be handed out twice.
            pool.open.erase(it);
            return fd;
        }
        if (StillConnecting(fd))
        {
            ++it; // a later download may take it
            continue;
        }
        ::close(fd); // refused, reset or closed by the server
        it = pool.open.erase(it);
    }
    return -1;
}

unsigned CountEarlyConnections(const std::string& url)
{
    std::string host;
    std::string port;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // The lookup may wait on the network, so it runs before the pool's lock is taken and holds up
    // no download.
    if (!HostAndPort(Detail::OriginOf(url.c_str()), host, port) || ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
    {
        return 0;
    }
    EarlyPool& pool = Pool();
    unsigned count = 0;
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        // Counts for the first address only, the one ConnectTo uses.
        count = found != nullptr ? CountLocked(pool, found->ai_addr, found->ai_addrlen) : 0;
    }
    ::freeaddrinfo(found);
    return count;
}

void CloseEarlyConnections()
{
    EarlyPool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.lock);
    for (const Early& early : pool.open)
    {
        ::close(early.fd);
    }
    // Cleared under the same lock as the closing, so nobody can take a descriptor number that is
    // already closed.
    pool.open.clear();
}
} // namespace Halvorne::URL
