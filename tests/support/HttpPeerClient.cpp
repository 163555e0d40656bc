#include "tests/support/HttpPeerClient.h"

#include "tests/support/TempDir.h"
#include "tools/httppeer/AsciiCase.h"
#include "tools/httppeer/Base64.h"
#include "tools/httppeer/HttpLibSanitizer.h"
#include "tools/httppeer/RapidJson.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

extern char** environ;

namespace TestSupport
{
namespace
{
constexpr time_t kConnectSeconds = 5;
constexpr time_t kReplySeconds = 30;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void String(Writer& writer, std::string_view text)
{
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Writes into an object the caller has opened and will close, so the same members serve as one
// element of "replies" or beside "path". Members that are not set are left out.
void WriteReplyMembers(Writer& writer, const PeerReply& reply)
{
    if (reply.status != 200)
    {
        writer.Key("status");
        writer.Int(reply.status);
    }
    if (!reply.headers.empty())
    {
        // Repeated names go out as one list, which the peer sends as repeated headers.
        writer.Key("headers");
        writer.StartObject();
        // Marks the headers already written under an earlier one of the same name. A: 1, B: 2, A:
        // 3 becomes {"A":["1","3"],"B":["2"]}. Names are compared with their case, so "a" and "A"
        // stay two members.
        std::vector<bool> done(reply.headers.size());
        for (std::size_t i = 0; i < reply.headers.size(); ++i)
        {
            if (done[i])
            {
                continue;
            }
            String(writer, reply.headers[i].first);
            writer.StartArray();
            for (std::size_t k = i; k < reply.headers.size(); ++k)
            {
                if (!done[k] && reply.headers[k].first == reply.headers[i].first)
                {
                    String(writer, reply.headers[k].second);
                    done[k] = true;
                }
            }
            writer.EndArray();
        }
        writer.EndObject();
    }
    // A body that is set but empty still writes its member; only an unset one is left out.
    if (reply.body)
    {
        writer.Key("bodyBase64");
        String(writer, HttpPeer::EncodeBase64(*reply.body));
    }
    if (reply.generate)
    {
        writer.Key("generate");
        writer.Uint64(*reply.generate);
    }
    const std::pair<const char*, bool> flags[] = {{"resource", reply.resource},
                                                  {"ranges", reply.ranges},
                                                  {"ignoreRange", reply.ignoreRange},
                                                  {"chunked", reply.chunked},
                                                  {"drop", reply.drop},
                                                  {"reset", reply.reset}};
    for (const auto& [name, on] : flags)
    {
        if (on)
        {
            writer.Key(name);
            writer.Bool(true);
        }
    }
    // delayMs, stallMs and times pass a truth test first, so a plain zero writes no member. The
    // other three go in as they are: a truncateAt of 0 is still written.
    const std::pair<const char*, std::optional<std::uint64_t>> numbers[] = {
        {"delayMs", reply.delayMs ? std::optional<std::uint64_t>(reply.delayMs) : std::nullopt},
        {"stallAfter", reply.stallAfter},
        {"stallMs", reply.stallMs ? std::optional<std::uint64_t>(reply.stallMs) : std::nullopt},
        {"truncateAt", reply.truncateAt},
        {"rate", reply.rate},
        {"times", reply.times ? std::optional<std::uint64_t>(reply.times) : std::nullopt}};
    for (const auto& [name, value] : numbers)
    {
        if (value)
        {
            writer.Key(name);
            writer.Uint64(*value);
        }
    }
    if (!reply.redirect.empty())
    {
        writer.Key("redirect");
        String(writer, reply.redirect);
    }
}

// Percent-escapes everything but unreserved characters and '/'.
std::string QueryValue(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (char c : text)
    {
        // A char may be negative, which isalnum does not accept and which would index outside kHex
        // after the shift. As unsigned, byte 0xC3 becomes "%C3" and a space "%20".
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
        {
            escaped += c;
        }
        else
        {
            escaped += '%';
            escaped += kHex[u >> 4];
            escaped += kHex[u & 15];
        }
    }
    return escaped;
}

// The reply time is the caller's choice, because the peer may hold back its answer on purpose when
// asked to wait for requests.
std::unique_ptr<httplib::Client> Connect(int port, time_t replySeconds)
{
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_connection_timeout(kConnectSeconds);
    client->set_read_timeout(replySeconds);
    client->set_write_timeout(kReplySeconds);
    return client;
}

// The reply's body when the call worked; a GoogleTest failure and nothing when not.
std::optional<std::string> Checked(const httplib::Result& result, int port, std::string_view what)
{
    // No HTTP response came at all, so there is no status or body to read, only the library's
    // error.
    if (!result)
    {
        ADD_FAILURE() << "HTTP peer on port " << port << ": " << what << ": "
                      << httplib::to_string(result.error());
        return std::nullopt;
    }
    if (result->status != 200)
    {
        ADD_FAILURE() << "HTTP peer on port " << port << ": " << what << ": status " << result->status << ": "
                      << result->body;
        return std::nullopt;
    }
    return result->body;
}

// Strict about the envelope, lenient about each item: a member that is missing or of another type
// becomes an empty string or 0, and an item that is no object is skipped. An empty list can mean
// no requests or an unreadable answer; only the latter also records a failure.
std::vector<PeerRequest> ParseRequests(const std::string& json, int port)
{
    rapidjson::Document document;
    document.Parse(json.data(), json.size());
    std::vector<PeerRequest> requests;
    // The order matters: RapidJSON asserts when HasMember or the index is used on a value that is
    // not an object.
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("requests") ||
        !document["requests"].IsArray())
    {
        ADD_FAILURE() << "HTTP peer on port " << port << ": unreadable requests: " << json;
        return requests;
    }
    const auto text = [](const rapidjson::Value& object, const char* name)
    {
        auto member = object.FindMember(name);
        // The length is passed along so that a string with a NUL character inside is not cut short
        // there.
        return member != object.MemberEnd() && member->value.IsString()
                   ? std::string(member->value.GetString(), member->value.GetStringLength())
                   : std::string();
    };
    for (const rapidjson::Value& item : document["requests"].GetArray())
    {
        if (!item.IsObject())
        {
            continue;
        }
        PeerRequest request;
        auto seq = item.FindMember("seq");
        request.seq = seq != item.MemberEnd() && seq->value.IsUint64() ? seq->value.GetUint64() : 0;
        request.method = text(item, "method");
        request.target = text(item, "target");
        request.path = text(item, "path");
        request.version = text(item, "version");
        auto headers = item.FindMember("headers");
        if (headers != item.MemberEnd() && headers->value.IsArray())
        {
            for (const rapidjson::Value& pair : headers->value.GetArray())
            {
                if (pair.IsArray() && pair.Size() == 2 && pair[0].IsString() && pair[1].IsString())
                {
                    request.headers.emplace_back(std::string(pair[0].GetString(), pair[0].GetStringLength()),
                                                 std::string(pair[1].GetString(), pair[1].GetStringLength()));
                }
            }
        }
        // An undecodable body fails the test, but the request stays in the list with an empty
        // body, so the count and order still match what the peer reported.
        const std::optional<std::string> body = HttpPeer::DecodeBase64(text(item, "bodyBase64"));
        if (!body)
        {
            ADD_FAILURE() << "HTTP peer on port " << port << ": a body that is not base64";
        }
        request.body = body.value_or(std::string());
        requests.push_back(std::move(request));
    }
    return requests;
}

// Makes a test name fit one path component: the slashes of a parameterised test would otherwise
// add folders. "Inst/Suite.Case/0" becomes "Inst_Suite.Case_0".
std::string Sanitised(std::string_view text)
{
    std::string clean(text);
    for (char& c : clean)
    {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
        {
            c = '_';
        }
    }
    return clean;
}
} // namespace

// Gives the first match when a name is repeated. A header that is absent and one with an empty
// value both give an empty string; HasHeader tells them apart.
std::string PeerRequest::Header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
    {
        if (HttpPeer::EqualsIgnoringAsciiCase(key, name))
        {
            return value;
        }
    }
    return std::string();
}

