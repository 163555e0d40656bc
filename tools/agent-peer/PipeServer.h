#pragma once
// The Agent peer's named pipes: its own loop over Unix-domain stream sockets (not the
// core's, so a framing fault cannot hide on both sides). Each connection is served on a
// thread of its own: 4-byte length in host order, then the request (method, 0, path, 0,
// "name:value\n" per header, 0, body, 0); the reply is a frame of the little-endian
// status, the body and one byte 0.

#include "tools/agent-peer/PeerHandler.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace AgentPeer
{
// Splits a pipe request; false when its form is wrong.
bool ParsePipeRequest(const std::string& message, Request& out);

class PipeServer
{
public:
    PipeServer(Handler& handler, std::vector<std::string> paths);
    ~PipeServer();
    bool Start();
    void Stop();

private:
    void Serve(int listenFd);
    void ServeConnection(int fd);

    Handler& m_handler;
    std::vector<std::string> m_paths;
    std::vector<int> m_listeners;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
};
} // namespace AgentPeer
