#pragma once
// Finds the Agent's bundle on disk, reads its port, asks the running Agent for its
// status (GET "/agent" on 127.0.0.1, read by text scan) and starts it when it does not
// answer, then waits until it does. Everything runs on the calling thread, except
// StartAsync's worker.
//
// Every wait is bounded three ways: each query by its no-progress time-out, a whole
// start (its queries, the launch and the wait for the launched Agent) by startLimitMs
// however the Agent answers (a reply that trickles in included), and all of it by a stop
// (Cancel) or the quit flag, which end a query under way within about a second. A status
// reply is refused once it passes kMaxReplyBytes, and the Agent is launched at most
// maxLaunches times.

#include "core/base/Types.h"

#include <atomic>
#include <string>

namespace Halvorne::Thread
{
struct ThreadRecord;
}

namespace Agent
{
constexpr int kDefaultAgentPort = 1120;
// The longest one start of the Agent takes, found running or launched.
constexpr unsigned kAgentStartLimitMs = 60000;
// The launches of the Agent one status check makes (one run of the program): the first
// start and a few more after it stopped. An Agent that keeps stopping is not started
// for ever.
constexpr unsigned kMaxAgentLaunches = 5;
// A running Agent answers its status at once. A port that has said nothing for this long
// is given up, so that a port file naming a port another program has taken since (it
// accepts and never answers) does not hold the start until the installed Agent is
// launched.
constexpr unsigned kUnansweredStatusMs = 4000;

// Result codes of the status check.
enum StatusResult : int
{
    STATUS_RESULT_OK = 0,
    STATUS_RESULT_QUERY_FAILED = 803,
    STATUS_RESULT_NO_BUNDLE = 2111,
    STATUS_RESULT_LAUNCH_FAILED = 2115,
};

// "beta" 3, "ptr" 4, "default" 1 (ignoring case), anything else 2.
[[nodiscard]] int ChannelFromName(const char* name);

// The override file of a base path: beside the bundle as "X.DEBUG" when the path lies in
// a bundle "X.app", else the file-name part with the text after its last '.' replaced
// by "DEBUG"; empty when there is none.
[[nodiscard]] std::string OverrideFilePath(const std::string& basePath);
// The bundle's port file: its extension replaced by ".dat".
[[nodiscard]] std::string PortFilePath(const std::string& bundlePath);
// The port a port file's text gives: leading blanks, an optional sign, the digits (0 when
// none); kDefaultAgentPort for an empty text or a value outside 0..65535.
[[nodiscard]] int PortFromText(std::string_view text);
// The argument text of a launch: "--locale=", then "\n--session=" when known, then the
// channel switch. Control characters of the locale and session are left out, so neither
// can add an argument.
[[nodiscard]] std::string MakeLaunchArguments(const std::string& locale, const std::string& session, int channel);

class AsyncStatusCheck
{
public:
    struct Status
    {
        bool ok = false;
        int pid = -1;
        std::string userId;
        int port = kDefaultAgentPort;
        char version[32] = {};
        char authorization[33] = {};
        char session[32] = {};
        int result = 0;
    };

    AsyncStatusCheck(std::string basePath, std::string locale, const std::string& session, const char* channelName);
    AsyncStatusCheck(std::string basePath, std::string locale, const std::string& session, int channel);
    // The channel fixed to 1 (no channel switch).
    AsyncStatusCheck(std::string basePath, std::string locale, const std::string& session);
    ~AsyncStatusCheck();
    AsyncStatusCheck(const AsyncStatusCheck&) = delete;
    AsyncStatusCheck& operator=(const AsyncStatusCheck&) = delete;

    // Polls first when asked, queries, launches and waits; true when the Agent answered.
    [[nodiscard]] bool StartAgent(bool pollFirst);
    // One query with a 100 ms time-out.
    [[nodiscard]] bool QueryStatus();
    [[nodiscard]] bool QueryStatus(unsigned timeoutMs);
    // A copy of the values of the last query.
    [[nodiscard]] Status GetStatus() const { return m_status; }
    [[nodiscard]] int GetResult() const { return m_status.result; }
    // The bundle search; false when not found (the buffer then holds the last candidate).
    [[nodiscard]] bool GetAgentPath(char* buffer, Halvorne::u32 size) const;
    [[nodiscard]] bool StartAsync();
    [[nodiscard]] bool IsRunning() const;
    void Wait();
    void Cancel();
    // The status URL of the last query.
    [[nodiscard]] const std::string& LastUrl() const { return m_lastUrl; }
    // The last query's reply passed kMaxReplyBytes: the Agent answers, but unusably, and
    // a start then ends at once (another launch would not help).
    [[nodiscard]] bool LastReplyTooLarge() const { return m_replyTooLarge; }
    [[nodiscard]] unsigned Launches() const { return m_launches; }

    // Settle time after a launch, and the start-up windows (tests shorten them).
    unsigned settleMs = 100;
    unsigned windowMs = 30000;
    // The whole of one StartAgent.
    unsigned startLimitMs = kAgentStartLimitMs;
    // The launches this check makes at most; a start that would need one more fails.
    unsigned maxLaunches = kMaxAgentLaunches;
    // Not null: set by another thread to end the start and its query under way, as a stop
    // does (the program's quit). Read only.
    const std::atomic<bool>* quit = nullptr;

private:
    [[nodiscard]] bool Stopped() const;
    // Milliseconds left of the start under way; a query outside a start has twice its
    // own time-out.
    [[nodiscard]] unsigned TimeLeft(unsigned queryStart, unsigned timeoutMs) const;
    [[nodiscard]] int ReadPort() const;
    [[nodiscard]] bool LaunchAgent(unsigned settleTime);
    void JoinWorker();
    static int WorkerEntry(void* self);

    Status m_status;
    std::string m_basePath;
    std::string m_locale;
    int m_channel;
    int m_lastPort = 0;
    std::string m_lastUrl;
    std::atomic<bool> m_stop{false};
    bool m_starting = false; // a StartAgent runs: its queries end by its limit
    bool m_replyTooLarge = false;
    unsigned m_launches = 0;
    Halvorne::u32 m_startBegan = 0;
    Halvorne::Thread::ThreadRecord* m_worker = nullptr;
};
} // namespace Agent
