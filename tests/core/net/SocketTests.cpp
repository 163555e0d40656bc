#include "core/net/Socket.h"

#include "core/net/SocketResolve.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <set>
#include <thread>

using namespace Halvorne;
using namespace Halvorne::Socket;

namespace
{
// Ten seconds in microseconds. A wait ends as soon as a descriptor is ready, so the length costs a
// passing test nothing.
constexpr u64 kLongWaitUs = 10'000'000; // what no passing test comes near

// A socket closed at the end of its scope. Its address is the int* the interface takes,
// so calls read as they would on a plain int.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    // Also runs when nothing was opened: m_fd is then -1, which Close accepts as nothing to do, as
    // BlockingModeAndClose checks.
    ~Fd() { (void)Close(&m_fd); }
    // A copy would close the same number a second time, when it may already belong to another
    // descriptor.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Gives the address of the member and not of the object, so Listen, Connect and Accept can
    // store a descriptor in it. Overwriting the number this way closes nothing by itself, so pass
    // an Fd that is still empty.
    int* operator&() { return &m_fd; }
    operator int() const { return m_fd; }

private:
    int m_fd = -1;
};

// Asks the kernel for the bound port, which is needed after listening on port 0. The result is in
// host order, as Listen and ConnectToHost take it; Loopback converts it back for an Address.
u16 LocalPort(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length));
    return ntohs(local.sin_port);
}

// Returns host order, because INADDR_LOOPBACK and INADDR_ANY are defined in host order and are
// compared with it directly.
u32 LocalIp(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length));
    return ntohl(local.sin_addr.s_addr);
}

// An Address holds ip and port in network order, so both are converted here; the other fields stay
// 0.
Address Loopback(u16 port)
{
    Address address{};
    address.ip = htonl(INADDR_LOOPBACK);
    address.port = htons(port);
    return address;
}