bool PeerRequest::HasHeader(std::string_view name) const
{
    for (const auto& header : headers)
    {
        if (HttpPeer::EqualsIgnoringAsciiCase(header.first, name))
        {
            return true;
        }
    }
    return false;
}

std::string HttpPeerClient::Url(std::string_view path) const
{
    // The path follows the port directly, so it has to bring its own leading slash.
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

// Sends a list of replies for one path, as {"path":...,"replies":[{...},{...}]}. The overload for
// a single reply puts the members beside "path" instead.
bool HttpPeerClient::Script(std::string_view path, const std::vector<PeerReply>& replies) const
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("path");
    String(writer, path);
    writer.Key("replies");
    writer.StartArray();
    for (const PeerReply& reply : replies)
    {
        writer.StartObject();
        WriteReplyMembers(writer, reply);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return ScriptJson(std::string(buffer.GetString(), buffer.GetSize()));
}

bool HttpPeerClient::Script(std::string_view path, const PeerReply& reply) const
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("path");
    String(writer, path);
    WriteReplyMembers(writer, reply);
    writer.EndObject();
    return ScriptJson(std::string(buffer.GetString(), buffer.GetSize()));
}

bool HttpPeerClient::ScriptJson(const std::string& json) const
{
    // The whole script goes into the failure text, so a refused one can be read in the test's
    // output.
    return Checked(Connect(m_port, kReplySeconds)->Post("/_peer/script", json, "application/json"), m_port,
                   "script " + json)
        .has_value();
}

