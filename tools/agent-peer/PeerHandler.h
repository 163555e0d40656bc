#pragma once
// The Agent peer's protocol, shared by its HTTP and pipe sides: scripted replies per
// method and path, the default script of a first Setup, the status reply and the log of
// every request. Safe to use from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace AgentPeer
{
struct Request
{
    std::string transport; // "http" or "pipe"
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers; // names as sent
    std::string body;
    std::int64_t atMs = 0; // when it came, in milliseconds since the Unix epoch
};

struct Reply
{
    int status = 200;
    std::string body;
    unsigned delayMs = 0;
    bool drop = false;     // the connection closes without a whole reply
    std::string newToken;  // the peer's token changes before the reply
    std::string location;  // sent as "Location" (HTTP only)
    // Not 0: the body is generated instead, a JSON object of this many bytes ("{", blanks,
    // "}"), for replies too large to script.
    std::uint64_t bodySize = 0;
    // Not 0 (HTTP only): the headers go out with the whole body's length, then the body
    // one byte at a time, this many milliseconds apart.
    unsigned trickleMs = 0;
    // The peer ends at once, without a reply, as an Agent that crashes.
    bool exit = false;
    // Answered as the default script answers it (the fault is over).
    bool passThrough = false;
};

// The body a reply sends: its own, or the generated one.
[[nodiscard]] std::string BodyOf(const Reply& reply);

struct Settings
{
    std::string bundlePath;  // "<dir>/Agent.app"
    std::string clientPath;  // the program POST /gamesession starts
    std::string version = "1.2.3.4";
    std::string token = "peer-token-0123456789abcdef";
    std::string session;
    std::vector<std::string> arguments; // as the peer was started
    bool installed = false; // the game "voidrunner" counts as installed from the start
    std::string logPath;    // not empty: every request is appended there too, a JSON object a line
};

class Handler
{
public:
    explicit Handler(Settings settings);

    Reply Handle(const Request& request);

    // Control: {"method": M, "path": P, "replies": [{"status", "body", "delayMs", "drop",
    // "token"}...]}; the replies are used in order, the last for ever.
    bool Script(const std::string& json);
    // A JSON array of such scripts, all applied (a peer's faults from its start).
    bool ScriptAll(const std::string& json);
    [[nodiscard]] std::string RequestsJson() const;
    [[nodiscard]] std::string ArgumentsJson() const;
    [[nodiscard]] bool Stopping() const;
    // The peer was asked to stop (a signal): replies that are held end at once.
    void RequestStop();
    // Sleeps for a reply's delay; false when a stop came first.
    bool Hold(unsigned milliseconds) const;

private:
    Reply Status() const;
    Reply Default(const Request& request);
    Reply GameSession(const Request& request);

    mutable std::mutex m_mutex;
    Settings m_settings;
    std::map<std::string, std::deque<Reply>> m_scripts; // "METHOD path"
    std::vector<Request> m_log;
    bool m_stopping = false;
    // Default script state.
    int m_installPolls = 0;
    int m_registerPolls = 0;
    bool m_installed = false;
    int m_sessionPid = 0;
    int m_sessionPolls = 0;
};
} // namespace AgentPeer