// Close-on-exec belongs to the descriptor and is read with F_GETFD. The non-blocking mode below
// belongs to the open file and needs F_GETFL instead.
bool IsCloseOnExec(int fd)
{
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

bool IsNonBlocking(int fd)
{
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// A port that nothing listens on right now.
u16 FreePort()
{
    // Binding lets the kernel choose the port, and fd closes the listener on return, after
    // LocalPort has read the number. Nothing reserves the port from then on, so it should be used
    // at once.
    Fd fd;
    EXPECT_TRUE(Listen(0, &fd, false, 1, kLeaveBufferSize, kLeaveBufferSize, true, false));
    return LocalPort(fd);
}

// A listening socket on 127.0.0.1 with a connected client and the accepted peer.
struct ConnectedPair
{
    // The listener must exist before its port can be read. One thread is enough for the rest,
    // because the kernel completes the handshake into the listen queue and the blocking Connect
    // returns before Accept is called.
    ConnectedPair()
    {
        EXPECT_TRUE(Listen(0, &listener, true, 8, kLeaveBufferSize, kLeaveBufferSize, true, false));
        const Address target = Loopback(LocalPort(listener));
        EXPECT_TRUE(Connect(&target, &client, kLeaveBufferSize, kLeaveBufferSize, true));
        EXPECT_TRUE(Accept(listener, &server, &peer));
    }
    Fd listener;
    Fd client;
    Fd server;
    Address peer{};
};

bool SendByte(int fd)
{
    const char c = 'x';
    return send(fd, &c, 1, kSendFlags) == 1;
}

// ---- Error codes

TEST(SocketErrors, TranslationOfSystemErrors)
{
    struct Case
    {
        int error;
        int operation;
        int expected;
    };
    // A code is translated only for the operations it has a meaning for: EINPROGRESS for a
    // connect, EAGAIN for send and receive. Other pairings, code 0 and the unknown operation 1234
    // must come back unchanged.
    const Case cases[] = {
        {EINPROGRESS, SOCKET_OP_CONNECT, SOCKET_TRANSLATED_IN_PROGRESS},
        {EAGAIN, SOCKET_OP_RECEIVE, SOCKET_TRANSLATED_WOULD_BLOCK},
        {EAGAIN, SOCKET_OP_SEND, SOCKET_TRANSLATED_WOULD_BLOCK},
        {EAGAIN, SOCKET_OP_CONNECT, EAGAIN},
        {EINPROGRESS, SOCKET_OP_SEND, EINPROGRESS},
        {ECONNREFUSED, SOCKET_OP_CONNECT, ECONNREFUSED},
        {0, SOCKET_OP_CONNECT, 0},
        {0, SOCKET_OP_RECEIVE, 0},
        {EAGAIN, 1234, EAGAIN},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.expected, TranslateError(c.error, c.operation)) << c.error << " " << c.operation;
        // Set right before the call that reads it, since library calls in between may change
        // errno.
        errno = c.error;
        EXPECT_EQ(c.expected, TranslateErrno(c.operation)) << c.error << " " << c.operation;
    }
}

TEST(SocketErrors, LastErrorIsOneForTheWholeProcess)
{
    EXPECT_TRUE(Startup());
    SetLastError(0);
    // Written on one thread and read on another: with a thread-local value the main thread would
    // still see its own 0. The join ends the writer first, so the read cannot race with it.
    std::thread([] { SetLastError(SOCKET_ERROR_BIND); }).join();
    EXPECT_EQ(SOCKET_ERROR_BIND, GetLastError());
}

// ---- Random pick and address order

TEST(SocketRandom, RandomInRangeStaysInItsRange)
{
    // The upper bound is excluded, so an empty or reversed range has nothing to pick and yields
    // the first argument. For INT_MAX and INT_MIN the difference of the bounds does not fit an
    // int, and the case must be recognised all the same.
    EXPECT_EQ(5, RandomInRange(5, 5));
    EXPECT_EQ(5, RandomInRange(5, 3));
    EXPECT_EQ(INT_MAX, RandomInRange(INT_MAX, INT_MIN));
    // From -3 up to but not including 4 there are seven values. With 2000 even draws the chance of
    // missing one is practically nil, so all seven are required.
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i)
    {
        const int value = RandomInRange(-3, 4);
        EXPECT_GE(value, -3);
        EXPECT_LT(value, 4);
        seen.insert(value);
    }
    EXPECT_EQ(7u, seen.size());
    for (int i = 0; i < 100; ++i)
    {
        const int value = RandomInRange(INT_MIN, INT_MAX); // a span beyond the int range
        // Only the upper bound can be broken here, as no int lies below INT_MIN.
        EXPECT_LT(value, INT_MAX);
    }
}

TEST(SocketResolve, OrderIsAShuffleOfTheSortedAddresses)
{
    std::vector<Address> input;
    for (u32 ip : {0x0A000005u, 0x7F000001u, 0x0A000001u, 0xC0A80001u, 0x01020304u, 0x0A000003u})
    {
        Address address{};
        address.ip = htonl(ip);
        input.push_back(address);
    }
    const auto key = [](const Address& a) { return ntohl(a.ip); };
    std::vector<u32> sorted;
    for (const Address& a : input)
    {
        sorted.push_back(key(a));
    }
    std::sort(sorted.begin(), sorted.end());

    // Collects which address came first in each round. Six addresses shuffled fairly 40 times
    // practically cannot put the same one in front every time, so more than one must turn up.
    std::set<u32> firsts;
    for (int round = 0; round < 40; ++round)
    {
        std::vector<Address> shuffled = input;
        Detail::SortAndShuffle(shuffled.data(), static_cast<int>(shuffled.size()));
        std::vector<u32> got;
        for (const Address& a : shuffled)
        {
            got.push_back(key(a));
            EXPECT_EQ(0, a.port);
        }
        firsts.insert(got.front());
        std::sort(got.begin(), got.end());
        // Sorting the result again removes the order and shows that no address was lost, doubled
        // or changed.
        EXPECT_EQ(sorted, got);
        // A new millisecond, a new seed.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GT(firsts.size(), 1u);

    Address one = input[0];
    Detail::SortAndShuffle(&one, 1);
    EXPECT_EQ(input[0].ip, one.ip);
    Detail::SortAndShuffle(nullptr, 0);
}

// ---- Resolution

TEST(SocketResolve, LocalhostResolvesToLoopbackRecords)
{
    Address addresses[8];
    // Holds the room in the array on entry and the number of records found on return.
    int count = 8;
    ASSERT_TRUE(ResolveHost("localhost", addresses, &count));
    ASSERT_GE(count, 1);
    bool loopback = false;
    for (int i = 0; i < count; ++i)
    {
        loopback = loopback || addresses[i].ip == htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, addresses[i].reserved);
        EXPECT_EQ(0, addresses[i].port);
        for (u8 b : addresses[i].zero)
        {
            EXPECT_EQ(0, b);
        }
    }
    EXPECT_TRUE(loopback);

    count = 1;
    EXPECT_TRUE(ResolveHost("127.0.0.1", addresses, &count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), addresses[0].ip);

    Address picked;
    EXPECT_TRUE(GetLocalAddress("127.0.0.1", &picked));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), picked.ip);
}