bool HttpPeerClient::Reset(std::string_view prefix) const
{
    return Checked(Connect(m_port, kReplySeconds)->Post("/_peer/reset?prefix=" + QueryValue(prefix)), m_port,
                   "reset")
        .has_value();
}

// Asks for what the peer has recorded so far, without a minimum count; WaitForRequests is the call
// for requests still on their way.
std::vector<PeerRequest> HttpPeerClient::Requests(std::string_view prefix) const
{
    const std::optional<std::string> json =
        Checked(Connect(m_port, kReplySeconds)->Get("/_peer/requests?prefix=" + QueryValue(prefix)), m_port,
                "requests");
    return json ? ParseRequests(*json, m_port) : std::vector<PeerRequest>();
}

std::vector<PeerRequest> HttpPeerClient::WaitForRequests(std::string_view prefix, std::size_t count,
                                                         std::chrono::milliseconds timeout) const
{
    // The waiting is left to the peer: a prefix of /t/x/, a count of 2 and 1500 ms give
    // "/_peer/requests?prefix=/t/x/&min=2&timeoutMs=1500".
    const std::string target = "/_peer/requests?prefix=" + QueryValue(prefix) +
                               "&min=" + std::to_string(count) +
                               "&timeoutMs=" + std::to_string(timeout.count());
    // The client must outwait the peer, or a long wait would end as a read error. 1500 ms gives 1
    // + 30 = 31 seconds; the half second lost in the division is covered by the 30.
    const time_t seconds = static_cast<time_t>(timeout.count() / 1000) + kReplySeconds;
    const std::optional<std::string> json =
        Checked(Connect(m_port, seconds)->Get(target), m_port, "requests");
    return json ? ParseRequests(*json, m_port) : std::vector<PeerRequest>();
}

// Empty when the call failed, which Checked has recorded, and also when the answer names no root,
// which records nothing here. PutFile treats both as a failure.
std::string HttpPeerClient::Root() const
{
    const std::optional<std::string> json =
        Checked(Connect(m_port, kReplySeconds)->Get("/_peer/status"), m_port, "status");
    rapidjson::Document document;
    if (json)
    {
        document.Parse(json->data(), json->size());
    }
    if (!json || document.HasParseError() || !document.IsObject() || !document.HasMember("root") ||
        !document["root"].IsString())
    {
        return std::string();
    }
    return std::string(document["root"].GetString(), document["root"].GetStringLength());
}

