#pragma once
// The Agent peer (tools/agent-peer) for the Agent client's tests: a folder tree with the
// peer installed as "Apps/Wyndmoor/Agent/Agent.app", the peer started as that bundle's
// program, and plain libcurl calls to its control interface.

#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <curl/curl.h>
#include <rapidjson/document.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace AgentTest
{
// The token of a fresh peer's status reply.
constexpr const char* kPeerToken = "peer-token-0123456789abcdef";

struct HttpResult
{
    long status = 0;
    std::string body;
    bool ok = false;
};

inline std::size_t AppendTo(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One plain request to 127.0.0.1:port.
inline HttpResult HttpCall(int port, const std::string& method, const std::string& path, const std::string& body = "",
                           const std::vector<std::string>& headers = {})
{
    HttpResult result;
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
    {
        return result;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_slist* list = nullptr;
    for (const std::string& header : headers)
    {
        list = curl_slist_append(list, header.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 20000L);
    if (!body.empty())
    {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AppendTo);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &result.body);
    result.ok = curl_easy_perform(easy) == CURLE_OK;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(easy);
    return result;
}

// A request as the peer recorded it.
struct PeerRequest
{
    std::string transport;
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;
};

inline std::vector<PeerRequest> ParseRequests(const std::string& json)
{
    std::vector<PeerRequest> requests;
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    if (document.HasParseError() || !document.IsArray())
    {
        return requests;
    }
    for (const auto& item : document.GetArray())
    {
        PeerRequest request;
        request.transport = item["transport"].GetString();
        request.method = item["method"].GetString();
        request.path = item["path"].GetString();
        for (const auto& header : item["headers"].GetObject())
        {
            request.headers[header.name.GetString()] = header.value.GetString();
        }
        request.body.assign(item["body"].GetString(), item["body"].GetStringLength());
        requests.push_back(std::move(request));
    }
    return requests;
}

inline std::string Quote(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

inline void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    TestSupport::WriteFile(path, text);
    chmod(path.c_str(), mode);
}

// A folder tree "<root>/Apps/Wyndmoor/Agent/Agent.app" whose program is the peer, and
// the peer itself when started here.
class AgentTree
{
public:
    explicit AgentTree(bool install = true)
    {
        m_agentFolder = m_root / "Apps/Wyndmoor/Agent";
        m_bundle = m_agentFolder + "/Agent.app";
        if (install)
        {
            Install(m_bundle);
        }
    }
    ~AgentTree() { StopAll(); }
    AgentTree(const AgentTree&) = delete;
    AgentTree& operator=(const AgentTree&) = delete;

    // The peer as the program of the bundle at bundle (made here); it ends with this test.
    void Install(const std::string& bundle) const
    {
        std::filesystem::create_directories(bundle + "/Contents/MacOS");
        WriteText(bundle + "/Contents/MacOS/Agent",
                  "#!/bin/sh\nexec " + Quote(HALVORNE_AGENT_PEER) + " --bundle " + Quote(bundle) + " --client " +
                      Quote(HALVORNE_CLIENT_STUB) + " --parent-pid " + std::to_string(getpid()) + " \"$@\"\n",
                  0755);
    }

    const std::string& Root() const { return m_root.Path(); }
    const std::string& Bundle() const { return m_bundle; }
    std::string PortFile() const { return m_agentFolder + "/Agent.dat"; }
    // A path inside the installation, as the running program's base path.
    std::string BasePath() const { return m_root / "Apps/Wyndmoor/Setup/Setup"; }

    // Starts the bundle's program directly, with these arguments; its port, or 0.
    int Start(const std::vector<std::string>& arguments = {})
    {
        unlink(PortFile().c_str());
        std::string program = m_bundle + "/Contents/MacOS/Agent";
        std::vector<std::string> texts = {program};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& text : texts)
        {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        {
            return 0;
        }
        m_children.push_back(pid);
        return WaitForPort();
    }

    // The port the peer wrote, once it did; 0 after the generous wait.
    int WaitForPort() const
    {
        int port = 0;
        (void)TestSupport::WaitFor([&] {
            const std::string text = TestSupport::ReadFile(PortFile());
            port = text.empty() ? 0 : std::atoi(text.c_str());
            return port > 0;
        });
        return port;
    }

    // A peer the code under test started: stopped by pid at the end.
    void Adopt(int pid)
    {
        if (pid > 0)
        {
            m_adopted.push_back(pid);
        }
    }

    void StopAll()
    {
        for (const pid_t pid : m_children)
        {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        m_children.clear();
        for (const pid_t pid : m_adopted)
        {
            if (kill(pid, SIGTERM) == 0)
            {
                (void)TestSupport::WaitFor([pid] { return kill(pid, 0) != 0; });
            }
        }
        m_adopted.clear();
    }

private:
    TestSupport::TempDir m_root;
    std::string m_agentFolder;
    std::string m_bundle;
    std::vector<pid_t> m_children;
    std::vector<pid_t> m_adopted;
};

// Control calls of a running peer.
class PeerControl
{
public:
    explicit PeerControl(int port) : m_port(port) {}

    int Port() const { return m_port; }
    // One reply for ever, or several in turn: each {"status": ..., "body": ...} text.
    bool Script(const std::string& method, const std::string& path, const std::vector<std::string>& replies) const
    {
        std::string list;
        for (const std::string& reply : replies)
        {
            list += (list.empty() ? "" : ",") + reply;
        }
        const std::string body =
            "{\"method\": " + Quote(method) + ", \"path\": " + Quote(path) + ", \"replies\": [" + list + "]}";
        return HttpCall(m_port, "POST", "/_peer/script", body).status == 200;
    }
    std::vector<PeerRequest> Requests() const { return ParseRequests(HttpCall(m_port, "GET", "/_peer/requests").body); }
    // The requests of that path, oldest first.
    std::vector<PeerRequest> Requests(const std::string& path) const
    {
        std::vector<PeerRequest> matching;
        for (PeerRequest& request : Requests())
        {
            if (request.path == path)
            {
                matching.push_back(std::move(request));
            }
        }
        return matching;
    }
    std::string Arguments() const { return HttpCall(m_port, "GET", "/_peer/arguments").body; }

private:
    int m_port;
};
} // namespace AgentTest
