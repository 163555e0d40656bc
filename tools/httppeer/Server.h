#pragma once
// The loopback HTTP test peer. It listens on 127.0.0.1 only; serves files under a root
// folder and generated content ("<any prefix>/_gen/<size>"), both with single-range
// Range support; answers scripted replies for exact paths (status, headers, body,
// delays, a stall, a short body, a dropped connection, redirects); and records every
// request. The control interface sits under /_peer/ on the same port (README.md).

#include "tools/httppeer/RequestLog.h"
#include "tools/httppeer/ScriptTable.h"

#include <cstddef>
#include <memory>
#include <string>

namespace HttpPeer
{
struct ServerOptions
{
    std::string root;         // folder served; empty serves no files
    int port = 0;             // 0 picks an ephemeral port
    std::size_t threads = 64; // connections served at the same time
    bool verbose = false;     // one line per request on the standard error stream
};

class Server
{
public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 127.0.0.1 and serves on threads of its own; connections are accepted once
    // this returns true. On failure, error says why.
    [[nodiscard]] bool Start(std::string& error);
    [[nodiscard]] int Port() const;
    // Ends every wait and stall, closes the connections and joins the threads. Idempotent.
    void Stop();

    // The state the control interface works on, for tests that run the peer in process.
    ScriptTable& Scripts();
    RequestLog& Requests();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
} // namespace HttpPeer
