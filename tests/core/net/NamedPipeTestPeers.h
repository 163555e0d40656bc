#pragma once
// Test peers of the named pipe: raw frame reads and writes on plain sockets, a client
// dispatcher that records what it receives, and a server dispatcher with the server
// loop running on a thread of its own.

#include "core/net/NamedPipe.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace PipeTest
{
using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(20); // what no passing test comes near

struct Chunk
{
    std::string data;
    bool last;
};

struct LoggedError
{
    std::string format;
    std::string name;
    int error;
    bool operator==(const LoggedError&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LoggedError& e)
{
    return out << "{" << e.format << " | " << e.name << " | " << e.error << "}";
}

inline std::vector<LoggedError> OneError(const char* format, const std::string& name, int error)
{
    return {LoggedError{format, name, error}};
}

inline std::string Pattern(size_t size, unsigned seed = 1)
{
    std::string bytes(size, '\0');
    unsigned state = seed;
    for (char& c : bytes)
    {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return bytes;
}

inline std::string LengthWord(uint32_t length)
{
    std::string word(4, '\0');
    std::memcpy(word.data(), &length, 4);
    return word;
}

inline std::string Frame(const std::string& payload)
{
    return LengthWord(static_cast<uint32_t>(payload.size())) + payload;
}

// Raw peers never hang a test: their reads and writes give up after a while.
inline void SetPatience(int fd)
{
    timeval limit{static_cast<time_t>(kPatience.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

inline bool SendBytes(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
        {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One byte per send, with a pause between, so the reader sees them one by one.
inline bool SendByteByByte(int fd, const std::string& bytes)
{
    for (char c : bytes)
    {
        if (!SendBytes(fd, std::string(1, c)))
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::optional<std::string> ReadExact(int fd, size_t size)
{
    std::string bytes(size, '\0');
    size_t have = 0;
    while (have < size)
    {
        const ssize_t n = recv(fd, bytes.data() + have, size - have, 0);
        if (n <= 0)
        {
            return std::nullopt;
        }
        have += static_cast<size_t>(n);
    }
    return bytes;
}

inline std::optional<std::string> ReadFrame(int fd)
{
    const auto word = ReadExact(fd, 4);
    if (!word)
    {
        return std::nullopt;
    }
    uint32_t length;
    std::memcpy(&length, word->data(), 4);
    return ReadExact(fd, length);
}

// True when the peer has closed (the next read gives end of stream) within the limit.
inline bool SeesEndOfStream(int fd)
{
    char c;
    return recv(fd, &c, 1, 0) == 0;
}

// True when nothing arrives within the given time.
inline bool StaysQuiet(int fd, int milliseconds)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, milliseconds) == 0;
}

inline sockaddr_un UnixAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    return address;
}

inline int ConnectRaw(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = UnixAddress(path);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        close(fd);
        return -1;
    }
    SetPatience(fd);
    return fd;
}

// Connects once the server listens; -1 when it never does.
inline int ConnectWhenListening(const std::string& path)
{
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline)
    {
        const int fd = ConnectRaw(path);
        if (fd >= 0)
        {
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

inline bool WaitUntilListening(const std::string& path)
{
    const int fd = ConnectWhenListening(path);
    if (fd < 0)
    {
        return false;
    }
    close(fd);
    return true;
}

class FdGuard
{
public:
    explicit FdGuard(int fd = -1) : m_fd(fd) {}
    ~FdGuard() { Reset(); }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
        {
            close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

// The client side: sends its messages in turn and stays active until each has had
// its reply. Used on one thread only.
class RecordingClient : public Halvorne::NamedPipe::Dispatcher
{
public:
    RecordingClient(std::string path, std::vector<std::string> messages)
        : m_path(std::move(path)), m_messages(std::move(messages))
    {
    }

    void OnReceive(const char* data, int length, bool last) override
    {
        chunks.push_back({std::string(data, static_cast<size_t>(length)), last});
        m_current.append(data, static_cast<size_t>(length));
        if (last)
        {
            replies.push_back(m_current);
            m_current.clear();
        }
    }
    void GetNextMessage(std::string& out) override
    {
        if (beforeSend)
        {
            beforeSend();
        }
        out = m_messages[m_sent++];
    }
    bool IsActive() override
    {
        ++activeQuestions;
        return m_sent < m_messages.size();
    }
    const char* GetPipeName() override { return m_path.c_str(); }
    void LogError(const char* format, const char* pipeName, int errorNumber) override
    {
        errors.push_back({format, pipeName, errorNumber});
    }
    unsigned GetTimeoutMs() override { return timeoutMs; }
    unsigned GetTotalTimeoutMs() override { return totalTimeoutMs; }
    bool AcceptsPeer(uid_t user) override
    {
        peers.push_back(user);
        return acceptsPeer;
    }

    size_t Sent() const { return m_sent; }

    std::vector<Chunk> chunks;
    std::vector<std::string> replies;
    std::vector<LoggedError> errors;
    int activeQuestions = 0;
    unsigned timeoutMs = 0;
    unsigned totalTimeoutMs = 0;
    bool acceptsPeer = true;
    std::vector<uid_t> peers; // every peer asked about
    std::function<void()> beforeSend;

private:
    std::string m_path;
    std::vector<std::string> m_messages;
    size_t m_sent = 0;
    std::string m_current;
};

// The server side: answers each request with MakeReply of it. Its calls come from the
// server thread; the test reads what it recorded under the lock.
class RecordingServer : public Halvorne::NamedPipe::Dispatcher
{
public:
    explicit RecordingServer(std::string path) : m_path(std::move(path)) {}

    void OnReceive(const char* data, int length, bool last) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chunkSizes.push_back(length);
        m_current.append(data, static_cast<size_t>(length));
        if (last)
        {
            m_requests.push_back(m_current);
            m_reply = makeReply ? makeReply(m_current) : "re:" + m_current;
            m_current.clear();
        }
    }
    void GetNextMessage(std::string& out) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        out = m_reply;
    }
    bool IsActive() override
    {
        // Under the lock, so that a test that saw the answer false may destroy us.
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool answer = active.load();
        m_answeredInactive = m_answeredInactive || !answer;
        return answer;
    }
    const char* GetPipeName() override { return m_path.c_str(); }
    void LogError(const char* format, const char* pipeName, int errorNumber) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back({format, pipeName, errorNumber});
    }

    // True once IsActive has answered false: the loop touches us no more.
    bool AnsweredInactive()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answeredInactive;
    }

    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::vector<int> ChunkSizes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_chunkSizes;
    }
    std::vector<LoggedError> Errors()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }
    // Bytes of a request still being received.
    size_t PartialBytes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_current.size();
    }

    std::atomic<bool> active{true};
    // Set before the server starts.
    std::function<std::string(const std::string&)> makeReply;

private:
    std::string m_path;
    std::mutex m_mutex;
    std::string m_current;
    std::string m_reply;
    std::vector<std::string> m_requests;
    std::vector<int> m_chunkSizes;
    std::vector<LoggedError> m_errors;
    bool m_answeredInactive = false;
};

// ServerThreadMain on a thread of its own for the life of the object.
class RunningServer
{
public:
    explicit RunningServer(RecordingServer& dispatcher) : m_dispatcher(dispatcher)
    {
        m_thread = std::thread([this] { m_result = Halvorne::NamedPipe::ServerThreadMain(&m_dispatcher); });
    }
    ~RunningServer() { (void)Stop(); }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    int Stop()
    {
        m_dispatcher.active = false;
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        return m_result;
    }

private:
    RecordingServer& m_dispatcher;
    std::thread m_thread;
    int m_result = 1;
};
} // namespace PipeTest
