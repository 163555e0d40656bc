/*
 * Decides the reply to each request from in-memory state and returns it as data for a transport to
 * send. Handle logs the request, then uses a script stored under its method and path, or else
 * checks the token and falls back to built-in answers, whose poll counters walk an install or a
 * registration from started to done. GET /agent comes first for a client, since its reply carries
 * the token the other built-in answers require. One non-recursive mutex guards all this state:
 * Status, Default and GameSession run with Handle holding it and must not call a method that
 * locks.
 */
#include "tools/agent-peer/PeerHandler.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string_view>

// POSIX leaves this declaration to the program. GameSession passes it on, so the started client
// inherits the peer's environment.
extern char** environ;

namespace AgentPeer
{
namespace
{
// Returns the text as a JSON string, quotes included. The writer escapes control characters, so a
// NUL inside the text comes out as an escape and cannot cut the result short.
std::string Quote(std::string_view text)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return buffer.GetString();
}

// substr clamps to the length of the text, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Leaves the other members at their defaults: no delay, no drop, no generated body.
Reply Json(int status, std::string body)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// The uid of "/x/<uid>" below prefix, or empty.
std::string Tail(std::string_view path, std::string_view prefix)
{
    return StartsWith(path, prefix) ? std::string(path.substr(prefix.size())) : std::string();
}

// A uid member of a JSON body, or empty.
std::string BodyUid(const std::string& body)
{
    rapidjson::Document document;
    document.Parse(body.c_str(), body.size());
    // The order matters: operator[] may be used only once HasMember has found the member, because
    // RapidJSON asserts on a missing one.
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("uid") ||
        !document["uid"].IsString())
    {
        return {};
    }
    return document["uid"].GetString();
}

// Answers both POST /install and POST /update. Its response_uri is the address whose polls Default
// counts in m_installPolls, so the two have to stay in step.
const char* kForm = R"({"form": {"eula": {"url": "/eula.html", "eula": false, "error": 0},)"
                    R"( "game_dir": {"required_space": 1073741824, "default": "/tmp/Games", "dirname": "Voidrunner",)"
                    R"( "game_dir": "/tmp/Games/Voidrunner", "replace_install": false, "warning": 0, "error": 0},)"
                    R"( "language": {"list": ["enUS", "deDE", "frFR"], "default": ["enUS"], "language": ["enUS"], "error": 0},)"
                    R"( "finalized": false}, "response_uri": "/install/voidrunner"})";
} // namespace

// m_settings is declared before m_installed and so is initialised first. That is why m_installed
// can read the member after the parameter has been moved from.
Handler::Handler(Settings settings) : m_settings(std::move(settings)), m_installed(m_settings.installed) {}

// Takes the mutex, so it must not be called from code that runs under Handle's lock.
bool Handler::Stopping() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_stopping;
}

// Only sets the flag. Hold notices it at its next look, within about 10 ms, and the transports
// have to ask Stopping for themselves.
void Handler::RequestStop()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopping = true;
}