TEST(SocketResolve, UnresolvableNameIs8004)
{
    Address addresses[4];
    int count = 4;
    SetLastError(0);
    // The .invalid top-level domain is reserved and never registered, so there is no real host to
    // find.
    EXPECT_FALSE(ResolveHost("no-such-host.invalid", addresses, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(SOCKET_ERROR_RESOLVE, GetLastError());

    count = 0;
    SetLastError(0);
    EXPECT_FALSE(ResolveHost("localhost", addresses, &count)); // no room: nothing found
    EXPECT_EQ(SOCKET_ERROR_RESOLVE, GetLastError());

    Fd fd;
    SetLastError(0);
    EXPECT_FALSE(ConnectToHost("no-such-host.invalid", 80, &fd, kLeaveBufferSize, kLeaveBufferSize, true));
    // The code shows that the call ended at the name lookup; a failed connection would leave
    // SOCKET_ERROR_CONNECT.
    EXPECT_EQ(SOCKET_ERROR_RESOLVE, GetLastError());
    EXPECT_EQ(-1, fd);
}

TEST(SocketResolve, NullHostIsTheLocalHostName)
{
    char name[kMaxHostName] = {};
    // gethostname may leave a name it cuts off without a terminator. Offering one byte less than
    // the zeroed buffer holds keeps the last byte 0.
    ASSERT_EQ(0, gethostname(name, sizeof name - 1));
    Address byName[16];
    Address byNull[16];
    int countByName = 16;
    int countByNull = 16;
    // Whether a machine can resolve its own name depends on its setup, so the two outcomes are
    // compared and success is not required.
    const bool foundByName = ResolveHost(name, byName, &countByName);
    EXPECT_EQ(foundByName, ResolveHost(nullptr, byNull, &countByNull));
    EXPECT_EQ(countByName, countByNull);
}

TEST(SocketResolve, ResolveAllAppendsDottedText)
{
    std::vector<std::string> out = {"kept"};
    ASSERT_TRUE(ResolveAll("localhost", out));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ("kept", out[0]);
    EXPECT_NE(out.end(), std::find(out.begin(), out.end(), "127.0.0.1"));

    std::vector<std::string> numeric;
    ASSERT_TRUE(ResolveAll("127.0.0.1", numeric));
    // The whole vector is compared, so a repeated entry for the one address would fail as well.
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, numeric);

    std::vector<std::string> none = {"kept"};
    EXPECT_FALSE(ResolveAll("no-such-host.invalid", none));
    EXPECT_EQ(std::vector<std::string>{"kept"}, none);
}

// ---- Sockets

TEST(SocketTcp, CreateTcpSocketAppliesBufferSizes)
{
    Fd fresh;
    ASSERT_TRUE(CreateTcpSocket(&fresh, kLeaveBufferSize, kLeaveBufferSize));
    EXPECT_TRUE(IsCloseOnExec(fresh));
    EXPECT_FALSE(IsNonBlocking(fresh));
    int defaultReceive = 0;
    socklen_t length = sizeof defaultReceive;
    ASSERT_EQ(0, getsockopt(fresh, SOL_SOCKET, SO_RCVBUF, &defaultReceive, &length));

    // Linux reports twice the size asked for; what counts is that it was asked.
    Fd sized;
    // The receive size comes before the send size. A receive size of 0 must give
    // kDefaultBufferSize, so the reported value lies between that and its double, while 200000 is
    // asked for explicitly for sending.
    ASSERT_TRUE(CreateTcpSocket(&sized, 0, 200000));
    int receive = 0;
    int sendSize = 0;
    ASSERT_EQ(0, getsockopt(sized, SOL_SOCKET, SO_RCVBUF, &receive, &length));
    ASSERT_EQ(0, getsockopt(sized, SOL_SOCKET, SO_SNDBUF, &sendSize, &length));
    EXPECT_GE(receive, kDefaultBufferSize);
    EXPECT_LE(receive, 2 * kDefaultBufferSize);
    EXPECT_GE(sendSize, 200000);
}

TEST(SocketTcp, LoopbackOnlyListensOnLoopbackAndElseOnEveryAddress)
{
    Fd loopback;
    // The third argument chooses loopback or every address, and the last one non-blocking mode.
    // Both are read back from the kernel, once for each value.
    ASSERT_TRUE(Listen(0, &loopback, true, 4, kLeaveBufferSize, kLeaveBufferSize, true, true));
    EXPECT_EQ(INADDR_LOOPBACK, LocalIp(loopback));
    EXPECT_NE(0, LocalPort(loopback));
    EXPECT_TRUE(IsNonBlocking(loopback));
    EXPECT_TRUE(IsCloseOnExec(loopback));

    Fd any;
    ASSERT_TRUE(Listen(0, &any, false, 4, kLeaveBufferSize, kLeaveBufferSize, false, false));
    EXPECT_EQ(INADDR_ANY, LocalIp(any));
    EXPECT_FALSE(IsNonBlocking(any));
}

TEST(SocketTcp, ConnectAndAcceptCarryBytes)
{
    ConnectedPair pair;
    ASSERT_GE(pair.server, 0);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), pair.peer.ip);
    // Proves that the accepted peer is this very client: the port of the client's own end is
    // converted to network order, as Address keeps it.
    EXPECT_EQ(htons(LocalPort(pair.client)), pair.peer.port);
    EXPECT_TRUE(IsCloseOnExec(pair.client));
    EXPECT_TRUE(IsCloseOnExec(pair.server));
    ASSERT_TRUE(SendByte(pair.client));
    char c = 0;
    EXPECT_EQ(1, recv(pair.server, &c, 1, 0));
    EXPECT_EQ('x', c);

    Fd byName;
    EXPECT_TRUE(ConnectToHost("localhost", LocalPort(pair.listener), &byName, kLeaveBufferSize, kLeaveBufferSize,
                              true));
    Fd accepted;
    EXPECT_TRUE(Accept(pair.listener, &accepted, nullptr));
}