bool HttpPeerClient::PutFile(std::string_view path, std::string_view bytes) const
{
    const std::string root = Root();
    if (root.empty() || path.empty() || path[0] != '/')
    {
        ADD_FAILURE() << "HTTP peer on port " << m_port << " serves no folder, or " << path
                      << " is not absolute";
        return false;
    }
    // Joined as text: the path is absolute, and the / operator of std::filesystem::path would drop
    // the root before it.
    const std::filesystem::path file = root + std::string(path);
    std::error_code error;
    // The error is not looked at here: without the folder the temporary file cannot be opened, and
    // that is reported below.
    std::filesystem::create_directories(file.parent_path(), error);
    // Through a temporary name, so the peer never serves half a file.
    const std::filesystem::path temporary = file.string() + ".tmp." + std::to_string(getpid());
    {
        // The inner block closes the stream, and so flushes it, before the rename makes the file
        // visible under its real name. The temporary lies in the same folder, so the rename does
        // not cross file systems.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
        {
            ADD_FAILURE() << "cannot write " << temporary;
            return false;
        }
    }
    std::filesystem::rename(temporary, file, error);
    if (error)
    {
        ADD_FAILURE() << "cannot write " << file << ": " << error.message();
        return false;
    }
    return true;
}

// The choice is made once per process: the port file when the environment names one, else a
// private peer. After a bad port file the default client stays for the whole process, while its
// cause is recorded only at the first call.
const HttpPeerClient& SharedHttpPeer()
{
    static const HttpPeerClient client = []
    {
        const char* portFile = std::getenv("HALVORNE_HTTPPEER_PORT_FILE");
        if (!portFile || !*portFile)
        {
            // The folder is declared before the peer, so it is made first and destroyed last: the
            // peer has stopped by the time its folder goes.
            struct Fallback
            {
                TempDir root;
                PrivateHttpPeer peer{root.Path()};
            };
            static Fallback fallback;
            return fallback.peer.Client();
        }
        std::ifstream in(portFile);
        int port = 0;
        if (!(in >> port) || port <= 0 || port > 65535)
        {
            ADD_FAILURE() << "no port in " << portFile << ": is the httppeer fixture running?";
            return HttpPeerClient();
        }
        return HttpPeerClient(port);
    }();
    return client;
}

namespace
{
// What a test put under its prefixes at the shared peer is read by no later test: it goes
// when the test ends, so that long and repeated runs do not fill the disk.
class PrefixCleanup : public ::testing::EmptyTestEventListener
{
public:
    void Add(const std::string& prefix)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_prefixes.push_back(prefix);
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        // The list is taken over under the lock and worked through outside it, so a thread calling
        // Add does not wait for an HTTP call and file removals.
        std::vector<std::string> prefixes;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            prefixes.swap(m_prefixes);
        }
        // Asked only when there is something to remove; otherwise every test that never touched
        // the shared peer would contact it, or even start the fallback.
        const std::string root = prefixes.empty() ? std::string() : SharedHttpPeer().Root();
        for (const std::string& prefix : prefixes)
        {
            std::error_code ignored;
            // With an empty root the prefix alone would be an absolute path, and the removal would
            // reach into the machine's own /t folder.
            if (!root.empty())
            {
                std::filesystem::remove_all(root + prefix, ignored);
            }
        }
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_prefixes;
};

// The listener is registered with the first prefix, once per process; a run that asks for none
// does not get it.
PrefixCleanup& Cleanup()
{
    // Owned by the test framework's listener list once appended.
    static PrefixCleanup* const cleanup = [] {
        auto* listener = new PrefixCleanup;
        ::testing::UnitTest::GetInstance()->listeners().Append(listener);
        return listener;
    }();
    return *cleanup;
}
} // namespace

// Gives for example "/t/Suite.Case-4242-1/". The process id separates processes that share the
// peer, the counter separates calls within one. The closing slash keeps number 1 from being a
// textual prefix of number 10. The files below it go when the running test ends.
std::string UniquePeerPrefix()
{
    static std::atomic<unsigned> counter{0};
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test ? Sanitised(std::string(test->test_suite_name()) + "." + test->name()) : std::string("no-test");
    const std::string prefix = "/t/" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "/";
    Cleanup().Add(prefix);
    return prefix;
}