// Sleeps in steps of 10 ms and looks at the stop flag before each one, so a long delay does not
// hold up a stop. It takes the mutex briefly through Stopping, which leaves other requests free to
// be handled meanwhile. A delay of 0 returns true without looking at the flag.
bool Handler::Hold(unsigned milliseconds) const
{
    // The steady clock keeps the delay right even when the system time is set meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end)
    {
        if (Stopping())
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string BodyOf(const Reply& reply)
{
    if (reply.bodySize == 0)
    {
        return reply.body;
    }
    // A bodySize of 5 gives an opening brace, three blanks and a closing brace; 2 gives an empty
    // object. With 1 the front and the back are the same byte, so the last line keeps the opening
    // brace there.
    std::string body(static_cast<std::size_t>(reply.bodySize), ' ');
    body.front() = '{';
    body.back() = body.size() > 1 ? '}' : '{';
    return body;
}

namespace
{
// Reads one script object into a key and its replies. A missing method, path or replies array
// fails the whole script, as does an entry that is not an object. An optional member of the wrong
// type is passed over and keeps its default, so a delayMs of -5 counts as 0. The key is written
// only on success, while replies may already hold some entries on failure, so callers drop both.
bool ReadScript(const rapidjson::Value& document, std::string& key, std::deque<Reply>& replies)
{
    if (!document.IsObject() || !document.HasMember("method") ||
        !document["method"].IsString() || !document.HasMember("path") || !document["path"].IsString() ||
        !document.HasMember("replies") || !document["replies"].IsArray())
    {
        return false;
    }
    for (const auto& item : document["replies"].GetArray())
    {
        if (!item.IsObject())
        {
            return false;
        }
        Reply reply;
        if (item.HasMember("status") && item["status"].IsInt())
        {
            reply.status = item["status"].GetInt();
        }
        if (item.HasMember("body") && item["body"].IsString())
        {
            // Copied with its length, so a body with an escaped NUL in it stays whole.
            reply.body.assign(item["body"].GetString(), item["body"].GetStringLength());
        }
        if (item.HasMember("delayMs") && item["delayMs"].IsUint())
        {
            reply.delayMs = item["delayMs"].GetUint();
        }
        if (item.HasMember("bodySize") && item["bodySize"].IsUint64())
        {
            reply.bodySize = item["bodySize"].GetUint64();
        }
        if (item.HasMember("drop") && item["drop"].IsBool())
        {
            reply.drop = item["drop"].GetBool();
        }
        if (item.HasMember("token") && item["token"].IsString())
        {
            reply.newToken = item["token"].GetString();
        }
        if (item.HasMember("location") && item["location"].IsString())
        {
            reply.location = item["location"].GetString();
        }
        if (item.HasMember("trickleMs") && item["trickleMs"].IsUint())
        {
            reply.trickleMs = item["trickleMs"].GetUint();
        }
        if (item.HasMember("exit") && item["exit"].IsBool())
        {
            reply.exit = item["exit"].GetBool();
        }
        if (item.HasMember("default") && item["default"].IsBool())
        {
            reply.passThrough = item["default"].GetBool();
        }
        replies.push_back(std::move(reply));
    }
    // Has to be built just as Handle builds its lookup key, method, one blank, path: "GET /agent",
    // for example.
    key = std::string(document["method"].GetString()) + " " + document["path"].GetString();
    return true;
}
} // namespace

// Replaces what was left of an earlier script for the same method and path, and an empty replies
// array removes it, which brings the built-in answer back. Parsing is done before the lock is
// taken, and a script that fails to parse changes nothing.
bool Handler::Script(const std::string& json)
{
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    std::string key;
    std::deque<Reply> replies;
    if (document.HasParseError() || !ReadScript(document, key, replies))
    {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    if (replies.empty())
    {
        m_scripts.erase(key);
    }
    else
    {
        m_scripts[key] = std::move(replies);
    }
    return true;
}

// All or nothing: the scripts are gathered in a local map first, so one bad entry returns false
// with m_scripts untouched. When two entries name the same method and path, the later one wins,
// even if its replies are empty and so remove the script.
bool Handler::ScriptAll(const std::string& json)
{
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    if (document.HasParseError() || !document.IsArray())
    {
        return false;
    }
    std::map<std::string, std::deque<Reply>> scripts;
    for (const auto& item : document.GetArray())
    {
        std::string key;
        std::deque<Reply> replies;
        if (!ReadScript(item, key, replies))
        {
            return false;
        }
        scripts[key] = std::move(replies);
    }
    // Held over the whole loop, so no request sees only some of the new scripts.
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto& [key, replies] : scripts)
    {
        if (replies.empty())
        {
            m_scripts.erase(key);
        }
        else
        {
            m_scripts[key] = std::move(replies);
        }
    }
    return true;
}

namespace
{
// Shared by the log file and RequestsJson, so a line of the file and an element of the array have
// the same members.
void WriteRequest(rapidjson::Writer<rapidjson::StringBuffer>& writer, const Request& request)
{
    writer.StartObject();
    writer.Key("transport");
    writer.String(request.transport.c_str());
    writer.Key("method");
    writer.String(request.method.c_str());
    writer.Key("path");
    writer.String(request.path.c_str());
    writer.Key("headers");
    writer.StartObject();
    for (const auto& [name, value] : request.headers)
    {
        writer.Key(name.c_str());
        writer.String(value.c_str());
    }
    writer.EndObject();
    writer.Key("body");
    // Written with its length, since a body may hold NUL bytes; they come out escaped.
    writer.String(request.body.data(), static_cast<rapidjson::SizeType>(request.body.size()));
    writer.Key("at");
    writer.Int64(request.atMs);
    writer.Key("peer"); // which peer took it: one started again has another pid
    writer.Int(static_cast<int>(getpid()));
    writer.EndObject();
}

// One line of the log file; several peers may append to one file, each line at once.
void AppendToLog(const std::string& path, const Request& request)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    WriteRequest(writer, request);
    // Line feeds inside the request are escaped by the writer, so the one added here is the only
    // one and a request stays on one line.
    std::string line = buffer.GetString();
    line += '\n';
    // O_APPEND moves to the end of the file as part of the write, so peers sharing a file do not
    // overwrite each other. If it cannot be opened, the request is kept in m_log alone.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0)
    {
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }
}
} // namespace

std::string Handler::RequestsJson() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (const Request& request : m_log)
    {
        WriteRequest(writer, request);
    }
    writer.EndArray();
    return buffer.GetString();
}