TEST(SocketTcp, PortAlreadyBoundIs8007)
{
    Fd first;
    ASSERT_TRUE(Listen(0, &first, false, 4, kLeaveBufferSize, kLeaveBufferSize, true, false));
    // The flag goes in as Listen's third argument, which chooses between loopback and every
    // address. Both must collide with first, which holds the port on every address.
    for (bool reuse : {false, true})
    {
        // Neither -1 nor a socket of this test, so finding -1 afterwards proves that the failed
        // call wrote it.
        int second = 12345;
        SetLastError(0);
        EXPECT_FALSE(Listen(LocalPort(first), &second, reuse, 4, kLeaveBufferSize, kLeaveBufferSize, true, false));
        EXPECT_EQ(SOCKET_ERROR_BIND, GetLastError());
        EXPECT_EQ(EADDRINUSE, errno);
        EXPECT_EQ(-1, second);
    }
}

TEST(SocketTcp, RefusedBlockingConnectIs8009AndCloses)
{
    const Address target = Loopback(FreePort());
    int fd = 12345;
    SetLastError(0);
    EXPECT_FALSE(Connect(&target, &fd, kLeaveBufferSize, kLeaveBufferSize, true));
    EXPECT_EQ(SOCKET_ERROR_CONNECT, GetLastError());
    EXPECT_EQ(ECONNREFUSED, errno);
    EXPECT_EQ(-1, fd);
}

