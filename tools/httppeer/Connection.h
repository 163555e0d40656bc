#pragma once
// One accepted connection as the server library's stream: reads are buffered, every
// wait is bounded and ends when the peer stops, and a reply can be withheld altogether
// (a dropped connection). Used by one worker thread at a time.

#include "tools/httppeer/RequestLog.h"

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace HttpPeer
{
class Connection final : public httplib::Stream
{
public:
    struct Limits
    {
        int readTimeoutMs;  // for each read within a request
        int writeTimeoutMs; // for each write
    };

    // Takes ownership of socket.
    Connection(int socket, Limits limits, const std::atomic<bool>& stopping);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return m_socket; }

    // Waits up to timeoutMs for the first byte of the next request; false when the client
    // closed, the time passed or the peer is stopping.
    [[nodiscard]] bool WaitForRequest(int timeoutMs);
    // Writes nothing more; the connection closes after the current request, with a TCP
    // reset when asked.
    void Discard(bool reset);
    [[nodiscard]] bool Discarding() const { return m_discard; }

    // The request in progress, noted when its head was read and logged once its body is
    // in; `logged` stays false for requests the library refused before they were routed.
    RecordedRequest pending;
    bool logged = false;
    // After a refused request the stream's state is unknown: no further request is read.
    bool closeAfterReply = false;

private:
    // Polls for events in short slices until timeoutMs passes or the peer stops.
    bool Wait(short events, int timeoutMs) const;

    const int m_socket;
    const Limits m_limits;
    const std::atomic<bool>& m_stopping;
    bool m_discard = false;
    bool m_reset = false;
    char m_buffer[16 * 1024];
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};
} // namespace HttpPeer