// Gives "[]" for no arguments; the separator is put before every element but the first.
std::string Handler::ArgumentsJson() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::string json = "[";
    for (std::size_t i = 0; i < m_settings.arguments.size(); ++i)
    {
        json += (i ? ", " : "") + Quote(m_settings.arguments[i]);
    }
    return json + "]";
}

// Takes no lock itself and reads the token as it stands now, so a token change scripted for this
// same request already shows in the reply.
Reply Handler::Status() const
{
    // The client reads this by text scan: ": " after every key, as here.
    // "state" 1004 also answers the polls of a self-update, which share this URI.
    std::string body = "{\"version\": " + Quote(m_settings.version) + ", \"pid\": " + std::to_string(getpid()) +
                       ", \"user_id\": \"" + std::to_string(getuid()) + "\", \"authorization\": " +
                       Quote(m_settings.token);
    if (!m_settings.session.empty())
    {
        body += ", \"session\": " + Quote(m_settings.session);
    }
    return Json(200, body + ", \"state\": 1004}");
}

// Handles one request at a time under the lock, and returns delays and drops in the reply for the
// transport to carry out, so nothing sleeps in here. A scripted reply goes out without a token
// check; only the built-in answers ask for the token.
Reply Handler::Handle(const Request& request)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Logged before anything is decided, so refused requests and the one that ends the peer are on
    // record too. The time is set on the stored copy, not on the caller's request.
    m_log.push_back(request);
    m_log.back().atMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    if (!m_settings.logPath.empty())
    {
        AppendToLog(m_settings.logPath, m_log.back());
    }
    const std::string key = request.method + " " + request.path;
    auto scripted = m_scripts.find(key);
    unsigned heldMs = 0; // a default reply held first, as a busy Agent's
    if (scripted != m_scripts.end())
    {
        // A copy, because pop_front destroys the element. The last reply is never popped: with
        // replies 503 and 200 the first request gets 503 and all later ones get 200.
        Reply reply = scripted->second.front();
        if (scripted->second.size() > 1)
        {
            scripted->second.pop_front();
        }
        if (reply.exit)
        {
            std::_Exit(3); // a crash: no reply, no goodbye, the pipes and port file left behind
        }
        if (!reply.newToken.empty())
        {
            // Changed before the token check below, so a pass-through reply with a new token makes
            // a request that still carries the old one get 401.
            m_settings.token = reply.newToken;
        }
        if (!reply.passThrough)
        {
            return reply;
        }
        heldMs = reply.delayMs;
    }
    const bool status = request.method == "GET" && request.path == "/agent";
    if (!status)
    {
        // Every request but the status query carries the token of the status reply.
        auto authorization = request.headers.find("Authorization");
        // The name is looked up exactly as sent, letter case included, and the value must equal
        // the whole token.
        if (authorization == request.headers.end() || authorization->second != m_settings.token)
        {
            return Json(401, "{}");
        }
    }
    Reply answer = status ? Status() : Default(request);
    // A pass-through script adds its delay to the built-in answer; its own status, body and drop
    // flag are not used.
    answer.delayMs = heldMs;
    return answer;
}