TEST(SocketTcp, NonBlockingConnectIsCheckedAfterTheWait)
{
    Fd listener;
    ASSERT_TRUE(Listen(0, &listener, true, 4, kLeaveBufferSize, kLeaveBufferSize, true, false));
    const Address target = Loopback(LocalPort(listener));
    Fd fd;
    // On a non-blocking socket, false need not mean failure: while the handshake is under way the
    // descriptor stays open and errno says in progress. A connect that succeeds at once is
    // accepted too.
    if (!Connect(&target, &fd, kLeaveBufferSize, kLeaveBufferSize, false))
    {
        EXPECT_EQ(SOCKET_TRANSLATED_IN_PROGRESS, TranslateErrno(SOCKET_OP_CONNECT));
        ASSERT_GE(fd, 0);
    }
    EXPECT_TRUE(IsNonBlocking(fd));
    // No readiness bits means nothing has happened yet, so the answer is 0 for pending, neither 1
    // for connected nor -1 for failed.
    EXPECT_EQ(0, CheckConnect(fd, 0));
    const int fds[] = {fd};
    int results[1];
    int count = 1;
    ASSERT_TRUE(SelectMany(fds, results, &count, kLongWaitUs));
    // Writable only says that the attempt has ended, and a refused one becomes writable too.
    // CheckConnect tells the two apart.
    EXPECT_NE(0, results[0] & SOCKET_READY_WRITE);
    EXPECT_EQ(1, CheckConnect(fd, results[0]));
}

TEST(SocketTcp, CheckConnectReportsARefusal)
{
    const Address target = Loopback(FreePort());
    Fd fd;
    SetLastError(0);
    if (Connect(&target, &fd, kLeaveBufferSize, kLeaveBufferSize, false))
    {
        FAIL() << "connected to a port nobody listens on";
    }
    if (fd < 0)
    {
        // Refused at once: reported like a blocking connect.
        EXPECT_EQ(SOCKET_ERROR_CONNECT, GetLastError());
        EXPECT_EQ(ECONNREFUSED, errno);
        return;
    }
    int writeList[] = {fd, -1};
    ASSERT_TRUE(Select(nullptr, writeList, kLongWaitUs));
    // Cleared so that ECONNREFUSED can only come from CheckConnect, which has to bring the
    // socket's pending error into errno.
    errno = 0;
    EXPECT_EQ(-1, CheckConnect(fd, SOCKET_READY_WRITE));
    EXPECT_EQ(ECONNREFUSED, errno);
}

TEST(SocketTcp, AcceptFailureIs8006)
{
    Fd notListening;
    ASSERT_TRUE(CreateTcpSocket(&notListening, kLeaveBufferSize, kLeaveBufferSize));
    int fd = 12345;
    SetLastError(0);
    EXPECT_FALSE(Accept(notListening, &fd, nullptr));
    EXPECT_EQ(SOCKET_ERROR_ACCEPT, GetLastError());
    EXPECT_EQ(-1, fd);

    Fd idle;
    ASSERT_TRUE(Listen(0, &idle, true, 4, kLeaveBufferSize, kLeaveBufferSize, true, true));
    SetLastError(0);
    EXPECT_FALSE(Accept(idle, &fd, nullptr));
    EXPECT_EQ(SOCKET_ERROR_ACCEPT, GetLastError());
    // An empty queue counts as a failed accept as well, and only errno tells it from a real error.
    // accept sets EAGAIN, which is translated for receiving but not for connecting, hence the
    // operation passed here.
    EXPECT_EQ(SOCKET_TRANSLATED_WOULD_BLOCK, TranslateErrno(SOCKET_OP_RECEIVE));
}

