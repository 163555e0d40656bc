/*
 * Locates the Agent's bundle, queries its status over loopback HTTP and launches it when no usable
 * answer comes. StartAgent drives the sequence: QueryStatus first, then LaunchAgent, then repeated
 * queries until an answer, a stop or a time limit. GetAgentPath serves both ends of it, giving
 * LaunchAgent the program to run and ReadPort the place of the port file. Results gather in
 * m_status, which has no lock, so a StartAsync caller should wait for the worker before reading
 * them. Once Cancel has set m_stop it stays set, and the object starts nothing more.
 */
#include "agent/connection/AsyncStatusCheck.h"

#include "agent/connection/StatusQuery.h"
#include "agent/transport/AgentRequest.h"
#include "agent/transport/AgentSocketCheck.h"

#include "core/file/AppPaths.h"
#include "core/file/FileApi.h"
#include "core/file/Permissions.h"
#include "core/log/LogMessage.h"
#include "core/process/ProcessLaunch.h"
#include "core/text/PathText.h"
#include "core/text/String.h"
#include "core/thread/Thread.h"
#include "core/time/Time.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace Agent
{
namespace
{
constexpr std::size_t kMaxSmallFile = 64 * 1024;

// A small file's whole text; false when it cannot be read or is larger than it should be.
bool ReadSmallFile(const std::string& path, std::string& out)
{
    // Close-on-exec keeps the descriptor out of a program launched meanwhile by another thread.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        return false;
    }
    out.clear();
    char buffer[4096];
    bool ok = true;
    for (;;)
    {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; this is not a failure of the file.
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            ok = n == 0;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        // Checked after each append, so the text passes the limit by at most one 4096-byte buffer
        // before reading stops.
        if (out.size() > kMaxSmallFile)
        {
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}

// The value after key up to the first CR, LF or the end; false when the key is absent.
bool FindOverrideValue(const std::string& text, const char* key, std::string& value)
{
    // The first match counts wherever it stands in the text, not just at the start of a line. With
    // "agentdir=/opt/a\r\nwynddir=/b" the key "agentdir=" gives "/opt/a".
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
    {
        return false;
    }
    const std::size_t start = at + std::strlen(key);
    const std::size_t end = text.find_first_of("\r\n", start);
    value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

// The joined path into buffer; false when it does not fit.
bool Join(char* buffer, Halvorne::u32 size, const char* base, const char* relative)
{
    // One character for the separator, and one more below for the terminating null: "/a" and
    // "Agent.app" need 12 characters, so a buffer of at least 13.
    const std::size_t need = std::strlen(base) + 1 + std::strlen(relative);
    if (need + 1 > size)
    {
        return false;
    }
    Halvorne::File::JoinPath(buffer, size, base, relative);
    return true;
}

// Step 1 of the bundle search: the override file, honoured only when it belongs to this
// user alone (its contents choose the program that is started).
bool FromOverrideFile(const std::string& basePath, char* buffer, Halvorne::u32 size)
{
    const std::string file = OverrideFilePath(basePath);
    std::string text;
    if (file.empty() || !Halvorne::File::IsOwnedByUserOnly(file.c_str()) || !ReadSmallFile(file, text))
    {
        return false;
    }
    std::string value;
    char folder[1024];
    bool fits = false;
    // "agentdir=/x" names "/x/Agent.app", while "wynddir=/x" names "/x/Agent/Agent.app". When the
    // first key is present the second is not looked at, even if the first one's bundle does not
    // exist.
    if (FindOverrideValue(text, "agentdir=", value))
    {
        fits = Join(buffer, size, value.c_str(), "Agent.app");
    }
    else if (FindOverrideValue(text, "wynddir=", value))
    {
        fits = Join(folder, sizeof folder, value.c_str(), "Agent") && Join(buffer, size, folder, "Agent.app");
    }
    if (fits && Halvorne::File::IsDirectory(buffer))
    {
        return true;
    }
    // Clears a rejected candidate, so the caller's search goes on with an empty buffer.
    buffer[0] = '\0';
    return false;
}
} // namespace

// The numbers are those MakeLaunchArguments turns into switches; a null name counts as an unknown
// one and gives 2.
int ChannelFromName(const char* name)
{
    if (name == nullptr)
    {
        return 2;
    }
    if (Halvorne::String::EqualNoCase(name, "beta"))
    {
        return 3;
    }
    if (Halvorne::String::EqualNoCase(name, "ptr"))
    {
        return 4;
    }
    if (Halvorne::String::EqualNoCase(name, "default"))
    {
        return 1;
    }
    return 2;
}

std::string OverrideFilePath(const std::string& basePath)
{
    // Inside a bundle "X.app": beside it, as "X.DEBUG".
    for (std::size_t at = basePath.find(".app"); at != std::string::npos; at = basePath.find(".app", at + 1))
    {
        const std::size_t end = at + 4;
        // The ending must close a path component, so ".app" inside "my.apple" is passed over. The
        // first match wins, which is the outermost bundle: "/g/Foo.app/Contents/MacOS/Foo" gives
        // "/g/Foo.DEBUG".
        if (end == basePath.size() || basePath[end] == '/' || basePath[end] == '\\')
        {
            return basePath.substr(0, at + 1) + "DEBUG";
        }
    }
    const std::size_t slash = basePath.find_last_of("/\\");
    const std::size_t dot = basePath.rfind('.');
    // A dot in a folder name is no extension: "/g/foo.bin" gives "/g/foo.DEBUG", but "/g.d/foo"
    // gives an empty path, which FromOverrideFile takes as no override.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    {
        return {};
    }
    return basePath.substr(0, dot + 1) + "DEBUG";
}

std::string PortFilePath(const std::string& bundlePath)
{
    std::string path = bundlePath;
    // Without this a trailing separator would hide the extension: "/w/Agent.app/" must give
    // "/w/Agent.dat", a file beside the bundle. A lone "/" is kept.
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
    {
        path.pop_back();
    }
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    {
        path.erase(dot);
    }
    return path + ".dat";
}

int PortFromText(std::string_view text)
{
    if (text.empty())
    {
        return kDefaultAgentPort;
    }
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
    {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
    {
        negative = text[at] == '-';
        ++at;
    }
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    {
        value = value * 10 + (text[at] - '0');
        // Tested after each digit, so value cannot overflow however long the text is: "70000" is
        // given up at its fifth digit. Anything after the digits is ignored, so "1120\n" gives
        // 1120.
        if (value > 65535)
        {
            return kDefaultAgentPort;
        }
    }
    // "-5" falls back to the default port, while "-0" passes as 0.
    if (negative && value != 0)
    {
        return kDefaultAgentPort;
    }
    return static_cast<int>(value);
}

namespace
{
// The launch splits its text at line feeds: a value keeps no control character, so it can
// never add an argument of its own.
std::string WithoutControls(const std::string& value)
{
    std::string clean;
    for (const char c : value)
    {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
        // negative and wrongly dropped.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
        {
            clean += c;
        }
    }
    return clean;
}
} // namespace

std::string MakeLaunchArguments(const std::string& locale, const std::string& session, int channel)
{
    // One text with a line feed between arguments: locale "enUS", session "s1" and channel 3 give
    // "--locale=enUS\n--session=s1\n--switcherbeta".
    std::string text = "--locale=" + WithoutControls(locale);
    const std::string cleanSession = WithoutControls(session);
    if (!cleanSession.empty())
    {
        text += "\n--session=" + cleanSession;
    }
    // Channel 0 is treated like 2. Channel 1, which the name "default" gives, falls to the last
    // case and adds no switch.
    switch (channel)
    {
    case 0:
    case 2:
        text += "\n--switcherretail";
        break;
    case 3:
        text += "\n--switcherbeta";
        break;
    case 4:
        text += "\n--switcherptr";
        break;
    default:
        break;
    }
    return text;
}

AsyncStatusCheck::AsyncStatusCheck(std::string basePath, std::string locale, const std::string& session,
                                   const char* channelName)
    : AsyncStatusCheck(std::move(basePath), std::move(locale), session, ChannelFromName(channelName))
{
}

AsyncStatusCheck::AsyncStatusCheck(std::string basePath, std::string locale, const std::string& session,
                                   int channel)
    : m_basePath(std::move(basePath)), m_locale(std::move(locale)), m_channel(channel)
{
    // Cut to the 31 characters the status field holds. LaunchAgent later takes the session for its
    // arguments from this same field.
    Halvorne::String::Copy(m_status.session, session.c_str(), sizeof m_status.session);
}

AsyncStatusCheck::AsyncStatusCheck(std::string basePath, std::string locale, const std::string& session)
    : AsyncStatusCheck(std::move(basePath), std::move(locale), session, 1)
{
}

AsyncStatusCheck::~AsyncStatusCheck()
{
    // The worker runs on this object, so it must have ended before the members are destroyed.
    Cancel();
}

// Tries the override file, then the installation around m_basePath, then the shared user data
// folder. The last candidate stays in the buffer even when it is no directory, which lets
// AgentServer name the expected path in its exception.
bool AsyncStatusCheck::GetAgentPath(char* buffer, Halvorne::u32 size) const
{
    if (buffer == nullptr || size == 0)
    {
        return false;
    }
    buffer[0] = '\0';
    if (FromOverrideFile(m_basePath, buffer, size))
    {
        return true;
    }
    // Beside the running installation: its "Apps/Wyndmoor/Agent" folder.
    char folder[1024];
    char name[1024];
    // A base path that is a directory is used as it is; for a file the search starts from its
    // folder.
    if (Halvorne::File::IsDirectory(m_basePath.c_str()))
    {
        Halvorne::String::Copy(folder, m_basePath.c_str(), sizeof folder);
    }
    else
    {
        Halvorne::File::SplitPath(m_basePath.c_str(), folder, sizeof folder, name, sizeof name);
    }
    char posix[1024];
    Halvorne::File::ToPosixPath(folder, posix, sizeof posix);
    if (const char* cut = Halvorne::String::FindNoCase(posix, "/Apps/Wyndmoor/", static_cast<Halvorne::u32>(std::strlen(posix))))
    {
        // Cuts just after the slash that opens the match, so "/g/Apps/Wyndmoor/Foo" becomes "/g/".
        // Otherwise the join below would put "Apps/Wyndmoor" into the path twice.
        posix[cut - posix + 1] = '\0';
    }
    char agentFolder[1024];
    if (Join(agentFolder, sizeof agentFolder, posix, "Apps/Wyndmoor/Agent") &&
        Join(buffer, size, agentFolder, "Agent.app") && Halvorne::File::IsDirectory(buffer))
    {
        return true;
    }
    char shared[1024];
    // Drops the installation's candidate, so a failure to get the shared folder leaves the buffer
    // empty.
    buffer[0] = '\0';
    if (Halvorne::Process::GetSharedUserDataFolder(shared, sizeof shared) &&
        Join(agentFolder, sizeof agentFolder, shared, "Wyndmoor/Agent") &&
        Join(buffer, size, agentFolder, "Agent.app"))
    {
        return Halvorne::File::IsDirectory(buffer);
    }
    return false;
}

// Read again on each call, since a newly launched Agent may have written another port. A missing
// bundle or an unreadable file gives the default port.
int AsyncStatusCheck::ReadPort() const
{
    char bundle[2048];
    if (!GetAgentPath(bundle, sizeof bundle))
    {
        return kDefaultAgentPort;
    }
    std::string text;
    if (!ReadSmallFile(PortFilePath(bundle), text))
    {
        return kDefaultAgentPort;
    }
    return PortFromText(text);
}

bool AsyncStatusCheck::QueryStatus()
{
    return QueryStatus(100);
}

bool AsyncStatusCheck::Stopped() const
{
    return m_stop.load() || (quit != nullptr && quit->load());
}

unsigned AsyncStatusCheck::TimeLeft(unsigned queryStart, unsigned timeoutMs) const
{
    const Halvorne::u32 now = Halvorne::Time::GetTickMilliseconds();
    // Inside a start both arguments are ignored and the start's own clock and limit apply, which
    // is why StartAgent can pass zeros. Outside one, a 100 ms query gets 2 * 500 = 1000 ms in all
    // and a 2000 ms query gets 4000.
    const Halvorne::u32 began = m_starting ? m_startBegan : queryStart;
    const Halvorne::u64 limit = m_starting ? startLimitMs : 2ull * std::max(timeoutMs, 500u);
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    const Halvorne::u32 spent = now - began;
    return spent >= limit ? 0u : static_cast<unsigned>(limit - spent);
}

bool AsyncStatusCheck::QueryStatus(unsigned timeoutMs)
{
    // Assumes failure until a reply has been read, so the early returns need not set the result;
    // LaunchAgent replaces it with a more specific code.
    m_status.result = STATUS_RESULT_QUERY_FAILED;
    m_replyTooLarge = false;
    const int lastPort = m_lastPort;
    // Forgotten until this query succeeds, so after a failure the next one goes straight to the
    // port file.
    m_lastPort = 0;
    const Halvorne::u32 began = Halvorne::Time::GetTickMilliseconds();
    // The query's whole time, separate from its no-progress time-out: a status that
    // trickles in keeps the transfer moving, but never past this.
    const auto canceled = [this, began, timeoutMs] { return Stopped() || TimeLeft(began, timeoutMs) == 0; };
    if (canceled())
    {
        return false;
    }
    StatusReply reply;
    bool made = false;
    int port = lastPort;
    // Another user's listener at the port is no Agent: it is not even asked.
    if (lastPort != 0 && IsAgentListener(lastPort))
    {
        // The port that answered last time is tried first, without searching the disk. m_lastUrl
        // still names it, because both are set in the same successful query.
        made = RunStatusQuery(m_lastUrl, timeoutMs, reply, canceled);
    }
    // Reached when there was no known port or it gave no reply. The port file may name a new port
    // if the Agent was restarted.
    if (!made && !canceled())
    {
        port = ReadPort();
        char url[1024];
        Halvorne::String::FormatFixed(url, "http://127.0.0.1:%d/agent", port);
        m_lastUrl = url;
        made = IsAgentListener(port) && RunStatusQuery(m_lastUrl, timeoutMs, reply, canceled);
    }
    if (made && reply.tooLarge)
    {
        m_replyTooLarge = true;
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
            << "The Agent's status reply passed " << kMaxReplyBytes / (1024 * 1024) << " MiB: refused";
        return false;
    }
    if (!made || !ReadStatusReply(reply, m_status))
    {
        return false;
    }
    m_lastPort = port;
    m_status.port = port;
    m_status.result = STATUS_RESULT_OK;
    m_status.ok = true;
    return true;
}

bool AsyncStatusCheck::LaunchAgent(unsigned settleTime)
{
    char bundle[2048];
    if (!GetAgentPath(bundle, sizeof bundle))
    {
        m_status.result = STATUS_RESULT_NO_BUNDLE;
        return false;
    }
    // Counted over the object's whole life, not per start: with a limit of 5 the sixth launch is
    // refused.
    if (m_launches >= maxLaunches)
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
            << "The Agent was started " << m_launches << " times in this run and did not keep running: it is not "
            << "started again";
        m_status.result = STATUS_RESULT_LAUNCH_FAILED;
        return false;
    }
    // Raised before the attempt, so a launch that fails uses up one of the allowed number as well.
    ++m_launches;
    Halvorne::Process::LaunchParams params;
    params.arguments.push_back(MakeLaunchArguments(m_locale, m_status.session, m_channel));
    if (!Halvorne::Process::LaunchProcess(bundle, &params, nullptr))
    {
        m_status.result = STATUS_RESULT_LAUNCH_FAILED;
        return false;
    }
    Halvorne::Thread::Sleep(settleTime);
    return true;
}

bool AsyncStatusCheck::StartAgent(bool pollFirst)
{
    using Halvorne::Time::GetTickMilliseconds;
    m_replyTooLarge = false;
    // From here TimeLeft measures against the whole start, and the guard below switches that off
    // on every way out.
    m_starting = true;
    m_startBegan = GetTickMilliseconds();
    struct EndOfStart
    {
        bool& starting;
        ~EndOfStart() { starting = false; }
    } end{m_starting};
    // A pause between queries that a stop or the start's limit cuts short.
    const auto pause = [this](unsigned milliseconds) {
        // Sleeps in steps of 10 ms so that a stop is noticed quickly. The result tells the caller
        // whether there is still reason to go on.
        for (unsigned slept = 0; slept < milliseconds && !Stopped() && TimeLeft(0, 0) > 0; slept += 10)
        {
            Halvorne::Thread::Sleep(10);
        }
        return !Stopped() && TimeLeft(0, 0) > 0;
    };
    if (pollFirst)
    {
        const Halvorne::u32 start = GetTickMilliseconds();
        // The time-out doubles each round, 1000, 2000, 4000 ms and so on, until windowMs has
        // passed since polling began.
        for (unsigned timeout = 1000;; timeout *= 2)
        {
            if (QueryStatus(timeout))
            {
                return true;
            }
            if (m_replyTooLarge || !pause(100) || GetTickMilliseconds() - start > windowMs)
            {
                break;
            }
        }
    }
    // One query before any launch, so a running Agent is not started twice. With the default
    // values it waits min(30000, 4000) = 4000 ms without progress.
    if (!m_replyTooLarge && QueryStatus(std::min(windowMs, kUnansweredStatusMs)))
    {
        return true;
    }
    // An Agent that answers too much runs: another would not answer better.
    if (m_replyTooLarge || Stopped() || TimeLeft(0, 0) == 0 || !LaunchAgent(settleMs))
    {
        return false;
    }
    // The window for answering counts from here, after the settle time, so time spent on earlier
    // queries does not shorten it. The time-outs run 1000, 2000 and then 4000 ms.
    const Halvorne::u32 launched = GetTickMilliseconds();
    // Each query as long as a running Agent may take to answer: the launched one's port
    // file may still name the silent port for a moment.
    for (unsigned timeout = 1000;; timeout = std::min({timeout * 2, windowMs, kUnansweredStatusMs}))
    {
        if (QueryStatus(timeout))
        {
            return true;
        }
        if (m_replyTooLarge || !pause(100))
        {
            return false;
        }
        if (GetTickMilliseconds() - launched > windowMs)
        {
            // One last query with the full window as its time-out; the limit of the whole start
            // still applies and can end it sooner.
            return QueryStatus(windowMs);
        }
    }
}

// The thread's return value says nothing about the outcome; that is left in m_status for GetResult
// and GetStatus.
int AsyncStatusCheck::WorkerEntry(void* self)
{
    (void)static_cast<AsyncStatusCheck*>(self)->StartAgent(false);
    return 0;
}

bool AsyncStatusCheck::StartAsync()
{
    // A second call during a start joins in with it instead of creating another worker on the same
    // fields.
    if (IsRunning())
    {
        return true;
    }
    // Releases the record of a worker that has already finished, before Create overwrites the
    // pointer to it.
    JoinWorker();
    return Halvorne::Thread::Create(&AsyncStatusCheck::WorkerEntry, this, &m_worker, "Agent Init");
}

bool AsyncStatusCheck::IsRunning() const
{
    return m_worker != nullptr && Halvorne::Thread::IsAlive(m_worker);
}

void AsyncStatusCheck::JoinWorker()
{
    if (m_worker != nullptr)
    {
        (void)Halvorne::Thread::Join(m_worker);
        Halvorne::Thread::Release(m_worker);
        // Cleared so that Wait, Cancel and the destructor can follow each other in any order
        // without releasing the record twice.
        m_worker = nullptr;
    }
}

// Lets the start run its course, so this can block for as long as the start takes; Cancel is the
// way to end it early.
void AsyncStatusCheck::Wait()
{
    JoinWorker();
}

void AsyncStatusCheck::Cancel()
{
    // Set before joining, or the join would sit through the whole start. It also ends a StartAgent
    // running on another caller's thread, but the join waits for StartAsync's worker alone.
    m_stop = true;
    JoinWorker();
}
} // namespace Agent