// The built-in answers, tried from top to bottom. An exact path such as "/register/1" and a prefix
// such as "/install/" are separate cases, and a path that matches none gets 404. The counters
// belong to the handler, not to a client, so two clients polling the same install advance it
// together.
Reply Handler::Default(const Request& request)
{
    const std::string& m = request.method;
    const std::string& p = request.path;
    if (p == "/agent")
    {
        if (m == "DELETE")
        {
            // Set directly, since RequestStop would lock the mutex that Handle already holds.
            m_stopping = true;
            return Json(200, "{}");
        }
        if (m == "POST")
        {
            // The opt-in, or the self-update: nothing to update.
            return Json(200, R"({"state": 1004, "progress": 1.0})");
        }
        return Json(405, "{}");
    }
    if (m == "GET" && p == "/game")
    {
        return Json(200, R"({"voidrunner": {"link": "/game/voidrunner"}, "client": {"link": "/game/client"}})");
    }
    if (StartsWith(p, "/game/"))
    {
        const std::string uid = Tail(p, "/game/");
        if (m == "DELETE")
        {
            // Whatever uid is named, the game counts as removed at once: GET /game/voidrunner
            // gives 404 until an install has been polled to its end.
            m_installed = false;
            return Json(200, R"({"response_uri": "/uninstall/)" + uid + R"("})");
        }
        if (!m_installed || uid != "voidrunner")
        {
            return Json(404, "{}");
        }
        return Json(200, R"({"install_dir": "/tmp/Games/Voidrunner", "local_version": "1.0.0.1", "current_version": 1,)"
                         R"( "playable": true, "update_method": "klvs", "display_locales": ["enUS"],)"
                         R"( "operations": [{"repair": "/repair/voidrunner"}, {"backfill": "/backfill/voidrunner"}]})");
    }
    if (StartsWith(p, "/uninstall/"))
    {
        return Json(200, R"({"uninstall_complete": true})");
    }
    if (p == "/register")
    {
        // A new registration starts over: the first poll of /register/1 then gives 1008, the
        // second and later ones 1009.
        m_registerPolls = 0;
        return Json(200, R"({"response_uri": "/register/1"})");
    }
    if (p == "/register/1")
    {
        if (m == "DELETE")
        {
            return Json(200, "{}");
        }
        return ++m_registerPolls < 2 ? Json(200, R"({"status": 1008})")
                                     : Json(200, R"({"status": 1009, "result_uri": "/game/voidrunner"})");
    }
    if (m == "POST" && (p == "/install" || p == "/update"))
    {
        // Starts the poll sequence below again from its first step, for an update as for an
        // install.
        m_installPolls = 0;
        return Json(201, kForm);
    }
    if (StartsWith(p, "/install/"))
    {
        if (m == "DELETE")
        {
            return Json(200, "{}");
        }
        if (m == "POST")
        {
            return Json(200, R"({"response_uri": "/install/)" + Tail(p, "/install/") + R"("})");
        }
        // Counted after the DELETE and POST cases, so only polls advance it. Polls 1 to 3 give
        // started, paused and half done; the fourth and later ones report the end and mark the
        // game as installed.
        const int poll = ++m_installPolls;
        if (poll == 1)
        {
            return Json(200, R"({"state": 1001, "progress": 0.0})");
        }
        if (poll == 2)
        {
            // An impediment: the transfer waits, with the reason in the details.
            return Json(200, R"({"state": 1002, "progress": 0.0, "paused": true,)"
                             R"( "error_details": {"impediment": "another install is running"}})");
        }
        if (poll == 3)
        {
            return Json(200, R"({"state": 1002, "progress": 0.5, "paused": false, "error_details": {},)"
                             R"( "download_rate": 1000, "download_remaining": 500, "download_total": [1000],)"
                             R"( "download_current": [500], "thresholds": [0.25, 1.0], "time_playable": 3,)"
                             R"( "time_complete": 9})");
        }
        m_installed = true;
        return Json(200, R"({"state": 1200, "progress": 1.0, "playable": true})");
    }
    if (p == "/version")
    {
        return Json(200, R"({"response_uri": "/version/)" + BodyUid(request.body) + R"("})");
    }
    if (StartsWith(p, "/version/"))
    {
        return Json(200, R"({"state": 1004, "playable": true, "needs_rebase": false, "local_version": "1.0.0.1"})");
    }
    if (p == "/backfill" || p == "/repair")
    {
        // The uid is taken from the body: POST /repair with uid "voidrunner" answers with
        // "/repair/voidrunner", which the next case then serves.
        return Json(200, R"({"response_uri": ")" + p + "/" + BodyUid(request.body) + R"("})");
    }
    if (StartsWith(p, "/backfill/") || StartsWith(p, "/repair/"))
    {
        if (m == "DELETE")
        {
            return Json(200, "{}");
        }
        return Json(200, StartsWith(p, "/backfill/") ? R"({"state": 1200, "progress": 1.0})"
                                                      : R"({"state": 1100, "progress": 1.0})");
    }
    if (p == "/createshortcut")
    {
        return Json(200, "{}");
    }
    if (p == "/gamesession" || StartsWith(p, "/gamesession/"))
    {
        return GameSession(request);
    }
    return Json(404, "{}");
}