TEST(SocketTcp, BlockingModeAndClose)
{
    Fd fd;
    ASSERT_TRUE(CreateTcpSocket(&fd, kLeaveBufferSize, kLeaveBufferSize));
    EXPECT_TRUE(SetNonBlocking(fd));
    EXPECT_TRUE(IsNonBlocking(fd));
    EXPECT_TRUE(SetBlocking(fd));
    EXPECT_FALSE(IsNonBlocking(fd));

    SetLastError(0);
    EXPECT_FALSE(SetNonBlocking(-1));
    EXPECT_EQ(SOCKET_ERROR_NON_BLOCKING, GetLastError());
    EXPECT_FALSE(SetBlocking(-1));
    EXPECT_EQ(SOCKET_ERROR_BLOCKING, GetLastError());

    // Kept because Close sets fd to -1. That fcntl fails on the old number shows that the
    // descriptor itself is gone and not just the variable reset.
    const int number = fd;
    // Both errors get marker values that Close must leave alone; otherwise cleaning up after a
    // failure would wipe out its cause.
    errno = EDOM;
    SetLastError(SOCKET_ERROR_LISTEN);
    EXPECT_TRUE(Close(&fd));
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(EDOM, errno);
    EXPECT_EQ(SOCKET_ERROR_LISTEN, GetLastError());
    EXPECT_EQ(-1, fcntl(number, F_GETFD));

    int none = -1;
    EXPECT_TRUE(Close(&none));
    EXPECT_EQ(-1, none);
}

// ---- Readiness