// The environment overrides the path compiled in; a variable set to nothing counts as unset.
std::string HttpPeerExecutable()
{
    const char* path = std::getenv("HALVORNE_HTTPPEER_EXECUTABLE");
    return path && *path ? path : HALVORNE_HTTPPEER_EXECUTABLE;
}

// Starts the peer with port 0, so the system picks a free one, and learns the number from the
// peer's standard output. Failures are recorded as test failures, not thrown, so a test that needs
// the peer has to look at the outcome.
PrivateHttpPeer::PrivateHttpPeer(const std::string& root, const std::vector<std::string>& extraArguments)
{
    const std::string executable = HttpPeerExecutable();
    // The peer ends with this process, even when a time-out kills it.
    std::vector<std::string> arguments = {executable, "--port", "0", "--parent-pid", std::to_string(getpid())};
    if (!root.empty())
    {
        arguments.insert(arguments.end(), {"--root", root});
    }
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    // Points into the strings of arguments, so it is filled after the last insert: a later one
    // could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int pipeEnds[2];
    // Close-on-exec keeps both original ends out of the peer. The copy that dup2 makes as
    // descriptor 1 does not inherit the flag and survives the exec.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process kept a write end open, the read below would not see the end of the pipe
    // if the peer died early.
    close(pipeEnds[1]);
    // posix_spawn returns the error number itself, so the message uses spawned and not errno.
    if (spawned != 0)
    {
        close(pipeEnds[0]);
        ADD_FAILURE() << "cannot start " << executable << ": " << std::strerror(spawned);
        return;
    }
    m_pid = pid;

    // The first line is "port=<n>", printed once the peer listens.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
    {
        pollfd descriptor{pipeEnds[0], POLLIN, 0};
        // Short waits let the loop look at the deadline again. A peer that ended also wakes poll,
        // and the read then returns 0 and leaves the loop.
        if (poll(&descriptor, 1, 100) <= 0)
        {
            continue;
        }
        char chunk[64];
        const ssize_t n = read(pipeEnds[0], chunk, sizeof(chunk));
        if (n <= 0)
        {
            break;
        }
        line.append(chunk, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    int port = 0;
    // rfind from position 0 tests for a leading "port=". For "port=40123" the number starts at
    // offset 5 and atoi stops at the line end; text without digits gives 0 and is refused.
    if (line.rfind("port=", 0) != 0 || (port = std::atoi(line.c_str() + 5)) <= 0)
    {
        ADD_FAILURE() << executable << " did not report its port (it said \"" << line << "\")";
        Stop();
        return;
    }
    m_client = HttpPeerClient(port);
}

PrivateHttpPeer::~PrivateHttpPeer()
{
    if (m_pid > 0)
    {
        // Kept for the message, since Stop sets m_pid to -1.
        const pid_t pid = m_pid;
        if (!Stop())
        {
            const std::string message =
                "the private HTTP peer (pid " + std::to_string(pid) + ") did not exit cleanly";
            // A peer with static lifetime, such as the fallback of SharedHttpPeer, is destroyed
            // when no test is running to take the failure.
            if (::testing::UnitTest::GetInstance()->current_test_info())
            {
                ADD_FAILURE() << message;
            }
            else
            {
                std::fprintf(stderr, "%s\n", message.c_str());
            }
        }
    }
}

// True only when the peer ended by itself with exit code 0 within 20 seconds of SIGTERM. With no
// peer running, as on a second call, it returns false.
bool PrivateHttpPeer::Stop()
{
    if (m_pid <= 0)
    {
        return false;
    }
    kill(m_pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // With WNOHANG, waitpid returns 0 while the peer still runs, so done stays 0 only when the
    // time ran out.
    while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0)
    {
        // The status is collected only to reap the process; done is still 0, so a killed peer
        // reports false.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    // Once reaped, the pid may be given to another process, so it must not be signalled again.
    m_pid = -1;
    m_client = HttpPeerClient();
    return done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace TestSupport
