// The named-pipe frame readers over a real Unix-domain connection. The first byte picks
// the side: the server loop reads the input as a client's request stream, or the client
// run reads it as the server's reply stream. The model splits the same bytes into
// length-prefixed frames: the dispatcher must get exactly the complete frames (in
// chunks of at most kChunkSize, the last one marked), a cut frame's bytes without the
// mark, and each complete request one reply, in order; a run ends at an empty reply.
#include "core/net/NamedPipe.h"
#include "fuzz/FuzzInput.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;

namespace
{
// What one side's dispatcher was handed.
struct Received
{
    std::vector<std::string> messages; // complete ones
    std::string pending;               // a message begun but not completed
    bool badChunk = false;
};

void Deliver(Received& received, const char* data, int length, bool last)
{
    if (length <= 0 || static_cast<u32>(length) > NamedPipe::kChunkSize)
    {
        received.badChunk = true;
        return;
    }
    received.pending.append(data, static_cast<std::size_t>(length));
    if (last)
    {
        received.messages.push_back(std::move(received.pending));
        received.pending.clear();
    }
}

// The reply to a request: its number and length, and a long tail when the request
// starts with 0xF0 or more, so that replies also go out in pieces.
std::string ReplyTo(const std::string& request, std::size_t index)
{
    std::string reply = "reply " + std::to_string(index) + ":" + std::to_string(request.size());
    if (!request.empty() && static_cast<u8>(request[0]) >= 0xF0)
    {
        reply.append(static_cast<std::size_t>(static_cast<u8>(request[0]) - 0xEF) * 40000, 'x');
    }
    return reply;
}

class ServerSide : public NamedPipe::Dispatcher
{
public:
    explicit ServerSide(std::string path) : m_path(std::move(path)) {}

    void OnReceive(const char* data, int length, bool last) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Deliver(m_received, data, length, last);
    }
    void GetNextMessage(std::string& out) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        out = ReplyTo(m_received.messages.back(), m_received.messages.size() - 1);
    }
    bool IsActive() override { return true; }
    const char* GetPipeName() override { return m_path.c_str(); }
    void LogError(const char*, const char*, int) override { m_errors.fetch_add(1); }

    Received Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Received taken = std::move(m_received);
        m_received = Received{};
        return taken;
    }
    int Errors() const { return m_errors.load(); }

private:
    std::string m_path;
    std::mutex m_mutex;
    Received m_received;
    std::atomic<int> m_errors{0};
};

class ClientSide : public NamedPipe::Dispatcher
{
public:
    explicit ClientSide(const std::string& path) : m_path(path) {}

    void OnReceive(const char* data, int length, bool last) override { Deliver(m_received, data, length, last); }
    void GetNextMessage(std::string& out) override { out = "request " + std::to_string(m_requests++); }
    bool IsActive() override { return true; }
    const char* GetPipeName() override { return m_path.c_str(); }
    void LogError(const char*, const char*, int) override { ++m_errors; }

    Received m_received;
    int m_requests = 0;
    int m_errors = 0;

private:
    const std::string& m_path;
};

struct Frames
{
    std::vector<std::string> complete;
    std::string cut; // the bytes of a frame the stream ends inside
};

// Splits a stream into frames; with stopAtEmpty (the client) an empty frame ends it,
// otherwise (the server) an empty frame is skipped.
Frames Split(const std::string& stream, bool stopAtEmpty)
{
    Frames frames;
    std::size_t at = 0;
    while (stream.size() - at >= 4)
    {
        u32 length;
        std::memcpy(&length, stream.data() + at, sizeof length);
        at += 4;
        if (length == 0)
        {
            if (stopAtEmpty)
            {
                return frames;
            }
            continue;
        }
        if (stream.size() - at < length)
        {
            frames.cut = stream.substr(at);
            return frames;
        }
        frames.complete.push_back(stream.substr(at, length));
        at += length;
    }
    return frames;
}

std::string Frame(const std::string& payload)
{
    const u32 length = static_cast<u32>(payload.size());
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    return frame + payload;
}

bool SendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Everything until the peer closes.
std::string ReadToEnd(int fd)
{
    std::string all;
    char buffer[65536];
    for (;;)
    {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return all;
        }
        all.append(buffer, static_cast<std::size_t>(n));
    }
}