TEST(SocketSelect, ListsAreCompactedToTheReadyDescriptors)
{
    ConnectedPair pair;
    int readList[] = {pair.listener, pair.server, -1};
    // The pair's connection was already accepted and no byte was sent, so neither descriptor is
    // readable. After 20 ms the list is compacted to nothing, with the -1 that ends a list in
    // first place.
    EXPECT_FALSE(Select(readList, nullptr, 20'000));
    EXPECT_EQ(-1, readList[0]);

    ASSERT_TRUE(SendByte(pair.client));
    // Select overwrites its lists, so a new one is needed. Only server has a byte waiting: the
    // three entries shrink to server followed by -1.
    int readList2[] = {pair.listener, pair.server, pair.client, -1};
    int writeList[] = {pair.client, -1};
    ASSERT_TRUE(Select(readList2, writeList, kLongWaitUs));
    EXPECT_EQ(pair.server, readList2[0]);
    EXPECT_EQ(-1, readList2[1]);
    EXPECT_EQ(pair.client, writeList[0]);
    EXPECT_EQ(-1, writeList[1]);

    // A peer that closed is readable: the read gives end of stream.
    (void)Close(&pair.server);
    int closedPeer[] = {pair.client, -1};
    EXPECT_TRUE(Select(closedPeer, nullptr, kLongWaitUs));
    EXPECT_EQ(pair.client, closedPeer[0]);
}

TEST(SocketSelect, TimeOutAndInvalidDescriptors)
{
    const auto start = std::chrono::steady_clock::now();
    // Without lists this is a plain wait of 30 ms. The bounds allow for coarse timers below and a
    // busy machine above.
    EXPECT_FALSE(Select(nullptr, nullptr, 30'000));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(20));
    EXPECT_LT(waited, std::chrono::seconds(10));

    int number;
    {
        // Closed at the end of this block, which leaves number naming a descriptor that is no
        // longer open.
        Fd fd;
        ASSERT_TRUE(CreateTcpSocket(&fd, kLeaveBufferSize, kLeaveBufferSize));
        number = fd;
    }
    int readList[] = {number, -1};
    errno = 0;
    // A bad descriptor gives false just as a time-out does; EBADF in errno is what tells them
    // apart.
    EXPECT_FALSE(Select(readList, nullptr, 1000));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, readList[0]);
}

TEST(SocketSelect, SelectManyGivesReadinessBits)
{
    ConnectedPair pair;
    ASSERT_TRUE(SendByte(pair.client));
    const int fds[] = {pair.listener, pair.client, -1, pair.server};
    // The 9s match no expected result, so they show that every slot is written, even the one for
    // -1.
    int results[4] = {9, 9, 9, 9};
    int count = 4;
    ASSERT_TRUE(SelectMany(fds, results, &count, kLongWaitUs));
    // Goes in as the number of entries, 4, and comes back as the number that are ready: client,
    // which can be written, and server, which also has a byte to read. The listener has no
    // connection waiting.
    EXPECT_EQ(2, count);
    EXPECT_EQ(0, results[0]);
    EXPECT_EQ(SOCKET_READY_WRITE, results[1]);
    EXPECT_EQ(0, results[2]);
    EXPECT_EQ(SOCKET_READY_READ | SOCKET_READY_WRITE, results[3]);

    count = 0;
    EXPECT_FALSE(SelectMany(fds, results, &count, kLongWaitUs));
    EXPECT_EQ(0, count);
}

TEST(SocketSelect, SelectAnyFillsBothSets)
{
    ConnectedPair pair;
    ASSERT_TRUE(SendByte(pair.client));
    fd_set readSet;
    fd_set writeSet;
    // The 3 is the number of descriptors that follow. Variable arguments are not converted to a
    // declared type, so each Fd must be cast to int or the object itself would be passed.
    ASSERT_TRUE(SelectAny(&readSet, &writeSet, kLongWaitUs, 3, static_cast<int>(pair.listener), -1,
                          static_cast<int>(pair.server)));
    EXPECT_TRUE(FD_ISSET(pair.server, &readSet));
    EXPECT_TRUE(FD_ISSET(pair.server, &writeSet));
    EXPECT_FALSE(FD_ISSET(pair.listener, &readSet));
    EXPECT_FALSE(FD_ISSET(pair.listener, &writeSet));

    FD_SET(pair.server, &readSet);
    EXPECT_FALSE(SelectAny(&readSet, &writeSet, 1000, 1, -1));
    EXPECT_FALSE(FD_ISSET(pair.server, &readSet)); // cleared even without descriptors
}

TEST(SocketSelect, DescriptorsBeyondFdSetSize)
{
    rlimit limit{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    // An fd_set has bits for the descriptors below FD_SETSIZE only, so this number lies well past
    // its end.
    constexpr int kHigh = FD_SETSIZE + 500;
    // Descriptors run from 0 to the limit minus one, so the limit must be at least kHigh + 1. A
    // process may raise its soft limit up to the hard one; where that is too low, the test is
    // skipped.
    if (limit.rlim_cur <= static_cast<rlim_t>(kHigh))
    {
        if (limit.rlim_max <= static_cast<rlim_t>(kHigh))
        {
            GTEST_SKIP() << "descriptor limit too low";
        }
        limit.rlim_cur = kHigh + 1;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    }
    ConnectedPair pair;
    // Gives the server's connection a second, high number. Both refer to the same socket, so a
    // byte from the client makes the copy readable; high closes the copy and pair the original.
    ASSERT_EQ(kHigh, dup2(pair.server, kHigh));
    Fd high(kHigh);
    ASSERT_TRUE(SendByte(pair.client));

    int readList[] = {kHigh, -1};
    EXPECT_TRUE(Select(readList, nullptr, kLongWaitUs));
    EXPECT_EQ(kHigh, readList[0]);

    const int fds[] = {kHigh};
    int results[1];
    int count = 1;
    EXPECT_TRUE(SelectMany(fds, results, &count, kLongWaitUs));
    EXPECT_NE(0, results[0] & SOCKET_READY_READ);

    fd_set readSet;
    errno = 0;
    // Setting a bit for kHigh would write outside the fd_set, so this call must refuse with
    // EINVAL, while the list-based calls above handle the same descriptor.
    EXPECT_FALSE(SelectAny(&readSet, nullptr, 1000, 1, kHigh));
    EXPECT_EQ(EINVAL, errno);
}
} // namespace