// Starts the client on POST /gamesession and answers other requests, apart from DELETE, with the
// pid of the last one started, or 0 before the first. Runs under Handle's lock.
Reply Handler::GameSession(const Request& request)
{
    if (request.method == "POST" && request.path == "/gamesession")
    {
        pid_t pid = 0;
        std::vector<std::string> arguments = {m_settings.clientPath, "--uid=" + BodyUid(request.body)};
        // Holds pointers into the strings of arguments, which must therefore not change until the
        // spawn is done. The list has to end in a null pointer.
        std::vector<char*> argv;
        for (std::string& argument : arguments)
        {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // An empty path is tested first, so nothing is spawned for it. posix_spawn returns an
        // error number instead of setting errno. Both failures are reported as an error inside a
        // reply with status 200, and the earlier session's pid stays.
        if (m_settings.clientPath.empty() ||
            posix_spawn(&pid, m_settings.clientPath.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        {
            return Json(200, R"({"error": 2500, "error_message": "the client could not be started"})");
        }
        m_sessionPid = static_cast<int>(pid);
        m_sessionPolls = 0;
        return Json(200, R"({"response_uri": "/gamesession/1"})");
    }
    if (request.method == "DELETE")
    {
        return Json(200, "{}");
    }
    ++m_sessionPolls;
    return Json(200, R"({"session1": {"pid": )" + std::to_string(m_sessionPid) +
                         R"(, "launch_path": )" + Quote(m_settings.clientPath) + R"(, "launch_arguments": ""}})");
}
} // namespace AgentPeer