sockaddr_un Address(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

std::string g_serverPath;
std::string g_clientPath;
ServerSide* g_server = nullptr;
int g_listenFd = -1;

// libFuzzer's time-out alarm interrupts system calls of the fuzzing thread: they are
// repeated, and an interrupted connect is finished by waiting for the socket.
int Connect(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    const sockaddr_un address = Address(path);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        FUZZ_CHECK(errno == EINTR);
        pollfd ready{fd, POLLOUT, 0};
        while (poll(&ready, 1, -1) < 0)
        {
            FUZZ_CHECK(errno == EINTR);
        }
        int error = 0;
        socklen_t length = sizeof error;
        FUZZ_CHECK(getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0);
    }
    return fd;
}

int Accept(int listenFd)
{
    for (;;)
    {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0 || errno != EINTR)
        {
            return fd;
        }
    }
}

void FuzzServer(const std::string& stream)
{
    const int fd = Connect(g_serverPath);
    FUZZ_CHECK(SendAll(fd, stream.data(), stream.size()));
    FUZZ_CHECK(shutdown(fd, SHUT_WR) == 0);
    // The server drops the connection at the end of the stream, after every reply.
    const std::string replies = ReadToEnd(fd);
    close(fd);

    const Frames frames = Split(stream, false);
    const Received received = g_server->Take();
    FUZZ_CHECK(!received.badChunk);
    FUZZ_CHECK(received.messages == frames.complete);
    FUZZ_CHECK(received.pending == frames.cut);
    std::string expected;
    for (std::size_t i = 0; i < frames.complete.size(); ++i)
    {
        expected += Frame(ReplyTo(frames.complete[i], i));
    }
    FUZZ_CHECK(replies == expected);
    FUZZ_CHECK(g_server->Errors() == 0);
}

void FuzzClient(const std::string& stream)
{
    ClientSide client(g_clientPath);
    int result = 0;
    std::thread run([&] { result = NamedPipe::RunClient(&client); });
    const int fd = Accept(g_listenFd);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(SendAll(fd, stream.data(), stream.size()));
    FUZZ_CHECK(shutdown(fd, SHUT_WR) == 0);
    const std::string requests = ReadToEnd(fd);
    run.join();
    close(fd);

    // Every reply asked for and read whole; the run ends at an empty or cut reply or the
    // end of the stream, always as a failure told once.
    const Frames frames = Split(stream, true);
    FUZZ_CHECK(result == -1);
    FUZZ_CHECK(!client.m_received.badChunk);
    FUZZ_CHECK(client.m_received.messages == frames.complete);
    FUZZ_CHECK(client.m_received.pending == frames.cut);
    FUZZ_CHECK(client.m_errors == 1);
    std::string expected;
    for (std::size_t i = 0; i <= frames.complete.size(); ++i)
    {
        expected += Frame("request " + std::to_string(i));
    }
    FUZZ_CHECK(requests == expected);
}

std::string g_folder;

// The sockets and their folder go when the run ends normally (a crash leaves them).
void RemoveSockets()
{
    (void)unlink(g_serverPath.c_str());
    (void)unlink(g_clientPath.c_str());
    (void)rmdir(g_folder.c_str());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/halvorne-fuzz-pipe-XXXXXX";
    FUZZ_CHECK(mkdtemp(folder) != nullptr);
    g_folder = folder;
    g_serverPath = g_folder + "/server";
    g_clientPath = g_folder + "/client";
    FUZZ_CHECK(std::atexit(RemoveSockets) == 0);

    // The server loop runs for the whole process, one connection per input.
    g_server = new ServerSide(g_serverPath);
    std::thread([] { (void)NamedPipe::ServerThreadMain(g_server); }).detach();
    for (int tries = 0; access(g_serverPath.c_str(), F_OK) != 0; ++tries)
    {
        FUZZ_CHECK(tries < 5000);
        usleep(1000);
    }

    // The client run connects to a plain socket of ours, which plays the server.
    g_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address(g_clientPath);
    FUZZ_CHECK(g_listenFd >= 0 && bind(g_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               listen(g_listenFd, 4) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 65536)
    {
        return 0;
    }
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0)
    {
        FuzzServer(stream);
    }
    else
    {
        FuzzClient(stream);
    }
    return 0;
}
